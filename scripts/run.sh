#!/usr/bin/env bash
# Builds the release configuration and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
out=${KIV_OUT:-$PWD/out}
mkdir -p "$out"
./build/release/bin/kivjpeg_roundtrip "$out"
