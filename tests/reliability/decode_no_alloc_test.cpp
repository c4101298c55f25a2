// The libjpeg decoder keeps its decompress objects, scratch and records between calls: the second
// decode of a stream of the same size allocates nothing, on one thread or spread over several,
// and gives the same pixels; what is kept goes at kivcodec_release_caches().
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "failing_alloc.h"
#include "frames.h"
#include "kernels/worker_pool.h"
#include "kivcodec.h"

using namespace android;

namespace {

struct Workers {
    explicit Workers(int count) { kiv::setWorkerCountForTesting(count); }
    ~Workers() { kiv::setWorkerCountForTesting(0); }
};

// The backend encoder's stream of a photograph: a restart marker after every MCU row.
std::vector<std::uint8_t> restartStream(int width, int height) {
    Workers one(1);
    std::vector<std::uint8_t> frame = kivtest::toRawFrame(kivtest::photoPlanes(width, height), RAW_NV21);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 2);
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(frame.size());
    job.width = width;
    job.height = height;
    job.format = RAW_NV21;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 90;
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    const int status = encoder->startEncodeSync(job);
    KivJpegEncoder::release(encoder);
    EXPECT_EQ(status, 0);
    out.resize(status == 0 ? static_cast<std::size_t>(job.jpegSize) : 0);
    return out;
}

// TurboJPEG's own stream of the same photograph: baseline, no restart markers.
std::vector<std::uint8_t> baselineStream(int width, int height) {
    const kivtest::Planes p = kivtest::photoPlanes(width, height);
    return kivtest::turboEncodePlanes(p.y, p.cb, p.cr, width, height, TJSAMP_420, 90);
}

class Decoder {
public:
    Decoder(std::vector<std::uint8_t> stream, int width, int height, int format)
        : mStream(std::move(stream)),
          mOut(static_cast<std::size_t>(width) * height * 2),
          mDecoder(create_KivJpegLibjpegDec(nullptr)),
          mWidth(width),
          mHeight(height),
          mFormat(format) {}
    ~Decoder() { KivJpegDecoder::release(mDecoder); }

    int run() {
        jpeg_decoder job{};
        job.inBuf = mStream.data();
        job.inBufSize = static_cast<int>(mStream.size());
        job.outBuf = mOut.data();
        job.outBufSize = static_cast<int>(mOut.size());
        job.format = static_cast<RAW_FORMAT>(mFormat);
        job.width = mWidth;
        job.height = mHeight;
        return mDecoder->startDecodeSync(job);
    }
    const std::vector<std::uint8_t>& pixels() const { return mOut; }
    void clear() { std::fill(mOut.begin(), mOut.end(), 0); }

private:
    std::vector<std::uint8_t> mStream, mOut;
    KivJpegDecoder* mDecoder;
    int mWidth, mHeight, mFormat;
};

TEST(DecodeAllocations, NoneOnTheSecondCallOfTheSameSize) {
    struct Case {
        const char* stream;
        int width, height, format, threads;
    };
    const Case cases[] = {{"restart", 2048, 1536, RAW_NV21, 4}, {"restart", 2048, 1536, RAW_NV12, 7},
                          {"restart", 1920, 1080, RAW_YUYV, 3}, {"restart", 1280, 720, RAW_NV21, 1},
                          {"baseline", 1280, 720, RAW_NV21, 1}, {"baseline", 1920, 1080, RAW_YVYU, 1}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.stream) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " on " + std::to_string(c.threads);
        std::vector<std::uint8_t> stream = std::string(c.stream) == "restart" ? restartStream(c.width, c.height)
                                                                              : baselineStream(c.width, c.height);
        ASSERT_FALSE(stream.empty()) << name;
        Workers workers(c.threads);
        Decoder decoder(std::move(stream), c.width, c.height, c.format);
        ASSERT_EQ(decoder.run(), 0) << name;  // first use: threads, decoders, records
        const std::vector<std::uint8_t> first = decoder.pixels();
        decoder.clear();
        int status;
        bool refused;
        {
            kivtest::ScopedFailNth failFirst(1);
            status = decoder.run();
            refused = kivtest::FailingAlloc::fired();
        }
        EXPECT_EQ(status, 0) << name;
        EXPECT_FALSE(refused) << "an allocation in the second decode of " << name;
        EXPECT_TRUE(decoder.pixels() == first) << name;
    }
}

TEST(DecodeAllocations, KeptDecodersGoWhenReleased) {
    const std::vector<std::uint8_t> stream = restartStream(2048, 1536);
    Workers workers(4);
    Decoder decoder(stream, 2048, 1536, RAW_NV21);
    ASSERT_EQ(decoder.run(), 0);  // the pool's threads are made on first use, and stay
    kivcodec_release_caches();
    const std::int64_t before = kivtest::FailingAlloc::outstanding();
    ASSERT_EQ(decoder.run(), 0);
    EXPECT_GT(kivtest::FailingAlloc::outstanding(), before) << "nothing kept after a spread decode";
    kivcodec_release_caches();
    EXPECT_EQ(kivtest::FailingAlloc::outstanding(), before);
}

}  // namespace
