// The spread encode keeps its workers' compressors and output areas between calls: the second
// encode of a frame of the same size allocates nothing, on any number of threads, and gives the
// same stream; the kept areas go at kivcodec_release_caches() and after a few idle seconds. The
// codec interface's spread encode takes the same kept compressors and areas.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "failing_alloc.h"
#include "frames.h"
#include "kernels/worker_pool.h"
#include "PXImage.h"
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
            kivtest::ScopedFailNth failFirst(1, true);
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

struct InterfaceEncode {
    std::vector<std::uint8_t> stream;
    bool refused = false;
};

// An NV21 frame through kivcodec_encode with a restart marker every MCU row; when `refuseAt` is
// nonzero, that allocation of the call is refused.
InterfaceEncode kivcodecEncode(std::vector<std::uint8_t>& nv21, int width, int height, int threads, int refuseAt = 0) {
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_NV21;
    planes.width = width;
    planes.height = height;
    planes.stride[0] = planes.stride[1] = width;
    planes.data[0] = nv21.data();
    planes.data[1] = nv21.data() + static_cast<std::size_t>(width) * height;
    kivcodec_encode_options options;
    kivcodec_encode_options_init(&options);
    options.quality = 90;
    options.restart_rows = 1;
    options.threads = threads;
    kivcodec_context* ctx = kivcodec_create();
    void* jpeg = nullptr;
    std::size_t size = 0;
    InterfaceEncode result;
    int status;
    {
        kivtest::ScopedFailNth refusal(static_cast<std::uint64_t>(refuseAt));
        status = kivcodec_encode(ctx, &planes, &options, &jpeg, &size);
        result.refused = kivtest::FailingAlloc::fired();
    }
    EXPECT_EQ(status, KIVCODEC_OK) << kivcodec_last_error(ctx);
    result.stream.assign(static_cast<std::uint8_t*>(jpeg), static_cast<std::uint8_t*>(jpeg) + size);
    kivcodec_free(jpeg);
    kivcodec_destroy(ctx);
    return result;
}

TEST(EncodeAllocations, TheCodecInterfaceTakesTheSameKeptCompressors) {
    const int width = 2048, height = 1536;
    const int chunks = height / 16 / 4;  // four MCU rows each
    Workers workers(4);
    std::vector<std::uint8_t> nv21 = kivtest::toRawFrame(kivtest::photoPlanes(width, height), RAW_NV21);
    const std::vector<std::uint8_t> oneThread = kivcodecEncode(nv21, width, height, 1).stream;
    Encoder encoder(width, height, RAW_NV21);
    ASSERT_EQ(encoder.run(), 0);
    const std::vector<std::uint8_t> backendStream = encoder.stream();
    kivcodec_release_caches();
    const std::int64_t before = kivtest::FailingAlloc::outstanding();
    ASSERT_EQ(encoder.run(), 0);
    // Spread over the backend's kept compressors and area: nothing made per chunk (the call's
    // own output, context and row scratch are all it allocates), and the same bytes.
    {
        const InterfaceEncode spread = kivcodecEncode(nv21, width, height, 0, chunks);
        EXPECT_FALSE(spread.refused) << "as many allocations as chunks in a spread encode";
        EXPECT_TRUE(spread.stream == oneThread);
    }
    // And the backend's stream from compressors the codec interface used last.
    ASSERT_EQ(encoder.run(), 0);
    EXPECT_TRUE(encoder.stream() == backendStream);
    kivcodec_release_caches();
    EXPECT_EQ(kivtest::FailingAlloc::outstanding(), before);
}

}  // namespace
