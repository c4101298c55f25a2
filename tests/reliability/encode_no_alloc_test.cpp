// The spread encode keeps its workers' compressors and output areas between calls: the second
// encode of a frame of the same size allocates nothing, on any number of threads, and gives the
// same stream; the kept areas go at kivcodec_release_caches() and after a few idle seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "failing_alloc.h"
#include "frames.h"
#include "kernels/worker_pool.h"
#include "kivcodec.h"

using namespace android;

namespace {

struct Encoded {
    int status = -1;
    std::vector<std::uint8_t> stream;
};

class Encoder {
public:
    Encoder(int width, int height, int format)
        : mFrame(kivtest::toRawFrame(kivtest::photoPlanes(width, height), format)),
          mOut(static_cast<std::size_t>(width) * height * 2),
          mEncoder(create_KivJpegLibjpegEnc(nullptr)) {
        mJob.inBuf = mFrame.data();
        mJob.inBufSize = static_cast<int>(mFrame.size());
        mJob.width = width;
        mJob.height = height;
        mJob.format = static_cast<RAW_FORMAT>(format);
        mJob.outBuf = mOut.data();
        mJob.outBufSize = static_cast<int>(mOut.size());
        mJob.quality = 90;
    }
    ~Encoder() { KivJpegEncoder::release(mEncoder); }

    // Runs one encode; the stream is copied out by the caller once nothing is refused any more.
    int run() {
        mJob.jpegSize = 0;
        return mEncoder->startEncodeSync(mJob);
    }
    std::vector<std::uint8_t> stream() const { return {mOut.begin(), mOut.begin() + mJob.jpegSize}; }

private:
    std::vector<std::uint8_t> mFrame, mOut;
    jpeg_encoder mJob{};
    KivJpegEncoder* mEncoder;
};

struct Workers {
    explicit Workers(int count) { kiv::setWorkerCountForTesting(count); }
    ~Workers() { kiv::setWorkerCountForTesting(0); }
};

TEST(EncodeAllocations, NoneOnTheSecondCallOfTheSameSize) {
    struct Case {
        int width, height, format, threads;
    };
    const Case cases[] = {{2048, 1536, RAW_NV21, 4},
                          {2048, 1536, RAW_NV21, 7},
                          {1922, 1082, RAW_YUYV, 3},
                          {1280, 720, RAW_NV12, 2}};
    for (const Case& c : cases) {
        Workers workers(c.threads);
        Encoder encoder(c.width, c.height, c.format);
        ASSERT_EQ(encoder.run(), 0);  // first use: threads, compressors, output areas
        const std::vector<std::uint8_t> first = encoder.stream();
        int status;
        bool refused;
        {
            kivtest::ScopedFailNth failFirst(1);
            status = encoder.run();
            refused = kivtest::FailingAlloc::fired();
        }
        EXPECT_EQ(status, 0) << c.width << "x" << c.height << " on " << c.threads;
        EXPECT_FALSE(refused) << "an allocation in the second encode of " << c.width << "x" << c.height << " on "
                              << c.threads << " threads";
        EXPECT_TRUE(encoder.stream() == first) << c.width << "x" << c.height << " on " << c.threads;
    }
}

TEST(EncodeAllocations, KeptAreasGoWhenReleasedAndWhenIdle) {
    Workers workers(4);
    Encoder encoder(2048, 1536, RAW_NV21);
    ASSERT_EQ(encoder.run(), 0);  // the pool's threads are made on first use, and stay
    kivcodec_release_caches();
    const std::int64_t before = kivtest::FailingAlloc::outstanding();
    ASSERT_EQ(encoder.run(), 0);
    EXPECT_GT(kivtest::FailingAlloc::outstanding(), before) << "nothing kept after a spread encode";
    kivcodec_release_caches();
    EXPECT_EQ(kivtest::FailingAlloc::outstanding(), before);

    // Out of use, the pool's first thread frees them after a few seconds.
    ASSERT_EQ(encoder.run(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (kivtest::FailingAlloc::outstanding() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(kivtest::FailingAlloc::outstanding(), before) << "kept areas outlived their idle life";
}

}  // namespace
