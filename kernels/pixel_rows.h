// Row kernels of 32-bit pixels for the 2D layer's exact draws: copies, reversed copies and
// swaps, blocked transposes (quarter turns), and the nearest-neighbour gathers of scales. One
// table, filled with the plain kernels and then with the best level's.
//
// Kernels that take `stream` may write with stores that bypass the cache when it is set: the
// bytes are the same, only where they end up differs. Streaming asks for targets 16-byte
// aligned (rows and row stride); callers check that before they ask.
#ifndef KIV_KERNELS_PIXEL_ROWS_H
#define KIV_KERNELS_PIXEL_ROWS_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_level.h"

namespace kiv {

struct PixelRowKernels {
    // `bytes` bytes from in to out (not overlapping), with ordinary stores.
    void (*copy)(uint8_t* out, const uint8_t* in, size_t bytes);
    // The same with streaming stores, for targets beyond the cache; any alignment.
    void (*copyStreaming)(uint8_t* out, const uint8_t* in, size_t bytes);
    // Pixel i of out is the pixel i places before `inLast` (a row read backwards).
    void (*copyReversed)(uint8_t* out, const uint8_t* inLast, int count);
    // Swaps pixel i of a with the pixel i places before bLast; the two ranges do not overlap.
    void (*swapReversed)(uint8_t* a, uint8_t* bLast, int count);
    // Target row r, pixel c (r < height, c < width) = the pixel at src + c * srcStride + r * 4;
    // strides in bytes, either sign.
    void (*transpose)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int height,
                      bool stream);
    // out pixel i = in pixel columns[i].
    void (*gather)(uint8_t* out, const uint8_t* in, const int* columns, int count, bool stream);
    // out pixel i = in pixel first + i * step (any step but 0 and 1; the row holds them all).
    void (*gatherStep)(uint8_t* out, const uint8_t* in, int first, int step, int count, bool stream);
    // A repeating column pattern: out pixel i = in pixel first + (i / period) * advance +
    // offsets[i % period], for a period of 2 to 8, an advance above 0 and offsets from 0 to 7.
    void (*gatherPeriodic)(uint8_t* out, const uint8_t* in, int first, int period, int advance, const int8_t* offsets,
                           int count, bool stream);
    // out pixel i = in pixel i / 2.
    void (*doubled)(uint8_t* out, const uint8_t* in, int count, bool stream);
};

const PixelRowKernels& portablePixelRowKernels();
const PixelRowKernels& pixelRowKernels();
PixelRowKernels pixelRowKernelsAt(KernelLevel level);

void addPixelRowsSse2(PixelRowKernels* table);
void addPixelRowsAvx2(PixelRowKernels* table);

// Bytes of the last-level cache (a guess where the system does not say): targets beyond it are
// written with streaming stores.
size_t lastLevelCacheBytes();

}  // namespace kiv

#endif
