#!/bin/bash
# The import run on a PostgreSQL server, each policy, against psql loading the
# same receipt records (CSV, \copy ... from) into the same table with the same
# indexes on the same server. Uses the server named by QUORIN_PG_HOST,
# QUORIN_PG_PORT, QUORIN_PG_USER, QUORIN_PG_NAME, or starts a throwaway one
# (scripts/pg-server.sh). Prints a table like bench/export/run-pg.sh:
#   insert    the engine, give-up policy, into a database without receipts
#   give-up   the same file again: every record is found and given up
#   replace   delete-then-import: every receipt replaced and its names filled
# each the median of REPEAT rounds (fresh databases each round).
#   bench/import/run-pg.sh            # 200000 records
#   ROWS="20000 200000" bench/import/run-pg.sh
# BIN=<folder of import_bench, gen_sample_db, gen_import_file> uses programs
# already built (bench/run); ROWS_OUT=<file> also appends the rows of
# bench/run's table to that file.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ROWS=${ROWS:-"200000"}
REPEAT=${REPEAT:-3}
SCHEMA=import_bench
TODAY=20240315

if [ -z "${BIN:-}" ]; then
    BUILD=${BUILD:-$ROOT/build-import-bench}
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "-DRECEIPT_SUBSYSTEMS=platform;common;db;import;tests;bench" -DRECEIPT_BUILD_TESTS=ON \
        -DRECEIPT_BUILD_BENCH=ON >/dev/null
    cmake --build "$BUILD" --target import_bench gen_sample_db gen_import_file -j2 >/dev/null
    BIN=$BUILD/bin
fi

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_work
bench_postgres "$SCHEMA"

# A schema of the local tables: the sample database's code tables, unit and
# taxpayers, no receipts.
fresh_schema() {
    pg -c "drop schema if exists $1 cascade" -c "create schema $1"
    PGOPTIONS="$PGOPTIONS -c search_path=$1" pg -f "$ROOT/db/schema_pg.sql"
    local t cols
    for t in VTKD_DJ_SWDJZB VTKD_DJ_DZDW VTKD_BM_ZSPM VTKD_BM_JJXZ VTKD_BM_SWJG; do
        cols=$(sqlite3 "$WORK/base.mdb" "select group_concat(name, ',') from pragma_table_info('$t')")
        sqlite3 -csv "$WORK/base.mdb" "select $cols from $t" |
            PGOPTIONS="$PGOPTIONS -c search_path=$1" pg -c "\\copy $t ($cols) from stdin with (format csv)"
    done
    PGOPTIONS="$PGOPTIONS -c search_path=$1" pg -c "analyze"
}

printf "%-8s %-9s %9s %8s %9s | %9s %8s %9s | %7s %7s\n" records run "import s" "cpu s" "peak MB" \
    "psql s" "cpu s" "peak MB" "ratio" "cpu"
"$BIN/gen_sample_db" -o "$WORK/base.mdb" -n 0 --today "$TODAY" >/dev/null
for n in $ROWS; do
    "$BIN/gen_import_file" -d "$WORK" -f "ServerData$n.xml" -n "$n" --today "$TODAY" >/dev/null
    data=$WORK/ServerData$n.xml
    receipt_cols=$("$BIN/import_bench" --csv "$data" "$WORK/receipts.csv")
    : >"$WORK/ref"; : >"$WORK/insert"; : >"$WORK/give-up"; : >"$WORK/replace"
    for _ in $(seq "$REPEAT"); do
        # The reference: the same records into an empty receipt table of the
        # same schema (its primary key and indexes), by psql.
        fresh_schema "${SCHEMA}_ref"
        measure "$WORK/ref.out" env PGOPTIONS="$PGOPTIONS -c search_path=${SCHEMA}_ref" \
            psql -X -q -c "\\copy vtkd_kjbgb ($receipt_cols) from '$WORK/receipts.csv' with (format csv)" >>"$WORK/ref"
        fresh_schema "$SCHEMA"
        for run in insert:0 give-up:0 replace:1; do
            measure "$WORK/run.out" "$BIN/import_bench" --run-import "$PGDATABASE" "$data" "${run#*:}" \
                >>"$WORK/${run%:*}"
        done
    done
    st=$(cut -d' ' -f1 "$WORK/ref" | median); sm_kb=$(cut -d' ' -f2 "$WORK/ref" | sort -n | tail -1)
    sc=$(cut -d' ' -f3 "$WORK/ref" | median)
    printf "%-8s %-9s %9s %8s %9s | %9s %8s %9.1f | %7s %7s\n" "$n" reference - - - "$st" "$sc" \
        "$(echo "$sm_kb/1024" | bc -l)" 1.00 1.00
    for run in insert give-up replace; do
        rt=$(cut -d' ' -f1 "$WORK/$run" | median); rm_kb=$(cut -d' ' -f2 "$WORK/$run" | sort -n | tail -1)
        rc=$(cut -d' ' -f3 "$WORK/$run" | median)
        printf "%-8s %-9s %9s %8s %9.1f | %9s %8s %9.1f | %7.2f %7.2f\n" "$n" "$run" "$rt" "$rc" \
            "$(echo "$rm_kb/1024" | bc -l)" "$st" "$sc" "$(echo "$sm_kb/1024" | bc -l)" \
            "$(echo "$rt/$st" | bc -l)" "$(echo "$rc/$sc" | bc -l)"
        if [ -n "${ROWS_OUT:-}" ]; then
            echo "import-pg-$n-$run $rt $rm_kb $st $sm_kb psql-\\copy" >>"$ROWS_OUT"
        fi
    done
done
pg -c "drop schema if exists $SCHEMA cascade" -c "drop schema if exists ${SCHEMA}_ref cascade"
