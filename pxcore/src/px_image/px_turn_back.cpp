#include "pxcore/src/px_image/px_turn_back.h"

#include <atomic>
#include <cstddef>
#include <thread>

#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "kernels/worker_pool.h"
#include "pxcore/src/px_image/px_turn.h"

namespace kiv {
namespace pxcore {
namespace {

// Bands of one call; the pool never gives a job more threads than this.
constexpr int kMostBands = 64;

// Tells the threads of the pool apart: the address of a variable each thread has its own of.
const void* threadTag() {
    thread_local char tag;
    return &tag;
}

// A quarter turn made band by band in one batch of the pool: band i is target rows
// [firstRow(i), endRow(i)), which come from one strip of source columns and are turned on their
// own into the same rows of the scratch buffer. Every band reads source columns over the whole
// height, which the copy back overwrites, so no band is copied back before all are turned.
//
// Turning and copying back go in one batch rather than two: a second batch waits again for the
// pool's threads to wake, and hands its bands to whichever thread comes first, which then reads
// lines from another core's cache. Here a thread that has turned its band waits for the others
// only once every band has begun (so that each is running on a thread of its own and will end),
// and then copies back first the bands it turned itself. A band that ends before every band has
// begun leaves the copying to the later ones: a thread never waits for a band that may be queued
// behind it.
struct BandedTurn {
    kiv::ConstPlaneView source;
    kiv::PlaneView turned;
    uint8_t* back = nullptr;
    int orientation = 0;
    int bands = 0;
    int rowsPerBand = 0;
    size_t rowBytes = 0;
    std::atomic<int> begun{0};
    std::atomic<int> finished{0};
    std::atomic<bool> refused{false};
    std::atomic<const void*> turnedBy[kMostBands];
    std::atomic<bool> claimed[kMostBands];

    int firstRow(int band) const { return band * rowsPerBand; }
    int endRow(int band) const {
        const int end = firstRow(band) + rowsPerBand;
        return end < turned.height ? end : turned.height;
    }

    void run(int band) {
        begun.fetch_add(1, std::memory_order_relaxed);
        turnBand(band);
        turnedBy[band].store(threadTag(), std::memory_order_relaxed);
        const int done = finished.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (done < bands && begun.load(std::memory_order_relaxed) < bands) return;
        while (finished.load(std::memory_order_acquire) < bands) std::this_thread::yield();
        if (refused.load(std::memory_order_relaxed)) return;
        copyBackOwnThenAny();
    }

    void turnBand(int band) {
        const int first = firstRow(band), end = endRow(band);
        // Target rows [first, end) read source columns [w - end, w - first) of a quarter turn
        // counter-clockwise, [first, end) of one clockwise.
        const int column = orientation == 1 ? source.width - end : first;
        const kiv::ConstPlaneView strip = source.region(column, 0, end - first, source.height);
        const kiv::PlaneView rows = turned.region(0, first, turned.width, end - first);
        if (!drawTurn(strip, rows, orientation, 1)) refused.store(true, std::memory_order_relaxed);
    }

    bool claim(int band) {
        return !claimed[band].load(std::memory_order_relaxed) &&
               !claimed[band].exchange(true, std::memory_order_relaxed);
    }

    // The bands this thread turned, the last turned first (its lines the likeliest to be still in
    // this core's caches), then whatever no thread has taken.
    void copyBackOwnThenAny() {
        const void* me = threadTag();
        for (int band = bands - 1; band >= 0; --band) {
            if (turnedBy[band].load(std::memory_order_relaxed) == me && claim(band)) copyBand(band);
        }
        for (int band = 0; band < bands; ++band) {
            if (claim(band)) copyBand(band);
        }
    }

    void copyBand(int band) {
        const size_t at = rowBytes * static_cast<size_t>(firstRow(band));
        const size_t bytes = rowBytes * static_cast<size_t>(endRow(band) - firstRow(band));
        kiv::pixelRowKernels().copy(back + at, turned.data[0] + at, bytes);
    }
};

}  // namespace

bool turnQuarterBack(const kiv::PlaneView& pixels, uint8_t* scratch, int orientation, int maxThreads) {
    BandedTurn turn;
    turn.source = pixels;
    turn.turned = kiv::packedPlanesOf(scratch, pixels.height, pixels.width, pixels.format);
    turn.back = pixels.data[0];
    turn.orientation = orientation;
    turn.rowBytes = static_cast<size_t>(turn.turned.width) * 4;
    const int rows = turn.turned.height;
    int bands = kiv::bandCountFor(rows, 8, turn.rowBytes, kiv::band_cost::kTranspose);
    if (maxThreads > 0 && bands > maxThreads) bands = maxThreads;
    if (bands > kMostBands) bands = kMostBands;
    if (bands < 1) bands = 1;
    const int strips = (rows + 7) / 8;
    turn.rowsPerBand = (strips + bands - 1) / bands * 8;
    turn.bands = (rows + turn.rowsPerBand - 1) / turn.rowsPerBand;
    for (int band = 0; band < turn.bands; ++band) {
        turn.turnedBy[band].store(nullptr, std::memory_order_relaxed);
        turn.claimed[band].store(false, std::memory_order_relaxed);
    }
    auto runBand = [&turn](int band) { turn.run(band); };
    kiv::parallelFor(turn.bands, runBand, turn.bands);
    return !turn.refused.load(std::memory_order_relaxed);
}

}  // namespace pxcore
}  // namespace kiv
