#!/usr/bin/env bash
# A throwaway PostgreSQL 15 server for the tests, on 127.0.0.1 and a free port.
#   pg-server.sh start DIR   -> initialises DIR, starts the server, prints "export ..." lines
#   pg-server.sh stop DIR    -> stops it and removes DIR
# PG_SHARED_BUFFERS (e.g. 1GB, or "quarter": a quarter of the machine's
# memory) sizes the server's buffer cache instead of the default 128MB (the
# benchmarks size it for their data, as an office's server would be).
# The server programs refuse to run as root, so they run as the postgres user.
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
cmd=${1:?start or stop}
dir=${2:?data folder}

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  if [ "${PG_SHARED_BUFFERS:-}" = quarter ]; then
    PG_SHARED_BUFFERS=$(awk '/^MemTotal:/ {printf "%dMB", $2 / 4096}' /proc/meminfo)
  fi
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  as_pg "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
  as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c full_page_writes=off${PG_SHARED_BUFFERS:+ -c shared_buffers=$PG_SHARED_BUFFERS}" start >/dev/null
  as_pg "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres invoices
  echo "export QUORIN_PG_HOST=127.0.0.1 QUORIN_PG_PORT=$port QUORIN_PG_USER=postgres QUORIN_PG_NAME=invoices"
  ;;
stop)
  if [ -d "$dir/data" ]; then
    as_pg "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
