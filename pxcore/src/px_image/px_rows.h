// Row kernels of the colour conversions, each with a plain C version and SIMD versions chosen
// once at run time from what the processor offers. Every version gives byte-identical results:
// the arithmetic is that of the conversion rules (16.16 fixed point from RGB, the JFIF
// equations in double precision to RGB), only the instructions differ.
#pragma once

#include <cstdint>

namespace pxcore {
namespace rows {

enum class Isa { Plain, Sse2, Ssse3, Avx2 };

// The best instruction set this processor runs, and whether it runs `isa`.
Isa bestIsa();
bool supports(Isa isa);

// Byte positions of the colour components within one pixel of a 4-byte RGB order.
struct Rgb32Layout {
    int r, g, b, a;
};

// Two image rows sharing one row of 4:2:0 chroma to 4-byte RGB with alpha 255. Chroma sample i
// of the row is u[i * chromaStep] and v[i * chromaStep]; width is even.
using Yuv420ToRgb32Fn = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                 int chromaStep, uint8_t* out0, uint8_t* out1, int width, const Rgb32Layout& layout);
// One row of 4-byte RGB to luma and, when u is not null, the chroma of its even pixels
// (u[i * chromaStep], v[i * chromaStep] from pixel 2i).
using Rgb32ToYuv420Fn = void (*)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int chromaStep, int width,
                                 const Rgb32Layout& layout);
// One row of 3-byte RGB to 4-byte RGB with alpha 255; positions in the 3-byte pixel are
// src.r, src.g, src.b (src.a unused).
using Rgb24ToRgb32Fn = void (*)(const uint8_t* src, const Rgb32Layout& srcLayout, uint8_t* dst,
                                const Rgb32Layout& dstLayout, int width);
// count chroma pairs from interleaved pairs to two planes: first[i] = pairs[2i], second[i] = pairs[2i + 1].
using SplitPairsFn = void (*)(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count);
// One 4:2:2 packed row (luma at even bytes) to its luma; when pairs is not null, also its chroma
// as interleaved pairs: pairs[2i] = packed[4i + firstAt], pairs[2i + 1] = packed[4i + secondAt].
using PackedToPlanarFn = void (*)(const uint8_t* packed, uint8_t* luma, uint8_t* pairs, int firstAt, int secondAt,
                                  int width);

struct Kernels {
    Yuv420ToRgb32Fn yuv420ToRgb32;
    Rgb32ToYuv420Fn rgb32ToYuv420;
    Rgb24ToRgb32Fn rgb24ToRgb32;
    SplitPairsFn splitPairs;
    PackedToPlanarFn packedToPlanar;
};

// The kernels for `isa` (a version the processor lacks falls back to the best one below it).
const Kernels& kernelsFor(Isa isa);
// The kernels for the best instruction set, resolved once.
const Kernels& kernels();

}  // namespace rows
}  // namespace pxcore
