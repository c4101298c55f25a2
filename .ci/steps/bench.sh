#!/usr/bin/env bash
# Keeps the benchmarks from rotting: every pair runs once on small frames. No timing is judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench/compare --reps 1 --min-time 0 --sizes 64x48,160x120
