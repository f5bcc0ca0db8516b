#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and
# runs each for a short, bounded time. Exits non-zero when a target crashes,
# when a saved regression input crashes again, or when the build fails.
#
#   FUZZ_SECONDS   seconds per target (default 20)
#   FUZZ_SEED      libFuzzer seed (default 1, so a run explores the same way each time)
#   FUZZ_TARGETS   targets to run, space-separated (default: all built)
#   FUZZ_BUILD_DIR build folder (default <repo>/build-fuzz)
#   FUZZ_JOBS      targets run side by side (default 1)
#
# Inputs found during a run stay in <build>/fuzz-out/<target>/corpus, crash
# inputs in <build>/fuzz-out/<target>/ (crash-*, leak-*, timeout-*). A crash
# input copied into fuzz/regressions/<target>/ is replayed on every run.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-1}

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DRECEIPT_BUILD_FUZZ=ON -DRECEIPT_BUILD_TESTS=OFF -DRECEIPT_BUILD_BENCH=OFF \
    "-DRECEIPT_SUBSYSTEMS=platform;common;import;fuzz" >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; echo "fuzz: configure failed"; exit 2; }
fi
cmake --build "$build" --target fuzz_all -j"$(nproc)" >"$build/fuzz-build.log" 2>&1 \
  || { tail -n 60 "$build/fuzz-build.log"; echo "fuzz: build failed"; exit 2; }

# Longest input per target.
declare -A max_len=(
  [fuzz_manifest]=2048 [fuzz_import_style]=4096 [fuzz_import_datafile]=4096 [fuzz_import_engine]=4096
  [fuzz_svcgate]=1024 [fuzz_svcrelay]=1024 [fuzz_atmi_reply]=1024 [fuzz_atmi_wsnaddr]=512
)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=($FUZZ_TARGETS)
else
  targets=()
  for t in fuzz_manifest fuzz_import_style fuzz_import_datafile fuzz_import_engine fuzz_svcgate fuzz_svcrelay fuzz_atmi_reply fuzz_atmi_wsnaddr; do
    [ -x "$build/bin/$t" ] && targets+=("$t")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

# Runs one target; writes its summary line to <out>/summary.
run_one() {
  local t=$1 bin=$build/bin/$1 out=$build/fuzz-out/$1
  local seeds=$here/fuzz/corpus/${t#fuzz_} regress=$here/fuzz/regressions/${t#fuzz_}
  local len=${max_len[$t]:-2048} dict=$here/fuzz/dict/${t#fuzz_}.dict
  mkdir -p "$out/corpus"
  rm -f "$out/summary"
  local result=ok
  # Saved crash inputs first: each must now run clean.
  if compgen -G "$regress/*" >/dev/null; then
    if ! "$bin" -runs=1 "$regress"/* >"$out/regressions.log" 2>&1; then
      result="REGRESSION (see $out/regressions.log)"
    fi
  fi
  local extra=()
  [ -f "$dict" ] && extra+=("-dict=$dict")
  [ -d "$seeds" ] || seeds=
  local start=$(date +%s.%N)
  "$bin" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len="$len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/" "${extra[@]}" "$out/corpus" $seeds >"$out/run.log" 2>&1
  local rc=$?
  local end=$(date +%s.%N)
  local execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/run.log" | tail -n 1)
  if [ $rc -ne 0 ]; then
    local art=$(grep -o "Test unit written to [^ ]*" "$out/run.log" | tail -n 1 | sed 's/Test unit written to //')
    local crash="CRASH rc=$rc ${art:+input $art} (see $out/run.log)"
    [ "$result" = ok ] && result=$crash || result="$result; $crash"
  fi
  printf '%-22s %5.1f s  %10s executions  %s\n' "$t" "$(awk -v a="$start" -v b="$end" 'BEGIN{print b-a}')" "${execs:-?}" "$result" >"$out/summary"
}

failed=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
for t in "${targets[@]}"; do
  line=$(cat "$build/fuzz-out/$t/summary" 2>/dev/null || echo "$t: no result")
  echo "$line"
  case $line in *" ok") ;; *) failed=1 ;; esac
done
exit $failed
