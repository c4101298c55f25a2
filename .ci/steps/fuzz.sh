#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for 60 seconds (KIV_FUZZ_SECONDS to change), side
# by side as far as the cores go.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bash fuzz/run.sh "${KIV_FUZZ_SECONDS:-60}"
