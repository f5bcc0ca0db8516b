#!/bin/bash
# Export run against sqlite3 -csv writing the same selection, on generated
# sample databases. Builds Release in its own folder, prints a table.
#   bench/export/run.sh            # 200000 and 1000000 rows
#   ROWS="50000" bench/export/run.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-export-bench}
ROWS=${ROWS:-"200000 1000000"}
REPEAT=${REPEAT:-3}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "-DRECEIPT_SUBSYSTEMS=platform;common;db;export;bench" -DRECEIPT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target export_run_bench gen_sample_db -j2 >/dev/null

# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
bench_work
SQL=$("$BUILD/bin/export_run_bench" --sql)

printf "%-8s %-8s %9s %8s %9s | %9s %8s %9s | %7s %7s\n" rows written "export s" "cpu s" "peak MB" \
    "sqlite3 s" "cpu s" "peak MB" "ratio" "cpu"
for n in $ROWS; do
    "$BUILD/bin/gen_sample_db" -o "$WORK/base.mdb" -n "$n" --today 20240315 >/dev/null
    : >"$WORK/ref"; : >"$WORK/run"
    for _ in $(seq "$REPEAT"); do
        cp "$WORK/base.mdb" "$WORK/ref.mdb"
        measure "$WORK/ref.csv" sqlite3 -csv "$WORK/ref.mdb" "$SQL" >>"$WORK/ref"
        cp "$WORK/base.mdb" "$WORK/invoices_B.mdb"
        rm -rf "$WORK/out"
        measure "$WORK/run.txt" "$BUILD/bin/export_run_bench" "$WORK/invoices_B.mdb" "$WORK/out" >>"$WORK/run"
    done
    written=$(sed -n 's/.*written=\([0-9]*\).*/\1/p' "$WORK/run.txt")
    rt=$(cut -d' ' -f1 "$WORK/run" | median); rm_kb=$(cut -d' ' -f2 "$WORK/run" | sort -n | tail -1)
    rc=$(cut -d' ' -f3 "$WORK/run" | median)
    st=$(cut -d' ' -f1 "$WORK/ref" | median); sm_kb=$(cut -d' ' -f2 "$WORK/ref" | sort -n | tail -1)
    sc=$(cut -d' ' -f3 "$WORK/ref" | median)
    printf "%-8s %-8s %9s %8s %9.1f | %9s %8s %9.1f | %7.2f %7.2f\n" "$n" "$written" "$rt" "$rc" \
        "$(echo "$rm_kb/1024" | bc -l)" "$st" "$sc" "$(echo "$sm_kb/1024" | bc -l)" \
        "$(echo "$rt/$st" | bc -l)" "$(echo "$rc/$sc" | bc -l)"
done
