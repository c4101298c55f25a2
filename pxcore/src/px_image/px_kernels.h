// Row kernels of the colour conversion and the one table that picks them per format pair.
//
// Every kernel works on whole pixel pairs of one row (GREY sources and RGB-to-RGB rows may have
// an odd width) and reads and writes nothing beyond `width` pixels.
#pragma once

#include <cstdint>

namespace pxcore {

// One row from luma and chroma to RGB. `y` points at the row's first luma sample (for 4:2:2 at
// its first group), `u` and `v` at the row's first chroma samples. GREY ignores u and v.
using YuvToRgbRowFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb,
                               int width);
// Luma of one RGB row, written every lumaStep bytes from `y`.
using RgbToLumaRowFn = void (*)(const uint8_t* rgb, uint8_t* y, int width);
// Chroma of the left pixel of each pair of one RGB row, at successive chroma positions.
using RgbToChromaRowFn = void (*)(const uint8_t* rgb, uint8_t* u, uint8_t* v, int width);
// Both of the above for the upper row of a 4:2:0 row pair, in one pass over the row: luma of
// every pixel into a plane, chroma of the left pixel of each pair.
using RgbToLumaChromaRowFn = void (*)(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width);
// Reorders `count` pixels between two RGB orders.
using RgbToRgbRowFn = void (*)(const uint8_t* src, uint8_t* dst, int count);

struct RowKernels {
    YuvToRgbRowFn yuvToRgb = nullptr;
    RgbToLumaRowFn rgbToLuma = nullptr;
    RgbToChromaRowFn rgbToChroma = nullptr;
    RgbToLumaChromaRowFn rgbToLumaChroma = nullptr;  // 4:2:0 destinations only
    RgbToRgbRowFn rgbToRgb = nullptr;
};

enum class KernelLevel { Plain, Avx2 };

// The kernels for a pair of known formats, at the best level this processor runs; the fields
// that do not apply to the pair stay null.
const RowKernels& rowKernels(uint32_t src, uint32_t dst);
// The kernels at a given level, for tests that compare levels; falls back to the plain kernel
// where a level has none of its own.
RowKernels rowKernelsAt(uint32_t src, uint32_t dst, KernelLevel level);
bool kernelLevelSupported(KernelLevel level);

// The YUV to RGB equations as offsets to Y: Y + offset, clamped to a byte, is exactly the
// double-precision value truncated and clamped. 1.402, 1.772 (13-bit fixed point) and the
// green pair (exact rational floor) were checked over every Y, U, V.
inline int redOffset(int v) { return (11485 * (v - 128)) >> 13; }
inline int blueOffset(int u) { return (14516 * (u - 128)) >> 13; }
inline int greenOffset(int u, int v) {
    const int num = -(34414 * (u - 128) + 71414 * (v - 128));  // 1e5 times the exact offset
    return num >= 0 ? num / 100000 : -((-num + 99999) / 100000);
}
// The one chroma pair for which the double-precision green value depends on Y beyond the
// offset: for Y in [94, 165] it comes out one lower.
constexpr int kGreenQuirkU = 28;
constexpr int kGreenQuirkV = 228;
constexpr int kGreenQuirkLowY = 94;
constexpr int kGreenQuirkHighY = 165;

}  // namespace pxcore
