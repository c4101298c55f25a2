#!/usr/bin/env bash
# Keeps the benchmarks from rotting: every pair runs once on small frames, written up as the
# performance document's run and goals sections would be, into a copy of the document. No
# timing is judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
cp docs/performance.md "$copy"
bench/full_run.sh --update "$copy" --reps 1 --min-time 0 --sizes 64x48,160x120
sed -n '/^## A full run$/,/^## The /p' "$copy"
