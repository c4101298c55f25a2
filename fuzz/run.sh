#!/usr/bin/env bash
# Runs every fuzz target of a built `fuzz` preset for the given number of seconds each.
#   fuzz/run.sh [SECONDS] [TARGET...]      (default 60 seconds, every target)
# Targets run side by side, KIV_FUZZ_JOBS at a time (default: the number of cores).
# Seeds come from the test images (tests/data, or KIV_TESTDATA_DIR), read in place, and from fuzz/seeds/<target>/; each
# target's corpus of new inputs is kept under build/fuzz/corpus/<target>/. A crashing input lands
# in build/fuzz/findings/ and the script exits non-zero; copy it to
# tests/reliability/regressions/<target>/ as a regression test.
# Prints one line per target: executions, corpus size and whether it crashed.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build/fuzz
testdata=${KIV_TESTDATA_DIR:-tests/data}
jobs=${KIV_FUZZ_JOBS:-$(nproc)}
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build/fuzz-targets.txt"; fi

seeds_for() {
  [ -d "fuzz/seeds/$1" ] && echo "fuzz/seeds/$1"
  case "$1" in
    pximage_ops) ;;                 # reads records, not images
    *) [ -d "$testdata" ] && echo "$testdata" ;;
  esac
}

run_target() {
  local target=$1 corpus=$build/corpus/$1 log=$build/logs/$1.log
  mkdir -p "$corpus"
  # Inputs up to 256 KiB; a slow or greedy input counts as a finding.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len=262144 -timeout=25 \
      -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
      "$corpus" $(seeds_for "$target") >"$log" 2>&1
  local rc=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  if [ $rc -ne 0 ]; then
    {
      echo "$target: CRASH after ${runs:-?} executions (log $log)"
      grep -m3 -E 'ERROR|runtime error|Test unit written' "$log" | sed 's/^/    /'
    } >"$build/logs/$target.result"
    return 1
  fi
  echo "$target: ${runs:-?} executions, corpus $(ls "$corpus" | wc -l), no crash" >"$build/logs/$target.result"
}

mkdir -p "$build/findings" "$build/logs"
failed=0
running=0
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  rm -f "$build/logs/$target.result"
  run_target "$target" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do
  [ -n "$target" ] && cat "$build/logs/$target.result"
done
exit $failed
