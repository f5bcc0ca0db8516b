#!/bin/bash
# The export run on a PostgreSQL server against psql writing the same
# selection as CSV (\copy (...) to stdout), on generated sample databases
# copied into a schema of their own. Uses the server named by QUORIN_PG_HOST,
# QUORIN_PG_PORT, QUORIN_PG_USER, QUORIN_PG_NAME, or starts a throwaway one
# (scripts/pg-server.sh). Prints a table like run.sh.
#   bench/export/run-pg.sh            # 200000 rows
#   ROWS="50000 1000000" bench/export/run-pg.sh
# bench/run calls it with SKIP_BUILD=1 (its BUILD has the programs) and
# ROWS_FILE, to which it appends one line per size in bench/run's row format.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-export-bench}
ROWS=${ROWS:-"200000"}
REPEAT=${REPEAT:-3}
SCHEMA=export_bench

if [ -z "${SKIP_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "-DRECEIPT_SUBSYSTEMS=platform;common;db;export;bench" -DRECEIPT_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target export_run_bench gen_sample_db -j2 >/dev/null
fi

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_work
bench_postgres "$SCHEMA"
export PGOPTIONS="-c search_path=$SCHEMA $PGOPTIONS"
SQL=$("$BUILD/bin/export_run_bench" --sql)

printf "%-8s %-8s %9s %8s %9s | %9s %8s %9s | %7s %7s\n" rows written "export s" "cpu s" "peak MB" \
    "psql s" "cpu s" "peak MB" "ratio" "cpu"
for n in $ROWS; do
    "$BUILD/bin/gen_sample_db" -o "$WORK/base.mdb" -n "$n" --today 20240315 >/dev/null
    pg -c "drop schema if exists $SCHEMA cascade" -c "create schema $SCHEMA"
    pg -f "$ROOT/db/schema_pg.sql"
    for t in VTKD_KJBGB VTKD_DJ_SWDJZB VTKD_DJ_DZDW VTKD_BM_ZSPM VTKD_BM_JJXZ VTKD_BM_SWJG; do
        cols=$(sqlite3 "$WORK/base.mdb" "select group_concat(name, ',') from pragma_table_info('$t')")
        sqlite3 -csv "$WORK/base.mdb" "select $cols from $t" |
            pg -c "\\copy $t ($cols) from stdin with (format csv)"
    done
    pg -c "select setval(pg_get_serial_sequence('vtkd_kjbgb', 'recordid'), max(recordid)) from vtkd_kjbgb" \
        -c "create table flags as select recordid, isexport from vtkd_kjbgb" -c "analyze" >/dev/null
    : >"$WORK/ref"; : >"$WORK/run"
    for _ in $(seq "$REPEAT"); do
        pg -c "update vtkd_kjbgb k set isexport = f.isexport from flags f
               where f.recordid = k.recordid and k.isexport is distinct from f.isexport" -c "vacuum analyze vtkd_kjbgb"
        measure "$WORK/ref.csv" psql -X -q -c "\\copy ($SQL) to stdout with (format csv)" >>"$WORK/ref"
        rm -rf "$WORK/out"
        measure "$WORK/run.txt" "$BUILD/bin/export_run_bench" "$PGDATABASE" "$WORK/out" >>"$WORK/run"
    done
    grep -q "outcome=7" "$WORK/run.txt" || { echo "export run failed: $(cat "$WORK/run.txt")" >&2; exit 1; }
    written=$(sed -n 's/.*written=\([0-9]*\).*/\1/p' "$WORK/run.txt")
    rt=$(cut -d' ' -f1 "$WORK/run" | median); rm_kb=$(cut -d' ' -f2 "$WORK/run" | sort -n | tail -1)
    rc=$(cut -d' ' -f3 "$WORK/run" | median)
    st=$(cut -d' ' -f1 "$WORK/ref" | median); sm_kb=$(cut -d' ' -f2 "$WORK/ref" | sort -n | tail -1)
    sc=$(cut -d' ' -f3 "$WORK/ref" | median)
    printf "%-8s %-8s %9s %8s %9.1f | %9s %8s %9.1f | %7.2f %7.2f\n" "$n" "$written" "$rt" "$rc" \
        "$(echo "$rm_kb/1024" | bc -l)" "$st" "$sc" "$(echo "$sm_kb/1024" | bc -l)" \
        "$(echo "$rt/$st" | bc -l)" "$(echo "$rc/$sc" | bc -l)"
    if [ -n "${ROWS_FILE:-}" ]; then
        echo "export-pg-$n($written-written) $rt $rm_kb $st $sm_kb psql-copy" >>"$ROWS_FILE"
    fi
done
pg -c "drop schema if exists $SCHEMA cascade"
