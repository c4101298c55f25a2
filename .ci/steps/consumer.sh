#!/usr/bin/env bash
# Installs the release build into a scratch prefix and builds a small consumer program against
# it twice: with pkg-config and with find_package(KivJpegInterface). Each consumer encodes and
# decodes one picture through the installed library and the installed stand-ins.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target kivjpeginterface kivjpeg kivjpeg_manual standin_libraries
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/release --prefix "$prefix" >/dev/null

mkdir -p "$work/src"
cat >"$work/src/consumer.cpp" <<'CPP'
// Encodes a gradient as NV21 with the libjpeg backend, then reads the stream's size back.
#include <kivjpeginterface.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main() {
    using namespace android;
    const int w = 64, h = 48;
    std::vector<unsigned char> nv21(w * h * 3 / 2);
    for (int i = 0; i < w * h; ++i) nv21[i] = static_cast<unsigned char>(i % w * 4);
    for (size_t i = w * h; i < nv21.size(); ++i) nv21[i] = 128;
    jpeg_encoder job{};
    job.inBuf = nv21.data();
    job.inBufSize = static_cast<int>(nv21.size());
    job.width = w;
    job.height = h;
    job.format = RAW_NV21;
    job.quality = 90;
    std::vector<unsigned char> out(KivJpegEncoder::estimateEncodeBufSize(w, h, 90));
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    KivJpegEncoder* enc = create_KivJpegLibjpegEnc(&job);
    if (!enc) return 1;
    const int status = enc->startEncodeSync(job);
    KivJpegEncoder::release(enc);
    int rw = 0, rh = 0;
    if (status != ERR_NONE || !KivJpegDecoder::get_WH(out.data(), rw, rh) || rw != w || rh != h) {
        std::fprintf(stderr, "consumer: round trip failed (status %d, %dx%d)\n", status, rw, rh);
        return 1;
    }
    std::printf("consumer: %dx%d NV21 -> %d bytes of JPEG\n", w, h, job.jpegSize);
    return 0;
}
CPP

cat >"$work/src/consumer.c" <<'C'
/* The one-call functions and the toolkit from C: NV21 to JPEG and back into a record. */
#include <kivjpeginterface.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    enum { W = 64, H = 48 };
    static unsigned char nv21[W * H * 3 / 2];
    memset(nv21, 128, sizeof nv21);
    int size = 0;
    void* jpeg = fastJpegEncodeNV21(&size, nv21, (int)sizeof nv21, W, H, 90);
    PXImage* img = PXImage_createEmpty(0, 0, PX_FORMAT_NV21);
    int rc = jpeg ? PXImage_decodeFromJpeg(img, jpeg, (unsigned)size) : -1;
    printf("consumer (C): %d bytes of JPEG, decoded %dx%d, status %d\n", size, img->width, img->height, rc);
    PXImage_destroy(img);
    free(jpeg);
    return rc == 0 ? 0 : 1;
}
C

echo "-- pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror "$work/src/consumer.cpp" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs kivjpeginterface) -Wl,-rpath,"$prefix/lib"
"$work/consumer-pc"
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Werror "$work/src/consumer.c" -o "$work/consumer-c" \
  $(pkg-config --cflags --libs kivjpeginterface) -Wl,-rpath,"$prefix/lib"
"$work/consumer-c" 2>/dev/null

echo "-- find_package"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(kivconsumer CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(KivJpegInterface 1 REQUIRED)
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE KivJpegInterface::kivjpeginterface)
message(STATUS "stand-ins in ${KIVJPEGINTERFACE_STANDIN_DIR}")
CMAKE
cmake -S "$work/src" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"

echo "-- installed tool with the installed stand-ins"
LD_LIBRARY_PATH=$prefix/lib/kivjpeginterface/standins \
  "$prefix/bin/kivjpeg" decode --backend hw tests/data/ijg/testorig.jpg -o "$work/decoded.png"
"$prefix/bin/kivjpeg" info "$work/decoded.png"
