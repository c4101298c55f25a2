#!/usr/bin/env bash
# One benchmark run written up as docs/performance.md's "A full run" and "Goals" sections: the
# machine, compiler, flags and libraries' versions, the run's time and load range, the tables,
# the library's log lines counted, then the goals judged from the same rows.
#   bench/full_run.sh [--update FILE] [kivbench arguments...]
# Without --update the sections go to standard output. With it, FILE's "## A full run" section
# is replaced whole, and of its "## Goals" section the heading, the paragraph and the table
# (the prose after the table, which says what bounds the goals not met, is kept).
set -euo pipefail
cd "$(dirname "$0")/.."
update=""
if [[ ${1:-} == --update ]]; then
    update=${2:?"--update needs a file"}
    shift 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started=$(date -u +%H:%M)
bench/compare "$@" >"$work/run.txt"
finished=$(date -u +%H:%M)
day=$(date -u '+%-d %B %Y')

version() { dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -1 | sed 's/^[0-9]*://; s/-[^-]*$//'; }
libyuv_api=$(sed -n 's/^#define LIBYUV_VERSION \([0-9]*\).*/\1/p' /usr/include/libyuv/version.h 2>/dev/null || true)
cpu_field() { lscpu | sed -n "s/^$1: *//p" | head -1; }
hypervisor=$(cpu_field 'Hypervisor vendor')
has_flag() { grep -m1 '^flags' /proc/cpuinfo | grep -qw "$1"; }
if ! has_flag avx2; then
    simd="without AVX2"
elif has_flag avx512f; then
    simd="with AVX2 and AVX-512"
else
    simd="with AVX2 and no AVX-512"
fi
threads_per_core=$(cpu_field 'Thread(s) per core')
# Cache sizes of the first CPU as sysfs gives them ("512K"), in KiB or MiB.
cache_size() {
    awk '{ k = $1 + 0; if (k >= 1024 && k % 1024 == 0) print k / 1024 " MiB"; else print k " KiB" }' \
        "/sys/devices/system/cpu/cpu0/cache/index$1/size" 2>/dev/null || echo "unknown"
}

# The run's own header lines (machine, compiler, flags), the rows' load column, the tables.
machine=$(sed -n 's/^Machine: //p' "$work/run.txt")
compiler=$(sed -n 's/^Compiler: //p' "$work/run.txt")
flags=$(sed -n 's/^Flags: *//p' "$work/run.txt")
level=$(sed -n 's/^Kernel level: //p' "$work/run.txt")
loads=$(awk -F'|' 'NF > 12 && $2 !~ /operation|---/ { print $(NF - 1) + 0 }' "$work/run.txt" | sort -n)
least_load=$(head -1 <<<"$loads")
most_load=$(tail -1 <<<"$loads")
# Tables: from the legend line to the goals; log lines: from their heading to the end.
awk '/^MP\/s as slowest/ { on = 1 } /^Goals, each judged/ { on = 0 } /^Log lines of the run/ { on = 0 } on' \
    "$work/run.txt" >"$work/tables.txt"
awk '/^Goals, each judged/ { on = 1 } /^Log lines of the run/ { on = 0 } on' "$work/run.txt" >"$work/goals.txt"
awk '/^Log lines of the run/ { on = 1 } on' "$work/run.txt" >"$work/log.txt"

{
    echo "## A full run"
    echo
    echo -n "Machine: $machine"
    [[ -n $hypervisor ]] && echo -n "; a $hypervisor guest"
    echo -n " $simd, $threads_per_core thread$([[ $threads_per_core == 1 ]] || echo s) per core,"
    echo -n " L2 $(cache_size 2) per core, L3 $(cache_size 3)."
    echo -n " Compiler: $compiler, release preset \`$flags\`, no \`-march\`"
    if [[ -n $level ]]; then echo -n " (kernel level held: $level)."; else echo -n " (kernels chosen at run time)."; fi
    echo -n " libjpeg-turbo $(version libturbojpeg0), libyuv $(version libyuv0)${libyuv_api:+ ($libyuv_api)},"
    echo " libpng $(version libpng16-16), zlib $(version zlib1g)."
    echo
    echo -n "Run: \`bench/compare${*:+ $*}\` (through \`bench/full_run.sh\`) from $started to $finished UTC on $day, every row of the tables"
    echo -n " below and every figure of the goals after them from that one run. The one-minute load"
    echo -n " average stood between $least_load and $most_load on $(nproc) CPUs while the rows were taken"
    echo " (each row carries its own)."
    echo
    cat "$work/tables.txt"
    if [[ -s $work/log.txt ]]; then
        echo
        cat "$work/log.txt"
    fi
    echo
} | cat -s >"$work/full_run.md"
{
    echo "## Goals"
    echo
    # Without the blank lines before and after it.
    awk 'NF { if (seen) for (; blank > 0; blank--) print ""; seen = 1; blank = 0; print; next } { blank++ }' \
        "$work/goals.txt"
} >"$work/goals.md"

if [[ -z $update ]]; then
    cat "$work/full_run.md" "$work/goals.md"
    exit 0
fi

if ! grep -q '^## A full run$' "$update" || ! grep -q '^## Goals$' "$update"; then
    echo "full_run.sh: $update lacks a \"## A full run\" or a \"## Goals\" section" >&2
    exit 1
fi
# FILE with the two sections replaced: "## A full run" up to the next heading of its level; of
# "## Goals", everything up to the end of its first table.
awk -v run="$work/full_run.md" -v goals="$work/goals.md" '
    function emit(path,    line) { while ((getline line < path) > 0) print line; close(path) }
    /^## / {
        if (skipping) skipping = 0
        if ($0 == "## A full run") { emit(run); skipping = 1; next }
        if ($0 == "## Goals") { emit(goals); in_goals = 1; next }
    }
    in_goals {
        if (/^\|/) { seen_table = 1; next }
        if (!seen_table) next
        in_goals = 0
    }
    !skipping { print }
' "$update" >"$work/updated.md"
cp "$work/updated.md" "$update"
echo "full_run.sh: $update updated from the run of $started to $finished UTC" >&2
