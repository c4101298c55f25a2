// The decode option `threads` caps the threads a baseline stream without restart markers is
// decoded on in bands, for every output the bands serve, and the bytes stay one thread's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"
#include "PXImage.h"
#include "kivcodec.h"
#include "libjpeg_streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct CallRun {
    int status = -1;
    Bytes pixels;
    unsigned long inBands = 0;  // decodes done in bands during the call
    int bandThreads = 0;        // threads that decoded bands, when it went to bands
};

CallRun decode(const Bytes& jpeg, std::uint32_t format, int threads) {
    CallRun run;
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.format = format;
    options.threads = threads;
    kivcodec_planes image{};
    const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
    run.status = kivcodec_decode(ctx, jpeg.data(), jpeg.size(), &options, &image);
    run.inBands = kiv::libjpeg::resyncedDecodesForTesting() - before;
    run.bandThreads = kiv::libjpeg::lastBandThreadsForTesting();
    if (run.status == KIVCODEC_OK) {
        // Both tested layouts are one block of planes back to back: luma then chroma of the
        // same width for NV12, three bytes a pixel for RGB.
        const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        const std::size_t bytes = format == PX_FORMAT_NV12 ? pixels * 3 / 2 : pixels * 3;
        run.pixels.assign(image.data[0], image.data[0] + bytes);
        kivcodec_free(image.data[0]);
    }
    kivcodec_destroy(ctx);
    return run;
}

class KivcodecThreadCap : public testing::Test {
protected:
    void SetUp() override {
        kiv::setWorkerCountForTesting(7);
        kiv::libjpeg::setParallelMinimumPixelsForTesting(0);
        kiv::libjpeg::setFewestRangeBitsForTesting(256);
        // Threads that come late on a loaded machine must not send the decode back to one thread.
        kiv::jpegscan::setStopWhenAloneForTesting(false);
        kiv::setHandoverNanosForTesting(0);
    }
    void TearDown() override {
        kiv::setHandoverNanosForTesting(-1);
        kiv::jpegscan::setStopWhenAloneForTesting(true);
        kiv::libjpeg::setFewestRangeBitsForTesting(0);
        kiv::libjpeg::setParallelMinimumPixelsForTesting(-1);
        kiv::setWorkerCountForTesting(0);
    }
};

TEST_F(KivcodecThreadCap, BandsTakeNoMoreThreadsThanTheCallAllows) {
    const Bytes jpeg = kivtest::libjpegEncode(kivtest::JpegEncoding{"4:2:0", 1024, 768});
    for (std::uint32_t format : {PX_FORMAT_RGB8, PX_FORMAT_NV12}) {
        const CallRun one = decode(jpeg, format, 1);
        ASSERT_EQ(KIVCODEC_OK, one.status);
        EXPECT_EQ(0u, one.inBands) << format;
        for (int threads : {2, 3, 0}) {
            const CallRun many = decode(jpeg, format, threads);
            ASSERT_EQ(KIVCODEC_OK, many.status) << format << " on " << threads;
            EXPECT_EQ(1u, many.inBands) << format << " on " << threads;
            EXPECT_GE(many.bandThreads, 1) << format << " on " << threads;
            EXPECT_LE(many.bandThreads, threads ? threads : 7) << format << " on " << threads;
            EXPECT_TRUE(many.pixels == one.pixels) << format << " on " << threads;
        }
    }
}

}  // namespace
