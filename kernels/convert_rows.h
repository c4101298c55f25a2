// Row kernels of the colour conversion between the YUV and RGB families and the one table that
// holds them per format pair, filled with the plain kernels and then with the best level's.
//
// Every kernel works on whole pixel pairs of one row (GREY sources and RGB-to-RGB rows may have
// an odd width) and reads and writes nothing beyond `width` pixels.
#ifndef KIV_KERNELS_CONVERT_ROWS_H
#define KIV_KERNELS_CONVERT_ROWS_H

#include <cstdint>

#include "kernels/kernel_level.h"

namespace kiv {

// One row from luma and chroma to RGB. `y` points at the row's first luma sample (for 4:2:2 at
// its first group), `u` and `v` at the row's first chroma samples. GREY ignores u and v.
using YuvToRgbRowFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb, int width);
// Two rows of a 4:2:0 source that share their chroma: luma rows y0 and y1 into RGB rows rgb0 and
// rgb1, the chroma offsets worked out once for both.
using YuvToRgbRowPairFn = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                   uint8_t* rgb0, uint8_t* rgb1, int width);
// Luma of one RGB row, written every lumaStep bytes from `y`.
using RgbToLumaRowFn = void (*)(const uint8_t* rgb, uint8_t* y, int width);
// Chroma of the left pixel of each pair of one RGB row, at successive chroma positions.
using RgbToChromaRowFn = void (*)(const uint8_t* rgb, uint8_t* u, uint8_t* v, int width);
// Both of the above for the upper row of a 4:2:0 row pair, in one pass over the row: luma of
// every pixel into a plane, chroma of the left pixel of each pair.
using RgbToLumaChromaRowFn = void (*)(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width);
// The two rows of a 4:2:0 row pair in one pass: luma of both, chroma as rgbToLumaChroma takes it
// from the upper row.
using RgbToYuv420RowPairFn = void (*)(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                      uint8_t* v, int width);
// Reorders `count` pixels between two RGB orders.
using RgbToRgbRowFn = void (*)(const uint8_t* src, uint8_t* dst, int count);

struct ConvertKernels {
    YuvToRgbRowFn yuvToRgb = nullptr;
    // Row pairs of 4:2:0 in one pass, where the level has such a kernel (null otherwise: then
    // the row kernels above, row by row).
    YuvToRgbRowPairFn yuvToRgbPair = nullptr;
    RgbToLumaRowFn rgbToLuma = nullptr;
    RgbToChromaRowFn rgbToChroma = nullptr;
    RgbToLumaChromaRowFn rgbToLumaChroma = nullptr;  // 4:2:0 destinations only
    RgbToYuv420RowPairFn rgbToYuv420Pair = nullptr;  // the same, for 4:2:0 destinations
    RgbToRgbRowFn rgbToRgb = nullptr;
};

// The kernels for a pair of known formats at the level the tables hold; the fields that do not
// apply to the pair stay null, and so do all of them for an unknown pair.
const ConvertKernels& convertKernels(uint32_t src, uint32_t dst);
// The kernels at a given level, for tests that compare levels; the plain kernel where a level
// has none of its own (or the processor does not run it).
ConvertKernels convertKernelsAt(uint32_t src, uint32_t dst, KernelLevel level);

// Adds a level's kernels for the pair (each file of one level).
void addConvertRowsSse2(uint32_t src, uint32_t dst, ConvertKernels* kernels);
void addConvertRowsSsse3(uint32_t src, uint32_t dst, ConvertKernels* kernels);
void addConvertRowsAvx2(uint32_t src, uint32_t dst, ConvertKernels* kernels);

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

}  // namespace kiv

#endif
