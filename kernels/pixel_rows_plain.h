// The plain kernels of pixel_rows.h: the reference of every level and the tails of the others.
#ifndef KIV_KERNELS_PIXEL_ROWS_PLAIN_H
#define KIV_KERNELS_PIXEL_ROWS_PLAIN_H

#include <cstring>

#include "kernels/pixel_rows.h"

namespace kiv {
namespace plain {

// Pixels are moved with memcpy: rows need not be 4-byte aligned.
inline void copyPixel(uint8_t* out, const uint8_t* in) { memcpy(out, in, 4); }

inline void copyReversed(uint8_t* out, const uint8_t* inLast, int count) {
    // With count 3 this reads inLast, inLast - 4 and inLast - 8; a count of 0, as when a vector
    // kernel leaves no tail, touches nothing.
    for (int i = 0; i < count; ++i) copyPixel(out + i * 4, inLast - i * 4);
}

inline void swapPixel(uint8_t* a, uint8_t* b) {
    // Holds a's pixel, since the first copy below overwrites it.
    uint8_t tmp[4];
    memcpy(tmp, a, 4);
    memcpy(a, b, 4);
    memcpy(b, tmp, 4);
}

inline void swapReversed(uint8_t* a, uint8_t* bLast, int count) {
    for (int i = 0; i < count; ++i) swapPixel(a + i * 4, bLast - i * 4);
}

// Target row r is source column r, so the inner loop steps by srcStride, and a negative stride
// reads that column bottom to top.
inline void transpose(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width,
                      int height) {
    for (int r = 0; r < height; ++r) {
        uint8_t* out = dst + dstStride * r;
        const uint8_t* in = src + 4 * r;
        for (int c = 0; c < width; ++c) copyPixel(out + 4 * c, in + srcStride * c);
    }
}

inline void gather(uint8_t* out, const uint8_t* in, const int* columns, int count) {
    for (int i = 0; i < count; ++i) copyPixel(out + i * 4, in + static_cast<size_t>(columns[i]) * 4);
}

inline void gatherStep(uint8_t* out, const uint8_t* in, int first, int step, int count) {
    const uint8_t* p = in + static_cast<ptrdiff_t>(first) * 4;
    // Widening i first keeps the byte offset out of int arithmetic; a negative step walks left, so
    // first 6 and step -2 read pixels 6, 4, 2.
    for (int i = 0; i < count; ++i) copyPixel(out + i * 4, p + static_cast<ptrdiff_t>(i) * step * 4);
}

// With period 3, advance 4 and offsets 0, 1, 2, i = 4 gives first + 4 + 1.
inline int periodicColumn(int first, int period, int advance, const int8_t* offsets, int i) {
    return first + (i / period) * advance + offsets[i % period];
}

inline void gatherPeriodic(uint8_t* out, const uint8_t* in, int first, int period, int advance, const int8_t* offsets,
                           int count) {
    for (int i = 0; i < count; ++i)
        copyPixel(out + i * 4, in + static_cast<size_t>(periodicColumn(first, period, advance, offsets, i)) * 4);
}

inline void doubled(uint8_t* out, const uint8_t* in, int count) {
    // An odd count uses its last source pixel once: 5 outputs read pixels 0, 0, 1, 1, 2.
    for (int i = 0; i < count; ++i) copyPixel(out + i * 4, in + (i / 2) * 4);
}

}  // namespace plain
}  // namespace kiv

#endif
