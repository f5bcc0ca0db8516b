#!/usr/bin/env bash
# Checks that SQL statements live only in common/sql (scripts/check-sql.sh)
# and that the C and C++ sources are laid out as .clang-format says
# (scripts/check-format.sh; scripts/format.sh fixes them), then builds
# everything with warnings as errors (RECEIPT_WERROR) and runs every test
# through CTest: once in a normal build, the database tests (label db) of that
# build again on a throwaway PostgreSQL server, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Debian packages of the normal build
# (scripts/package-test.sh; SKIP_PACKAGES=1 skips them) and the short fuzz
# runs when scripts/fuzz.sh exists.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
status=0

# The checks below need some of the tools too (clang-format).
bash "$here/scripts/install-deps.sh"

echo "== statements only in common/sql"
bash "$here/scripts/check-sql.sh" || status=1

echo "== sources formatted as .clang-format says"
bash "$here/scripts/check-format.sh" || status=1

echo "== build and test: $build"
bash "$here/scripts/build.sh" "$build" -DRECEIPT_WERROR=ON
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 || status=1

if [ "${SKIP_POSTGRES:-0}" != 1 ]; then
  echo "== database tests on PostgreSQL"
  pgdir=$(mktemp -d /tmp/quorin-pg.XXXXXX)
  # The server goes away however this script ends.
  trap 'bash "$here/scripts/pg-server.sh" stop "$pgdir"' EXIT
  trap 'exit 130' INT TERM
  if pgenv=$(bash "$here/scripts/pg-server.sh" start "$pgdir"); then
    (eval "$pgenv" && QUORIN_TEST_DB=postgres \
      ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 -L db) || status=1
  else
    echo "could not start the PostgreSQL server:" >&2
    cat "$pgdir"/*.log >&2 || true
    status=1
  fi
  bash "$here/scripts/pg-server.sh" stop "$pgdir"
  trap - EXIT INT TERM
fi

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== build and test under ASan/UBSan: $build-asan"
  bash "$here/scripts/build.sh" "$build-asan" -DRECEIPT_WERROR=ON -DRECEIPT_SANITIZE=ON -DRECEIPT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  # Qt and the system libraries are not instrumented; leak reports from them
  # are noise, so only memory errors and undefined behaviour fail a test.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build-asan" --output-on-failure -j"$jobs" --timeout 600 || status=1
fi

if [ "${SKIP_PACKAGES:-0}" != 1 ]; then
  echo "== Debian packages: build, lintian, install, use, purge"
  BUILD_DIR="$build" bash "$here/scripts/package-test.sh" || status=1
fi

if [ "${SKIP_FUZZ:-0}" != 1 ] && [ -f "$here/scripts/fuzz.sh" ]; then
  echo "== short fuzz runs"
  bash "$here/scripts/fuzz.sh" || status=1
fi
exit $status
