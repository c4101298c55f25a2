// Turns of RGBA and 4:2:0 records in their own buffers, cut into bands that are turned and copied
// back in one batch of the pool: every pixel where the mapping (or the way through RGBA) puts it,
// for any thread count and band split, also when every pool thread is busy with another caller's
// batch and the caller turns and copies every band alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "pxcore/src/px_image/px_turn_buffer.h"
#include "sanitizers.h"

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

// A 4:2:0 picture the long way: into an RGBA record, turned there, and back into the format, into
// a buffer of the same size whose chroma lies `chromaAt` bytes in (0: after the luma).
Bytes threePassTurn(const Bytes& picture, uint32_t format, int w, int h, int angle, uint32_t chromaAt) {
    PXImage* src = PXImage_createWrap(const_cast<uint8_t*>(picture.data()), w, h, format,
                                      static_cast<int>(picture.size()), chromaAt);
    PXImage* rgba = PXImage_createNew(w, h, PX_FORMAT_RGBA);
    EXPECT_EQ(PXImage_convert(src, rgba), 0);
    EXPECT_EQ(PXImage_rotate(rgba, angle), 0);
    Bytes out(picture);
    PXImage* dst = PXImage_createWrap(out.data(), rgba->width, rgba->height, format, static_cast<int>(out.size()),
                                      chromaAt);
    EXPECT_EQ(PXImage_convert(rgba, dst), 0);
    for (PXImage* p : {src, rgba, dst}) PXImage_destroy(p);
    return out;
}

TEST_F(TurnBack, Yuv420PicturesGiveTheBytesOfTheThreePassesForAnyThreadCount) {
    struct Case {
        uint32_t format;
        int w, h;
        uint32_t chromaAt;
    };
    // Bands of a few row pairs, tiles cut at band edges, chroma apart from the luma.
    const Case cases[] = {{PX_FORMAT_NV21, 1920, 1080, 0},
                          {PX_FORMAT_NV12, 642, 1202, 0},
                          {PX_FORMAT_NV21, 1000, 600, 1000 * 600 + 4096},
                          {PX_FORMAT_YV12, 802, 514, 0},
                          // Small and thin pictures: one tile, or bands of a single row pair.
                          {PX_FORMAT_NV21, 2, 2, 0},
                          {PX_FORMAT_NV12, 2, 66, 0},
                          {PX_FORMAT_YV12, 66, 2, 0},
                          {PX_FORMAT_NV21, 34, 34, 4096},
                          {PX_FORMAT_YV12, 2, 4000, 0},
                          {PX_FORMAT_NV12, 4000, 2, 0},
                          {PX_FORMAT_YV12, 1602, 1202, 1602 * 1202 + 64}};
    for (const Case& c : cases) {
        const size_t luma = static_cast<size_t>(c.w) * c.h;
        Bytes picture((c.chromaAt != 0 ? c.chromaAt : luma) + luma / 2);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 37 + (i >> 9) * 11);
        for (int angle : {90, 180, 270}) {
            const Bytes want = threePassTurn(picture, c.format, c.w, c.h, angle, c.chromaAt);
            for (int threads : {1, 7, 16}) {
                SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " by " + std::to_string(angle) + " on " +
                             std::to_string(threads) + " threads");
                kiv::setWorkerCountForTesting(threads);
                Bytes own(picture);
                PXImage* img = PXImage_createWrap(own.data(), c.w, c.h, c.format, static_cast<int>(own.size()),
                                                  c.chromaAt);
                ASSERT_EQ(PXImage_rotate(img, angle), 0);
                EXPECT_EQ(img->data, own.data());
                EXPECT_EQ(img->width, angle == 180 ? c.w : c.h);
                PXImage_destroy(img);
                EXPECT_TRUE(own == want);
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
    // And a 4:2:0 picture, whose bands go through RGBA tile by tile.
    const Bytes original = numberedPixels(1280, 720);
    Bytes picture(original.begin(), original.begin() + 1280 * 720 * 3 / 2);
    const Bytes want = threePassTurn(picture, PX_FORMAT_NV21, 1280, 720, 90, 0);
    PXImage* img = PXImage_createWrap(picture.data(), 1280, 720, PX_FORMAT_NV21, static_cast<int>(picture.size()), 0);
    ASSERT_EQ(PXImage_rotate(img, 90), 0);
    PXImage_destroy(img);
    EXPECT_TRUE(picture == want);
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

namespace {

// Turns called from inside bands of another batch (a listener or callback running on a pool
// thread): the inner batch runs inline, and its bands must neither wait for threads that cannot
// come nor copy back before every band is turned.
TEST_F(TurnBack, TurnsFromInsidePoolTasksRunInlineAndLandByTheMapping) {
    kiv::setWorkerCountForTesting(7);
    constexpr int kCallers = 6;
    std::atomic<int> wrong{0};
    auto task = [&wrong](int index) {
        const int w = index % 2 == 0 ? 1920 : 1001, h = index % 2 == 0 ? 1080 : 777;
        const int angle = index % 3 == 0 ? 270 : 90;
        const Bytes original = numberedPixels(w, h);
        Bytes pixels = original;
        PXImage* img = PXImage_createWrap(pixels.data(), w, h, PX_FORMAT_RGBA, static_cast<int>(pixels.size()), 0);
        if (img == nullptr || PXImage_rotate(img, angle) != 0 || img->width != h ||
            pixels != turnedByMapping(original, w, h, angle))
            wrong.fetch_add(1);
        PXImage_destroy(img);
    };
    kiv::parallelFor(kCallers, task, kCallers);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TurnBack, Yuv420TurnInsidePoolTaskMatchesTheThreePasses) {
    kiv::setWorkerCountForTesting(7);
    const int w = 1280, h = 720;
    Bytes picture(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 37 + (i >> 9) * 11);
    const Bytes want = threePassTurn(picture, PX_FORMAT_NV12, w, h, 270, 0);
    std::atomic<int> wrong{0};
    auto task = [&](int) {
        Bytes own(picture);
        PXImage* img = PXImage_createWrap(own.data(), w, h, PX_FORMAT_NV12, static_cast<int>(own.size()), 0);
        if (img == nullptr || PXImage_rotate(img, 270) != 0 || own != want) wrong.fetch_add(1);
        PXImage_destroy(img);
    };
    kiv::parallelFor(3, task, 3);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TurnBack, ThinAndTinyPicturesLandByTheMapping) {
    struct Case {
        int w, h;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {1, 3000}, {3000, 1}, {1, 600000}, {600000, 1}, {2, 1200000}};
    for (const Case& c : cases) {
        for (int threads : {1, 7}) {
            for (int angle : {90, 270}) {
                SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " by " + std::to_string(angle) + " on " +
                             std::to_string(threads) + " threads");
                kiv::setWorkerCountForTesting(threads);
                expectTurn(c.w, c.h, angle);
            }
        }
    }
}


}  // namespace

namespace {

// A child forked while another thread is taking or handing back the kept turn buffer has no
// thread to let go of its lock: its own large turns must still run.
TEST_F(TurnBack, AForkedChildTurnsLargeFramesWhateverTheOtherThreadsWereDoing) {
    if (kivtest::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child";
    constexpr size_t kKeptSize = size_t{8} << 20;
    std::atomic<bool> stop{false};
    std::thread other([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            uint8_t* buffer = kiv::pxcore::takeTurnBuffer(kKeptSize);
            kiv::pxcore::returnTurnBuffer(buffer, kKeptSize);
        }
    });
    int hung = 0, wrong = 0;
    for (int round = 0; round < 20 && hung == 0; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);                     // a child that waits for a lock held by a lost thread ends here
            const int w = 1448, h = 1448;  // 8 MB of RGBA: a turn that takes the kept buffer
            const Bytes original = numberedPixels(w, h);
            Bytes pixels = original;
            PXImage* img = PXImage_createWrap(pixels.data(), w, h, PX_FORMAT_RGBA, static_cast<int>(pixels.size()), 0);
            const bool turned = img != nullptr && PXImage_rotate(img, 90) == 0;
            _exit(turned && pixels == turnedByMapping(original, w, h, 90) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status))
            ++hung;
        else if (WEXITSTATUS(status) != 0)
            ++wrong;
    }
    stop = true;
    other.join();
    EXPECT_EQ(hung, 0) << "a forked child waited for the kept turn buffer's lock";
    EXPECT_EQ(wrong, 0);
}

}  // namespace
