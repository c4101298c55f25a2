#!/usr/bin/env bash
# Whole-process timings of the tool beside the peer program a user would run for the same job:
# lossless transforms against jpegtran, PNM decode and encode against djpeg and cjpeg, thumbnails
# against vipsthumbnail. Each pair runs in turn (A B A B ...) under bench/alternate_runs.sh, which
# prints min/median/max of each side and of the ratio pair by pair.
# PHOTO is progressive, as many published pictures are; BASELINE is a photograph as cameras write
# it (baseline, no restart markers), which the tool decodes in bands on every core.
#   bench/tool_vs_peers.sh [PHOTO] [RUNS] [BASELINE]
set -euo pipefail
cd "$(dirname "$0")/.."
photo=${1:-/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg}
runs=${2:-7}
baseline=${3:-/usr/share/backgrounds/mate/nature/Wood.jpg}
tool=build/release/bin/kivjpeg
[ -x "$tool" ] || { cmake --preset release >/dev/null && cmake --build --preset release --target kivjpeg >/dev/null; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
djpeg -pnm -outfile "$work/in.ppm" "$photo"
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Photo: $photo; baseline photo: $baseline"
pair() {
    echo
    echo "== $1"
    bench/alternate_runs.sh "$runs" "$2" "$3"
}
# The same pair with both sides on one thread (each reads its own variable).
one_thread_pair() {
    echo
    echo "== $1, one thread"
    KIV_THREADS=1 VIPS_CONCURRENCY=1 bench/alternate_runs.sh "$runs" "$2" "$3"
}
pair "rotate 90, lossless" "$tool rotate --angle 90 '$photo' -o '$work/a.jpg'" \
    "sh -c 'jpegtran -copy all -perfect -rotate 90 -outfile $work/b.jpg $photo'"
pair "optimised Huffman tables, lossless" "$tool convert --optimize '$photo' -o '$work/a.jpg'" \
    "sh -c 'jpegtran -copy all -optimize -outfile $work/b.jpg $photo'"
pair "progressive, lossless" "$tool convert --progressive '$photo' -o '$work/a.jpg'" \
    "sh -c 'jpegtran -copy all -progressive -outfile $work/b.jpg $photo'"
pair "decode to PPM" "$tool decode '$photo' -o '$work/a.ppm'" "sh -c 'djpeg -pnm -outfile $work/b.ppm $photo'"
# The baseline photo (and a grey copy of it) decoded to each of djpeg's kinds: into a file
# (which the tool fsyncs before renaming it into place, and djpeg does not), onto /dev/null
# (no file system: the decode and the process alone) and through a pipe into cat.
djpeg -grayscale -pnm "$baseline" | cjpeg -quality 90 >"$work/grey.jpg"
raw_rows() {
    local name=$1 type=$2 flag=$3 jpeg=$4 run
    for run in pair one_thread_pair; do
        "$run" "decode $name to a file" "$tool decode '$jpeg' -o '$work/a.$type'" \
            "sh -c 'djpeg $flag -outfile $work/b.$type $jpeg'"
        "$run" "decode $name on /dev/null" "$tool decode --type $type '$jpeg' -o /dev/null" \
            "djpeg $flag -outfile /dev/null $jpeg"
        "$run" "decode $name through a pipe" "sh -c '$tool decode --type $type $jpeg -o - | cat >/dev/null'" \
            "sh -c 'djpeg $flag $jpeg | cat >/dev/null'"
    done
}
raw_rows "the baseline photo to PPM" pnm -pnm "$baseline"
raw_rows "the baseline photo to BMP" bmp -bmp "$baseline"
raw_rows "its grey copy to PGM" pnm -pnm "$work/grey.jpg"
pair "encode from PPM, q90, no restart markers" "$tool encode --restart 0 '$work/in.ppm' -o '$work/a.jpg'" \
    "sh -c 'cjpeg -quality 90 -outfile $work/b.jpg $work/in.ppm'"
pair "encode from PPM, q90, restart markers on all cores" "$tool encode '$work/in.ppm' -o '$work/a.jpg'" \
    "sh -c 'cjpeg -quality 90 -outfile $work/b.jpg $work/in.ppm'"
# Thumbnails: shrink on load, then Lanczos3 (the tool's on the library's worker pool).
for box in 400 160; do
    for picture in "$photo" "$baseline"; do
        for run in pair one_thread_pair; do
            "$run" "thumbnail ${box}x${box} of $(basename "$picture")" \
                "$tool scale --fit ${box}x${box} '$picture' -o '$work/a.jpg'" \
                "sh -c 'vipsthumbnail $picture -s $box -o $work/b.jpg'"
        done
    done
done
