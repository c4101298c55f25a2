#!/usr/bin/env bash
# Times two commands in turn (A B A B ...), each as a whole process, and prints the slowest,
# median and fastest wall time of each side and of the ratio A/B taken pair by pair, so that a
# change in the machine's load touches both sides of a pair alike.
#   bench/alternate_runs.sh RUNS "COMMAND A" "COMMAND B"
set -euo pipefail
runs=$1
a=$2
b=$3
now_ns() { date +%s%N; }
time_once() {
    local start end
    start=$(now_ns)
    sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; return 1; }
    end=$(now_ns)
    echo $(((end - start) / 1000))
}
# One warm-up of each, so that the first pair does not pay the page cache for both.
time_once "$a" >/dev/null
time_once "$b" >/dev/null
pairs=()
for ((i = 0; i < runs; i++)); do
    pairs+=("$(time_once "$a") $(time_once "$b")")
done
printf '%s\n' "${pairs[@]}" | awk -v runs="$runs" '
    function sorted_stats(values, n, label,    i, j, t) {
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
                t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
            }
        printf "  %-6s max %10.4f  median %10.4f  min %10.4f\n", label, values[n],
               (n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2), values[1]
    }
    { ta[NR] = $1 / 1e6; tb[NR] = $2 / 1e6; ratio[NR] = $1 / $2 }
    END {
        printf "  %d alternating runs, seconds (ratio: A/B per pair; under 1 means A is faster)\n", runs
        sorted_stats(ta, NR, "A"); sorted_stats(tb, NR, "B"); sorted_stats(ratio, NR, "A/B")
    }'
