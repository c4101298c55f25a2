#!/usr/bin/env bash
# The main job: installs what the library and the tool need, builds the release library, the
# command-line tool and the platform stand-ins (no tests, no benchmarks), then runs the tool on
# the bundled picture, with the library alone and with the stand-ins, results in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
bash scripts/install-deps.sh library
cmake --preset release -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --target kivjpeg standin_libraries

out=${KIV_OUT:-$PWD/out}
mkdir -p "$out"
tool=$PWD/build/release/bin/kivjpeg
standins=$PWD/build/release/standins
jpg=$PWD/tests/data/ijg/testorig.jpg
png=$PWD/tests/data/ijg/testorig.png
# Runs the tool, echoing the command as a user would type it.
kivjpeg() {
  echo "+ kivjpeg $*"
  "$tool" "$@"
}

echo
echo "== the library alone (built-in libjpeg and 2D-layer codecs)"
unset LD_LIBRARY_PATH
kivjpeg info "$jpg" "$png"
kivjpeg decode "$jpg" -o "$out/decoded.png"
kivjpeg encode "$out/decoded.png" -q 90 -o "$out/encoded.jpg"
kivjpeg encode "$png" -q 90 -o "$out/encoded-grey.jpg"
kivjpeg crop --crop 226x148+0+0 "$jpg" -o "$out/even.png"
kivjpeg convert "$out/even.png" --type raw --format NV21 -o "$out/even.nv21"
kivjpeg convert "$out/even.nv21" --size 226x148 --format NV21 -o "$out/from-nv21.png"
kivjpeg rotate --angle 90 "$jpg" -o "$out/rotated.jpg"
kivjpeg scale --resize 454x298 "$png" -o "$out/scaled.png"

echo
echo "== with the platform stand-ins on the loader's path ($standins)"
export LD_LIBRARY_PATH=$standins
for backend in hw arcsoft quram; do
  kivjpeg decode --backend "$backend" "$jpg" -o "$out/decoded-$backend.png"
  kivjpeg encode --backend "$backend" "$out/decoded.png" -o "$out/encoded-$backend.jpg"
done
kivjpeg info "$out"/*.jpg

echo
echo "Results in $out (open the .png and .jpg files with any image viewer):"
ls -l "$out"
