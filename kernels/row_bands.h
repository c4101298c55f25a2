// Frames cut into horizontal bands for the worker pool. Every band runs the same kernels on its
// own rows, so the result does not depend on how many bands there are: byte-identical to one
// thread. Small frames stay on the calling thread, where waking workers would cost more than
// the work.
#ifndef KIV_KERNELS_ROW_BANDS_H
#define KIV_KERNELS_ROW_BANDS_H

#include <cstddef>

#include "kernels/worker_pool.h"

namespace kiv {

// Below this many bytes written per band a band does not pay for handing it to another thread
// (measured with bench/compare: about 0.25 ms of work).
constexpr size_t kMinBandBytes = size_t{1} << 20;

// Runs body(firstRow, endRow) over [0, rows) in bands whose first rows are multiples of `unit`
// (2 for 4:2:0 row pairs, 8 for blocked turns), one band per usable worker at most.
template <class Body>
void forEachBand(int rows, int unit, size_t bytesPerRow, Body& body) {
    const size_t totalBytes = bytesPerRow * static_cast<size_t>(rows > 0 ? rows : 0);
    const size_t byBytes = totalBytes / kMinBandBytes;
    // Small frames do not even ask how many workers there are.
    int bands = byBytes < 2 ? 1 : workerCount();
    if (static_cast<size_t>(bands) > byBytes) bands = static_cast<int>(byBytes);
    const int units = (rows + unit - 1) / unit;
    if (bands > units) bands = units;
    if (bands <= 1) {
        if (rows > 0) body(0, rows);
        return;
    }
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
