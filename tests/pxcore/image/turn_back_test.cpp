// Quarter turns of RGBA records in their own buffers, cut into bands that are turned and copied
// back in one batch of the pool: every pixel where the mapping puts it, for any thread count and
// band split, also when every pool thread is busy with another caller's batch and the caller
// turns and copies every band alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PXImage.h"
#include "PXImageOps.h"
#include "kernels/worker_pool.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes numberedPixels(int w, int h) {
    Bytes pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size() / 4; ++i) {
        const uint32_t v = static_cast<uint32_t>(i * 2654435761u);
        std::memcpy(&pixels[i * 4], &v, 4);
    }
    return pixels;
}

// Pixel (x, y) of a w x h source turned counter-clockwise by 90 (or clockwise, for 270), from the
// mapping itself.
Bytes turnedByMapping(const Bytes& src, int w, int h, int angle) {
    Bytes out(src.size());
    const int ow = h, oh = w;
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            const int sx = angle == 90 ? w - 1 - y : y;
            const int sy = angle == 90 ? x : h - 1 - x;
            std::memcpy(&out[(static_cast<size_t>(y) * ow + x) * 4], &src[(static_cast<size_t>(sy) * w + sx) * 4], 4);
        }
    }
    return out;
}

class TurnBack : public ::testing::Test {
protected:
    void SetUp() override { kiv::setHandoverNanosForTesting(0); }
    void TearDown() override {
        kiv::setWorkerCountForTesting(0);
        kiv::setHandoverNanosForTesting(-1);
    }

    // Turns a wrapped copy of a w x h picture and checks its pixels, size and buffer.
    static void expectTurn(int w, int h, int angle) {
        const Bytes original = numberedPixels(w, h);
        Bytes pixels = original;
        PXImage* img = PXImage_createWrap(pixels.data(), w, h, PX_FORMAT_RGBA, static_cast<int>(pixels.size()), 0);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(PXImage_rotate(img, angle), 0);
        EXPECT_EQ(img->data, pixels.data());
        EXPECT_EQ(img->width, h);
        EXPECT_EQ(img->height, w);
        PXImage_destroy(img);
        EXPECT_TRUE(pixels == turnedByMapping(original, w, h, angle));
    }
};

TEST_F(TurnBack, EveryPixelLandsByTheMappingForAnyThreadCount) {
    struct Case {
        int w, h;
    };
    // Band edges off the 8-row strips and the tiles, odd sides, fewer strips than threads, and a
    // frame of several megabytes.
    const Case cases[] = {{1001, 777}, {1920, 1080}, {13, 1500}, {1500, 13}, {9, 9}, {2049, 1023}};
    for (const Case& c : cases) {
        for (int threads : {1, 2, 7, 16}) {
            for (int angle : {90, 270}) {
                SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " by " + std::to_string(angle) + " on " +
                             std::to_string(threads) + " threads");
                kiv::setWorkerCountForTesting(threads);
                expectTurn(c.w, c.h, angle);
            }
        }
    }
}

// Holds every pool thread in tasks that wait for release().
class BusyPool {
public:
    explicit BusyPool(int threads)
        : mThreads(threads), mCaller([this] { kiv::parallelFor(mThreads, hold, this, mThreads); }) {
        while (mHeld.load() < mThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BusyPool() {
        mReleased.store(true);
        mCaller.join();
    }

private:
    static void hold(void* context, int) {
        auto* pool = static_cast<BusyPool*>(context);
        pool->mHeld.fetch_add(1);
        while (!pool->mReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int mThreads;
    std::atomic<int> mHeld{0};
    std::atomic<bool> mReleased{false};
    std::thread mCaller;
};

TEST_F(TurnBack, CallerAloneTurnsAndCopiesEveryBandWhenThePoolIsBusy) {
    kiv::setWorkerCountForTesting(7);
    BusyPool busy(7);
    expectTurn(1920, 1080, 90);
    expectTurn(1080, 1920, 270);
}

// Two callers at once share the pool: each turn's bands wait only for bands of their own batch.
TEST_F(TurnBack, TwoCallersAtOnceEachGetTheirOwnPixels) {
    kiv::setWorkerCountForTesting(7);
    std::thread other([] {
        for (int i = 0; i < 4; ++i) expectTurn(1280, 720, 270);
    });
    for (int i = 0; i < 4; ++i) expectTurn(1920, 1080, 90);
    other.join();
}

}  // namespace
