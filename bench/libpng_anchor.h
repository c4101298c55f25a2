// libpng with its default filters and zlib level, writing into memory: the PNG anchor of the
// 2D-layer and tool pairs.
#ifndef KIV_BENCH_LIBPNG_ANCHOR_H
#define KIV_BENCH_LIBPNG_ANCHOR_H

#include <cstdint>

#include "bench/scene.h"

namespace kivbench {

// Packed 8-bit rows of `channels` (3: RGB, 4: RGBA) into `out`, which keeps its capacity from one
// call to the next.
bool libpngDefaults(const uint8_t* pixels, int width, int height, int channels, Bytes& out);

// The same with a zlib level and libpng's filter choice (PNG_FILTER_PAETH, ...) set.
bool libpngWith(const uint8_t* pixels, int width, int height, int channels, int level, int filters, Bytes& out);

}  // namespace kivbench

#endif
