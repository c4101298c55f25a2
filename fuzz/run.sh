#!/usr/bin/env bash
# Runs every fuzz target of a built `fuzz` preset for the given number of seconds each.
#   fuzz/run.sh [SECONDS] [TARGET...]      (default 60 seconds, every target)
# Seeds come from the shared test images, read in place; each target's corpus of new inputs is
# kept under build/fuzz/corpus/<target>/. A crashing input lands in build/fuzz/findings/ and the
# script exits non-zero; copy it to tests/reliability/regressions/<target>/ as a regression test.
# Prints one line per target: executions, new corpus size and whether it crashed.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=build/fuzz
testdata=${KIV_TESTDATA_DIR:-$(cd .. && pwd)/shared/testdata}
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build/fuzz-targets.txt"; fi

# Hand-made seeds for the record targets live beside the targets; the JPEG targets take the images.
seeds_for() {
  case "$1" in
    pximage_ops) echo "fuzz/seeds/pximage_ops" ;;
    *) echo "$testdata" ;;
  esac
}

mkdir -p "$build/findings" "$build/logs"
failed=0
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  log=$build/logs/$target.log
  # One worker; inputs up to 256 KiB; a slow or greedy input counts as a finding.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len=262144 -timeout=25 \
      -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
      "$corpus" $(seeds_for "$target") >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  size=$(ls "$corpus" | wc -l)
  if [ $rc -ne 0 ]; then
    failed=1
    echo "$target: CRASH after ${runs:-?} executions (log $log)"
    grep -m3 -E 'ERROR|runtime error|Test unit written' "$log" | sed 's/^/    /'
  else
    echo "$target: ${runs:-?} executions, corpus $size, no crash"
  fi
done
exit $failed
