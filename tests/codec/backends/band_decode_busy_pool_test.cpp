// A large stream, without restart markers or with them, whose caller finds every pool thread busy
// with another caller's batch: the caller stops walking once it sees it is alone and decodes the stream on its
// own thread, with the pixels of one thread and no band decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "kernels/worker_pool.h"
#include "libjpeg_streams.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageDecoder.h"
#include "synthetic.h"
#include "turbo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kThreads = 7;

// Holds every pool thread (and one thread of its own) in tasks that wait for release().
class BusyPool {
public:
    BusyPool() : mCaller([this] { kiv::parallelFor(kThreads, hold, this, kThreads); }) {
        while (mHeld.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BusyPool() {
        mReleased.store(true);
        mCaller.join();
    }
    bool allHeld() const { return mHeld.load() == kThreads; }

private:
    static void hold(void* context, int) {
        auto* pool = static_cast<BusyPool*>(context);
        pool->mHeld.fetch_add(1);
        while (!pool->mReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<int> mHeld{0};
    std::atomic<bool> mReleased{false};
    std::thread mCaller;
};

Bytes layerDecode(const Bytes& jpeg) {
    kiv::skia::SkBitmap bitmap;
    if (!kiv::skia::SkImageDecoder::DecodeMemory(jpeg.data(), jpeg.size(), &bitmap)) return {};
    const auto* p = static_cast<const std::uint8_t*>(bitmap.getPixels());
    return Bytes(p, p + bitmap.getSize());
}

void expectCallerAloneDecodesOnItsThread(const Bytes& jpeg) {
    const kivtest::RgbaImage turbo = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
    ASSERT_EQ(turbo.width, 3000);
    kiv::setWorkerCountForTesting(kThreads);
    // However late the pool's threads came before, the walks start: it is the caller walking
    // alone that must give them up.
    kiv::setHandoverNanosForTesting(0);
    // Free threads: the stream is one the bands take.
    const unsigned long freeBefore = kiv::libjpeg::resyncedDecodesForTesting();
    kiv::jpegscan::setStopWhenAloneForTesting(false);
    EXPECT_TRUE(layerDecode(jpeg) == turbo.pixels);
    kiv::jpegscan::setStopWhenAloneForTesting(true);
    EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), freeBefore + 1);

    const unsigned long bandsBefore = kiv::libjpeg::resyncedDecodesForTesting();
    const unsigned long aloneBefore = kiv::jpegscan::walksLeftAloneForTesting();
    Bytes busy;
    {
        BusyPool pool;
        ASSERT_TRUE(pool.allHeld());
        busy = layerDecode(jpeg);
    }
    kiv::setWorkerCountForTesting(0);
    kiv::setHandoverNanosForTesting(-1);
    EXPECT_TRUE(busy == turbo.pixels);
    EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), bandsBefore) << "decoded in bands by the caller alone";
    EXPECT_EQ(kiv::jpegscan::walksLeftAloneForTesting(), aloneBefore + 1);
}

TEST(BandDecodeBusyPool, CallerAloneDecodesOnItsThreadWithTheSamePixels) {
    expectCallerAloneDecodesOnItsThread(kivtest::turboEncodeRgba(kivtest::syntheticRgba(3000, 2000), 3000, 2000, 90));
}

// The restart intervals are walked on the pool too, and given up the same way.
TEST(BandDecodeBusyPool, CallerAloneGivesUpTheRestartWalksToo) {
    kivtest::JpegEncoding e{"restart every 7 MCUs", 3000, 2000};
    e.restartMcus = 7;
    expectCallerAloneDecodesOnItsThread(kivtest::libjpegEncode(e));
}

}  // namespace
