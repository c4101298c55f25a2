#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them side by side as far as the cores go, within a
# fixed wall-clock budget (KIV_FUZZ_BUDGET, default 240 seconds): each target gets the budget
# shared over the rounds the cores need, at most 60 seconds. KIV_FUZZ_SECONDS sets the time
# per target instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=$(grep -c . build/fuzz/fuzz-targets.txt)
jobs=${KIV_FUZZ_JOBS:-$(nproc)}
rounds=$(((targets + jobs - 1) / jobs))
seconds=$((${KIV_FUZZ_BUDGET:-240} / rounds))
[ "$seconds" -gt 60 ] && seconds=60
bash fuzz/run.sh "${KIV_FUZZ_SECONDS:-$seconds}"
