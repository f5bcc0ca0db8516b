# Shared by the benchmark scripts (sourced, with ROOT set to the tree):
#   bench_work           a work folder in WORK, removed on exit (with the
#                        throwaway server, if one was started)
#   bench_postgres NAME  the PostgreSQL server QUORIN_PG_* name, or a
#                        throwaway one (scripts/pg-server.sh); psql's PG*
#                        and the tools' QUORIN_DB_* settings for schema NAME
#   pg ARGS...           psql, quiet, stopping at the first error
#   measure OUT CMD...   elapsed seconds, peak resident KB and CPU seconds
#                        (user + system) of CMD, its output to OUT
#   median               the median of the numbers on standard input
bench_cleanup() {
    if [ -n "${PGDIR:-}" ]; then bash "$ROOT/scripts/pg-server.sh" stop "$PGDIR"; fi
    rm -rf "$WORK"
}

bench_work() {
    WORK=$(mktemp -d)
    PGDIR=
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

bench_postgres() {
    if [ -z "${QUORIN_PG_HOST:-}" ]; then
        PGDIR=$(mktemp -d /tmp/quorin-pgbench.XXXXXX)
        eval "$(PG_SHARED_BUFFERS=$BENCH_SHARED_BUFFERS bash "$ROOT/scripts/pg-server.sh" start "$PGDIR")"
    fi
    export PGHOST=$QUORIN_PG_HOST PGPORT=$QUORIN_PG_PORT PGUSER=$QUORIN_PG_USER PGDATABASE=$QUORIN_PG_NAME
    export PGOPTIONS="-c client_min_messages=warning"
    export QUORIN_DB_DRIVER=QPSQL QUORIN_DB_HOST=$PGHOST QUORIN_DB_PORT=$PGPORT QUORIN_DB_USER=$PGUSER \
        QUORIN_DB_NAME=$PGDATABASE QUORIN_DB_SCHEMA=$1 QUORIN_SETTINGS=$WORK/none.ini
}

# The throwaway server's buffer cache: a quarter of the machine's memory, as
# PostgreSQL's documentation advises for a server of its own (its default of
# 128MB holds a tenth of the receipts of the million-receipt benchmark).
BENCH_SHARED_BUFFERS=${BENCH_SHARED_BUFFERS:-quarter}

pg() { psql -q -X -v ON_ERROR_STOP=1 "$@"; }

measure() {
    local out=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "$@" >"$out"
    awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$WORK/time"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
