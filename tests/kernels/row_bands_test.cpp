// How frames are cut into bands: by the work a band holds (its bytes times the cost of its kernel
// family), never more bands than workers or row units.
#include "kernels/row_bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

struct Workers {
    explicit Workers(int count) { kiv::setWorkerCountForTesting(count); }
    ~Workers() { kiv::setWorkerCountForTesting(0); }
};

// The pool's hand-over delay as the test sets it, whatever the machine is doing.
struct Handover {
    explicit Handover(long long nanos) { kiv::setHandoverNanosForTesting(nanos); }
    ~Handover() { kiv::setHandoverNanosForTesting(-1); }
};

struct BandCase {
    const char* what;
    int rows, unit;
    size_t bytesPerRow;
    kiv::BandCost cost;
    int workers;
    int bands;
};

TEST(RowBands, BandsFollowTheWorkOfTheKernelFamily) {
    using namespace kiv::band_cost;
    const Handover quiet(0);
    const BandCase cases[] = {
        // The fast repack of a 1080p frame is six bands' worth, that of a VGA frame one; the
        // costlier kernels spread the same 1080p frame over every worker, and a VGA conversion
        // over three. A VGA copy, whose least band is longer, stays whole.
        {"repack 640x480", 480, 2, 640 * 3, kRepack, 7, 1},
        {"repack 1080p", 1080, 2, 1920 * 3, kRepack, 7, 6},
        {"turn 1080p", 1080, 8, 1920 * 4, kTranspose, 7, 7},
        {"rgb to yuv 1080p", 1080, 2, 1920 * 4, kRgbToYuv, 7, 7},
        {"rgb to yuv 640x480", 480, 2, 640 * 4, kRgbToYuv, 7, 3},
        {"rgb to yuv 12 MP", 3000, 2, 4000 * 4, kRgbToYuv, 7, 7},
        {"copy 640x480", 480, 1, 640 * 4, kCopy, 7, 1},
        // YUV to RGB keeps a VGA frame whole (three bands of it ran slower than one) and spreads
        // 1080p over every worker.
        {"yuv to rgb 640x480", 480, 2, 640 * 4, kYuvToRgb, 7, 1},
        {"yuv to rgb 1080p", 1080, 2, 1920 * 4, kYuvToRgb, 7, 7},
        // Never more bands than workers, nor than row units.
        {"copy 12 MP, 3 workers", 3000, 1, 16000, kCopy, 3, 3},
        {"tall rows, few units", 16, 8, size_t{1} << 24, kCopy, 7, 2},
        {"one worker", 3000, 2, 16000, kTranspose, 1, 1},
        {"no rows", 0, 1, 1000, kCopy, 7, 0},
    };
    for (const BandCase& c : cases) {
        Workers workers(c.workers);
        EXPECT_EQ(kiv::bandCountFor(c.rows, c.unit, c.bytesPerRow, c.cost), c.bands) << c.what;
    }
}

// While the pool takes long to hand bands over (every core busy), a frame whose work is below
// twice that wait stays on the calling thread; a larger one is cut as finely as its family
// allows, so that the caller runs bands while the others wake.
TEST(RowBands, FramesBelowTwiceThePoolsHandoverStayWhole) {
    using namespace kiv::band_cost;
    const Workers workers(7);
    struct HandoverCase {
        BandCase band;
        long long handover;
    };
    const HandoverCase cases[] = {
        {{"rgb to yuv 640x480 (65 us), 40 us hand-over", 480, 2, 640 * 4, kRgbToYuv, 7, 1}, 40000},
        {{"rgb to yuv 640x480 (65 us), 30 us hand-over", 480, 2, 640 * 4, kRgbToYuv, 7, 3}, 30000},
        {{"rgb to yuv 1080p (440 us), 200 us hand-over", 1080, 2, 1920 * 4, kRgbToYuv, 7, 7}, 200000},
        {{"rgb to yuv 1080p (440 us), 300 us hand-over", 1080, 2, 1920 * 4, kRgbToYuv, 7, 1}, 300000},
    };
    for (const HandoverCase& c : cases) {
        const Handover handover(c.handover);
        EXPECT_EQ(kiv::bandCountFor(c.band.rows, c.band.unit, c.band.bytesPerRow, c.band.cost), c.band.bands)
            << c.band.what;
    }
}

// Batches that go to the pool feed the estimate the bands follow; the batch that makes the
// pool's threads does not (their start is no hand-over).
TEST(RowBands, ThePoolMeasuresItsHandover) {
    const Workers workers(4);
    auto slow = [](int) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    kiv::parallelFor(4, slow, 4);  // makes the threads, if no test before did
    kiv::parallelFor(4, slow, 4);
    EXPECT_GT(kiv::handoverNanos(), 0);
}

TEST(RowBands, EveryRowIsVisitedOnceInUnitAlignedBands) {
    Workers workers(5);
    for (int rows : {1, 7, 30, 31, 1001}) {
        std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
        std::atomic<bool> misaligned{false};
        auto body = [&](int first, int end) {
            if (first % 2 != 0) misaligned = true;
            for (int y = first; y < end; ++y) seen[static_cast<size_t>(y)].fetch_add(1);
        };
        kiv::forEachBand(rows, 2, size_t{1} << 24, kiv::band_cost::kCopy, body);
        EXPECT_FALSE(misaligned) << rows;
        for (int y = 0; y < rows; ++y) EXPECT_EQ(seen[static_cast<size_t>(y)].load(), 1) << rows << " row " << y;
    }
}

}  // namespace
