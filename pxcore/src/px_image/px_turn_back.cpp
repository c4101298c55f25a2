#include "pxcore/src/px_image/px_turn_back.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "kernels/worker_pool.h"
#include "pxcore/src/px_image/px_turn.h"
#include "pxcore/src/px_image/px_turn_yuv.h"

namespace kiv {
namespace pxcore {
namespace {

// Bands of one call; the pool never gives a job more threads than this.
constexpr int kMostBands = 64;
// How long a thread that has turned its band waits for the others. A 1080p turn on 7 threads at
// load 8 had its median at 0.86 - 0.93 ms with 100 us (threads that gave up left the last band's
// thread to copy back alone), 0.69 - 0.70 with 1 ms, as with no bound; the old two batches gave
// 0.79 - 0.80.
constexpr int kLongestWaitMicros = 1000;

// Tells the threads of the pool apart: the address of a variable each thread has its own of.
const void* threadTag() {
    thread_local char tag;
    return &tag;
}

// Target rows of a turn cut into bands of whole units.
struct RowBands {
    int count = 0;
    int rowsPerBand = 0;
    int rows = 0;

    RowBands(int totalRows, int unit, size_t bytesPerRow, kiv::BandCost cost, int maxThreads) : rows(totalRows) {
        if (rows <= 0) return;
        int bands = kiv::bandCountFor(rows, unit, bytesPerRow, cost);
        if (maxThreads > 0 && bands > maxThreads) bands = maxThreads;
        if (bands > kMostBands) bands = kMostBands;
        if (bands < 1) bands = 1;
        const int units = (rows + unit - 1) / unit;
        rowsPerBand = (units + bands - 1) / bands * unit;
        count = (rows + rowsPerBand - 1) / rowsPerBand;
    }
    int first(int band) const { return band * rowsPerBand; }
    int end(int band) const { return first(band) + rowsPerBand < rows ? first(band) + rowsPerBand : rows; }
};

// A turn made band by band in one batch of the pool: each band of target rows is turned on its
// own into the same rows of a scratch buffer. Every band reads source pixels over the whole
// picture, which the copy back overwrites, so no band is copied back before all are turned.
//
// Turning and copying back go in one batch rather than two: a second batch waits again for the
// pool's threads to wake, and hands its bands to whichever thread comes first, which then reads
// lines another core wrote. Here a thread that has turned its band waits for the others only once
// every band has begun (so that each runs on a thread of its own and will end), and then only
// briefly; it then copies back first the bands it turned itself. A band that ends before every
// band has begun leaves the copying to the later ones, so that a thread never waits for a band
// queued behind it, and the last band to end copies back whatever is left.
//
// Job: bool turn(int first, int end) (false: the geometry is refused), void copyBack(int first,
// int end), for target rows [first, end).
template <class Job>
class TurnThenCopyBack {
public:
    TurnThenCopyBack(Job& job, const RowBands& bands) : mJob(job), mBands(bands) {
        for (int band = 0; band < mBands.count; ++band) {
            mTurnedBy[band].store(nullptr, std::memory_order_relaxed);
            mClaimed[band].store(false, std::memory_order_relaxed);
        }
    }

    bool run() {
        auto runBand = [this](int band) { this->runBand(band); };
        kiv::parallelFor(mBands.count, runBand, mBands.count);
        return !mRefused.load(std::memory_order_relaxed);
    }

private:
    void runBand(int band) {
        const int count = mBands.count;
        mBegun.fetch_add(1, std::memory_order_relaxed);
        if (!mJob.turn(mBands.first(band), mBands.end(band))) mRefused.store(true, std::memory_order_relaxed);
        mTurnedBy[band].store(threadTag(), std::memory_order_relaxed);
        const int finished = mFinished.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (finished < count && (mBegun.load(std::memory_order_relaxed) < count || !awaitEveryTurn())) return;
        if (mRefused.load(std::memory_order_relaxed)) return;
        copyBackOwnThenAny();
    }

    // Whether every band is turned within a little while: a thread stopped in its band on a busy
    // machine is not waited for by the others, whose bands it then copies back itself, as the
    // last one to finish.
    bool awaitEveryTurn() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kLongestWaitMicros);
        while (mFinished.load(std::memory_order_acquire) < mBands.count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    bool claim(int band) {
        return !mClaimed[band].load(std::memory_order_relaxed) &&
               !mClaimed[band].exchange(true, std::memory_order_relaxed);
    }

    // The bands this thread turned, the last turned first (its lines the likeliest to be still in
    // this core's caches), then whatever no thread has taken.
    void copyBackOwnThenAny() {
        const void* me = threadTag();
        for (int band = mBands.count - 1; band >= 0; --band) {
            if (mTurnedBy[band].load(std::memory_order_relaxed) == me && claim(band))
                mJob.copyBack(mBands.first(band), mBands.end(band));
        }
        for (int band = 0; band < mBands.count; ++band) {
            if (claim(band)) mJob.copyBack(mBands.first(band), mBands.end(band));
        }
    }

    Job& mJob;
    const RowBands& mBands;
    std::atomic<int> mBegun{0};
    std::atomic<int> mFinished{0};
    std::atomic<bool> mRefused{false};
    std::atomic<const void*> mTurnedBy[kMostBands];
    std::atomic<bool> mClaimed[kMostBands];
};

void copyRows(uint8_t* out, const uint8_t* in, size_t rowBytes, int first, int end, bool stream = false) {
    const size_t at = rowBytes * static_cast<size_t>(first);
    const kiv::PixelRowKernels& k = kiv::pixelRowKernels();
    (stream ? k.copyStreaming : k.copy)(out + at, in + at, rowBytes * static_cast<size_t>(end - first));
}

// Quarter turns of 32-bit pixels: target rows [first, end) come from one strip of source columns.
struct QuarterTurnJob {
    kiv::ConstPlaneView source;
    kiv::PlaneView turned;
    uint8_t* back;
    int orientation;

    // On several threads every line of the target lies in the caches of the cores whose bands
    // read it as source: streaming stores take the lines without fetching them first. A 1080p
    // turn on 7 threads at load 11: median 0.55 - 0.70 ms against 0.71 - 0.73 with ordinary
    // stores; on one thread they lost (1.49 ms against 0.92 - 1.01), the lines being its own.
    bool streamsBack;

    bool turn(int first, int end) const {
        // Source columns [w - end, w - first) of a quarter turn counter-clockwise, [first, end) of
        // one clockwise.
        const int column = orientation == 1 ? source.width - end : first;
        const kiv::ConstPlaneView strip = source.region(column, 0, end - first, source.height);
        return drawTurn(strip, turned.region(0, first, turned.width, end - first), orientation, 1);
    }
    void copyBack(int first, int end) const {
        copyRows(back, turned.data[0], static_cast<size_t>(turned.width) * 4, first, end, streamsBack);
    }
};

// 4:2:0 turns through RGBA tile by tile: target rows [first, end) and their chroma rows.
struct Yuv420TurnJob {
    kiv::ConstPlaneView source;
    kiv::PlaneView turned;
    kiv::PlaneView back;
    int orientation;
    // As for the quarter turns of 32-bit pixels: a 1080p NV21 turn on 7 threads at load 10 had
    // its median at 0.62 - 0.66 ms with streaming stores, 0.70 with ordinary ones.
    bool streamsBack;

    bool turn(int first, int end) const {
        turnYuv420RowsThroughRgba(source, turned, orientation, first, end);
        return true;
    }
    // The chroma of every 4:2:0 layout is one block of width bytes per row pair from plane 1 on,
    // in the scratch buffer as in the record: the band's share of it is the same byte range.
    void copyBack(int first, int end) const {
        const size_t rowBytes = static_cast<size_t>(turned.width);
        copyRows(back.data[0], turned.data[0], rowBytes, first, end, streamsBack);
        copyRows(back.data[1], turned.data[1], rowBytes, first / 2, end / 2, streamsBack);
    }
};

}  // namespace

bool turnQuarterBack(const kiv::PlaneView& pixels, uint8_t* scratch, int orientation, int maxThreads) {
    QuarterTurnJob job{pixels, kiv::packedPlanesOf(scratch, pixels.height, pixels.width, pixels.format), pixels.data[0],
                       orientation, false};
    const RowBands bands(job.turned.height, 8, static_cast<size_t>(job.turned.width) * 4, kiv::band_cost::kTranspose,
                         maxThreads);
    job.streamsBack = bands.count > 1;
    TurnThenCopyBack<QuarterTurnJob> batch(job, bands);
    return batch.run();
}

void turnYuv420Back(const kiv::PlaneView& picture, const kiv::PlaneView& turnedBack, uint8_t* scratch,
                    int orientation) {
    Yuv420TurnJob job{picture, kiv::packedPlanesOf(scratch, turnedBack.width, turnedBack.height, picture.format),
                      turnedBack, orientation, false};
    const RowBands bands(job.turned.height, kTurnYuvBandRows, static_cast<size_t>(job.turned.width) * 4, kTurnYuvCost,
                         0);
    job.streamsBack = bands.count > 1;
    TurnThenCopyBack<Yuv420TurnJob> batch(job, bands);
    batch.run();
}

}  // namespace pxcore
}  // namespace kiv
