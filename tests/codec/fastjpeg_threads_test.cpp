// The one-call functions keep no state of their own: several threads encoding and decoding at
// once through the shared libjpeg instances each get their own correct result.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "PXImage.h"
#include "android_log_capture.h"
#include "fastjpeg.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"

using namespace kivtest;

namespace {

// Runs six threads that each encode and decode their own image eight times and compares the
// results with references prepared beforehand. The main thread fills the frames, streams and
// reference planes before any thread starts, and the threads only read them. Mismatches go into
// one atomic counter, which is checked after the join together with the holder counts of the
// shared libjpeg codecs, both of which must be back at 0.
TEST(FastJpegThreads, ConcurrentCallsEachGetTheirOwnImage) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    AndroidLogCapture quiet;
    std::vector<Nv21Frame> frames;
    std::vector<Bytes> jpegs;
    std::vector<Planes> oracles(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // A different size per thread, so that a result handed to the wrong thread shows.
        const int width = 64 + 16 * t, height = 48 + 8 * t;
        frames.push_back(syntheticNv21(width, height));
        jpegs.push_back(turboJpeg(width, height, TJSAMP_420));
        // A fatal assertion leaves the test at once, which is harmless here because no thread is
        // running yet; destroying an unjoined thread would end the process.
        ASSERT_TRUE(turboDecodePlanes(jpegs[t].data(), jpegs[t].size(), oracles[t]));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const int width = oracles[t].width, height = oracles[t].height;
            for (int round = 0; round < kRounds; ++round) {
                int outSize = 0;
                void* jpeg = fastJpegEncodeNV21(&outSize, frames[t].data.data(),
                                                static_cast<int>(frames[t].data.size()), width, height, 90);
                Planes planes;
                // JPEG is lossy, so the encoded luma only has to come within 35 dB of the source.
                if (!jpeg || !turboDecodePlanes(static_cast<unsigned char*>(jpeg), outSize, planes) ||
                    planes.width != width || planes.height != height || psnr(frames[t].y, planes.y) < 35)
                    ++failures;
                std::free(jpeg);

                int w = 0, h = 0;
                auto* nv21 = static_cast<unsigned char*>(
                    fastJpegDecode(jpegs[t].data(), static_cast<int>(jpegs[t].size()), &w, &h, PX_FORMAT_NV21));
                // NV21 starts with the full luma plane, so the first width * height bytes must
                // equal the reference exactly.
                if (!nv21 || w != width || h != height || !std::equal(oracles[t].y.begin(), oracles[t].y.end(), nv21))
                    ++failures;
                std::free(nv21);
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, android::KivJpegLibjpegEnc::sharedHolders());
    EXPECT_EQ(0, android::KivJpegLibjpegDec::sharedHolders());
}

}  // namespace
