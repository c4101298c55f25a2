#!/usr/bin/env bash
# The whole test suite: installs what the tests need, builds the release library, the tool, the
# stand-ins and the test programs (no benchmarks), runs every test through CTest. Arguments go
# to ctest (e.g. -R tool). The last line printed is CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
bash scripts/install-deps.sh library tests
cmake --preset release -DKIV_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release

log=build/release/Testing/test-output.log
mkdir -p "$(dirname "$log")"
set +e
ctest --preset release "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
echo
echo "Test programs in build/release/tests/bin, CTest's log in build/release/Testing/Temporary/LastTest.log"
grep -E '^[0-9]+% tests passed' "$log" | tail -1 || echo "ctest exited with status $status"
exit "$status"
