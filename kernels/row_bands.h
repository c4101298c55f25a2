// Frames cut into horizontal bands for the worker pool. Every band runs the same kernels on its
// own rows, so the result does not depend on how many bands there are: byte-identical to one
// thread. Small frames stay on the calling thread, where waking workers would cost more than
// the work.
#ifndef KIV_KERNELS_ROW_BANDS_H
#define KIV_KERNELS_ROW_BANDS_H

#include <cstddef>

#include "kernels/worker_pool.h"

namespace kiv {

// The least band worth handing to another thread, unless the family says otherwise: waking a
// worker and bringing its caches in takes some tens of microseconds on a busy machine, which a
// fast kernel's band of a megabyte (20 us for the 4:2:2 to 4:2:0 repack) does not pay for.
constexpr size_t kMinBandNanos = 50000;
// The conversions between pixel formats: bench/compare on 7 threads with the machine at load 3
// had libyuv banded by hand over seven bands ahead of ours on one or two 50 us bands (0.61 of it
// for the repack and 0.82 for NV21 to YUVP at 1920x1080, 0.93 for NV21 to RGBA at 640x480).
constexpr size_t kConversionBandNanos = 20000;
// A frame is cut only when its work on one thread is at least this many times the pool's current
// hand-over delay (handoverNanos). The calling thread runs bands while the others wake, so a
// frame of twice the wait finishes sooner on many bands, and on a machine whose cores are all
// busy the frames that would not gain stay on the calling thread; a frame that is cut takes as
// many bands as its family's least band allows, so that a thread that comes late finds work.
constexpr long long kHandoversPerFrame = 2;

// What one byte of a band costs on one thread, in picoseconds, for the bytes a caller counts per
// row, and the least band of the family. The calling thread takes bands of the same batch, so a
// worker that wakes late costs little.
struct BandCost {
    unsigned picosPerByte;
    size_t leastBandNanos = kMinBandNanos;
};

// One thread, 1920x1080, bench/compare with KIV_THREADS=1, per byte as each caller counts it.
namespace band_cost {
constexpr BandCost kCopy{45};                            // memcpy of rows and planes, copy back
constexpr BandCost kYuvMove{30, kConversionBandNanos};   // luma and chroma between YUV layouts
constexpr BandCost kRepack{21, kConversionBandNanos};    // packed 4:2:2 to 4:2:0 (three bytes a pixel)
constexpr BandCost kRgbToYuv{53, kConversionBandNanos};  // RGB to luma and chroma (per source byte)
// YUV to RGB (per RGB byte). Bands of 40 us: a 640x480 frame (1.2 MB written, 51 us on one
// thread) stays whole, which cut in three ran at 0.89 of one thread on a quiet machine (load 1.1,
// bench/compare NV12 to BGRA on 7 threads), while 1920x1080 still takes seven.
constexpr BandCost kYuvToRgb{62, 40000};
constexpr BandCost kRgbToRgb{37, kConversionBandNanos};  // channel reorder and widening
constexpr BandCost kTranspose{107};                      // quarter turns, tiled
constexpr BandCost kSwap{11};                            // half turns and mirrors in place (twice a pixel)
// Nearest-neighbour scale (per written byte, or read for a reduction). Bands of 35 us: a 640x480
// doubling (4.9 MB written) takes seven, which ARGBScale banded by hand showed it gains from
// (1.35x on seven threads), while a 640x480 reduction by 3/4 (0.9 MB read) stays whole, which
// cut in two ran slower than on one thread.
constexpr BandCost kScale{60, 35000};
constexpr BandCost kResample{400};  // filtered resampling (per filter tap of a sample)
}  // namespace band_cost

constexpr size_t minBandBytes(BandCost cost) {
    return cost.leastBandNanos * 1000 / (cost.picosPerByte > 0 ? cost.picosPerByte : 1);
}

// How many bands `rows` rows of `bytesPerRow` bytes are cut into, in units of `unit` rows: one
// per usable worker at most, none smaller than the family's least band, and one for a frame
// whose work does not outweigh the pool's hand-over.
inline int bandCountFor(int rows, int unit, size_t bytesPerRow, BandCost cost) {
    if (rows <= 0) return 0;
    const size_t totalBytes = bytesPerRow * static_cast<size_t>(rows);
    const size_t byBytes = totalBytes / minBandBytes(cost);
    // Small frames do not even ask the pool.
    if (byBytes < 2) return 1;
    const double workNanos = static_cast<double>(totalBytes) * cost.picosPerByte / 1000.0;
    if (workNanos < static_cast<double>(kHandoversPerFrame * handoverNanos())) return 1;
    int bands = workerCount();
    if (static_cast<size_t>(bands) > byBytes) bands = static_cast<int>(byBytes);
    const int units = (rows + unit - 1) / unit;
    return bands > units ? units : bands;
}

// Runs body(firstRow, endRow) over [0, rows) in bands whose first rows are multiples of `unit`
// (2 for 4:2:0 row pairs, 8 for blocked turns), on at most `maxThreads` threads (0: as many as
// the pool gives one job; 1: the caller's thread only).
template <class Body>
void forEachBand(int rows, int unit, size_t bytesPerRow, BandCost cost, Body& body, int maxThreads = 0) {
    int bands = bandCountFor(rows, unit, bytesPerRow, cost);
    if (maxThreads > 0 && bands > maxThreads) bands = maxThreads;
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
