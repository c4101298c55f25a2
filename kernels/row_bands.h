// Frames cut into horizontal bands for the worker pool. Every band runs the same kernels on its
// own rows, so the result does not depend on how many bands there are: byte-identical to one
// thread. Small frames stay on the calling thread, where waking workers would cost more than
// the work.
#ifndef KIV_KERNELS_ROW_BANDS_H
#define KIV_KERNELS_ROW_BANDS_H

#include <cstddef>

#include "kernels/worker_pool.h"

namespace kiv {

// What one byte of a band costs on one thread, in picoseconds, for the bytes a caller counts per
// row. A band is worth handing to another thread only when it holds about kMinBandNanos of work:
// waking a worker and bringing its caches in takes some tens of microseconds on a busy machine,
// which a fast kernel's band of a megabyte (20 us for the 4:2:2 to 4:2:0 repack) does not pay for.
// The calling thread takes bands of the same batch, so a worker that wakes late costs little.
struct BandCost {
    unsigned picosPerByte;
};

// One thread, 1920x1080, bench/compare with KIV_THREADS=1, per byte as each caller counts it.
namespace band_cost {
constexpr BandCost kCopy{45};        // memcpy of rows and planes, chroma moves, copy back
constexpr BandCost kRepack{21};      // packed 4:2:2 to 4:2:0 (counted as three bytes a pixel)
constexpr BandCost kRgbToYuv{53};    // RGB to luma and chroma (counted per source byte)
constexpr BandCost kYuvToRgb{62};    // YUV to RGB (counted per RGB byte)
constexpr BandCost kRgbToRgb{37};    // channel reorder and widening
constexpr BandCost kTranspose{107};  // quarter turns, tiled
constexpr BandCost kSwap{11};        // half turns and mirrors in place (counted twice a pixel)
constexpr BandCost kScale{60};       // nearest-neighbour scale (counted per written byte)
constexpr BandCost kResample{400};   // filtered resampling (counted per filter tap of a sample)
}  // namespace band_cost

// bench/compare at 1920x1080 on 7 threads: 50 us gave the RGB and YUV conversions 1.07 - 1.37 of
// libyuv banded by hand (100 us: 0.80 - 1.08), and no conversion below its one-thread speed but
// the repack on two bands (0.92 of one thread).
constexpr size_t kMinBandNanos = 50000;

constexpr size_t minBandBytes(BandCost cost) {
    return kMinBandNanos * 1000 / (cost.picosPerByte > 0 ? cost.picosPerByte : 1);
}

// How many bands `rows` rows of `bytesPerRow` bytes are cut into, in units of `unit` rows: one
// per usable worker at most, and none smaller than the least band worth its hand-over.
inline int bandCountFor(int rows, int unit, size_t bytesPerRow, BandCost cost) {
    if (rows <= 0) return 0;
    const size_t totalBytes = bytesPerRow * static_cast<size_t>(rows);
    const size_t byBytes = totalBytes / minBandBytes(cost);
    // Small frames do not even ask how many workers there are.
    if (byBytes < 2) return 1;
    int bands = workerCount();
    if (static_cast<size_t>(bands) > byBytes) bands = static_cast<int>(byBytes);
    const int units = (rows + unit - 1) / unit;
    return bands > units ? units : bands;
}

// Runs body(firstRow, endRow) over [0, rows) in bands whose first rows are multiples of `unit`
// (2 for 4:2:0 row pairs, 8 for blocked turns).
template <class Body>
void forEachBand(int rows, int unit, size_t bytesPerRow, BandCost cost, Body& body) {
    int bands = bandCountFor(rows, unit, bytesPerRow, cost);
    if (bands <= 1) {
        if (rows > 0) body(0, rows);
        return;
    }
    const int units = (rows + unit - 1) / unit;
    const int unitsPerBand = (units + bands - 1) / bands;
    const int rowsPerBand = unitsPerBand * unit;
    bands = (rows + rowsPerBand - 1) / rowsPerBand;
    auto runBand = [&](int index) {
        const int first = index * rowsPerBand;
        const int end = first + rowsPerBand < rows ? first + rowsPerBand : rows;
        body(first, end);
    };
    parallelFor(bands, runBand, bands);
}

}  // namespace kiv

#endif
