// Every main operation of the library run with its 1st, 2nd, 3rd, ... allocation refused (inside
// the library, libjpeg, libpng or the C library alike) until it runs through: each refusal must
// give the documented failure code or null, leave nothing allocated and leave the shared libjpeg
// instances with the holders they had.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "KivJpegSkia.h"
#include "PXImage.h"
#include "fastjpeg.h"
#include "alloc_sweep.h"
#include "quiet_logs.h"
#include "test_files.h"

namespace {

using android::jpeg_decoder;
using android::jpeg_encoder;
using kivtest::Outcome;
using kivtest::sweepAllocations;

long sharedHolders() {
    return android::KivJpegLibjpegEnc::sharedHolders() * 1000L + android::KivJpegLibjpegDec::sharedHolders();
}

// A smooth test frame: every sample a function of its position.
std::vector<unsigned char> gradientFrame(int width, int height, size_t bytes) {
    std::vector<unsigned char> frame(bytes);
    for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<unsigned char>((i % width) * 3 + (i / width) * 5);
    (void)height;
    return frame;
}

class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override { kivtest::setSharedStateProbe(sharedHolders); }
    void TearDown() override {
        kivtest::setSharedStateProbe(nullptr);
        const auto& totals = kivtest::sweepTotals();
        RecordProperty("refusals_injected", static_cast<int>(totals.injected));
        std::printf("allocation sweeps: %llu operations, %llu refusals injected, %llu mishandled\n",
                    static_cast<unsigned long long>(totals.operations),
                    static_cast<unsigned long long>(totals.injected),
                    static_cast<unsigned long long>(totals.mishandled));
    }
    kivtest::QuietLogs quiet;
};

// Encodes a 96 x 64 frame in `format` through the shared libjpeg encoder.
Outcome libjpegEncode(android::RAW_FORMAT format, bool async) {
    const int width = 96, height = 64;
    const size_t bytes = (format == android::RAW_NV21 || format == android::RAW_NV12) ? width * height * 3 / 2
                                                                                   : width * height * 2;
    std::vector<unsigned char> frame = gradientFrame(width, height, bytes);
    std::vector<unsigned char> out(64 * 1024);
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(bytes);
    job.width = width;
    job.height = height;
    job.format = format;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 90;

    struct Completion : android::KivJpegListener {
        void onEncoderEvent(int kind, int value) override {
            if (kind == 1) {
                status = value;
                done = true;
            }
        }
        volatile bool done = false;
        int status = -1;
    } completion;

    android::KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
    if (!encoder) return Outcome::Broken;  // the factory allocates nothing once the instance exists
    int status;
    if (async) {
        job.listener = &completion;
        if (encoder->startEncodeAsync(job) != 0) {
            android::KivJpegEncoder::release(encoder);
            return Outcome::FailedCleanly;
        }
        for (int waited = 0; !completion.done && waited < 10000; ++waited) usleep(1000);
        if (!completion.done) return Outcome::Broken;
        status = completion.status;
    } else {
        status = encoder->startEncodeSync(job);
    }
    android::KivJpegEncoder::release(encoder);
    if (status == 1 || status == 6) return Outcome::FailedCleanly;
    if (status != 0) return Outcome::Broken;
    const bool wellFormed = job.jpegSize > 4 && out[0] == 0xFF && out[1] == 0xD8 &&
                            out[job.jpegSize - 2] == 0xFF && out[job.jpegSize - 1] == 0xD9;
    return wellFormed ? Outcome::Succeeded : Outcome::Broken;
}

Outcome libjpegDecode(const std::vector<unsigned char>& jpeg, android::RAW_FORMAT format, int width, int height) {
    std::vector<unsigned char> out(static_cast<size_t>(width) * height * 2 + width * 2);
    jpeg_decoder job{};
    job.inBuf = const_cast<unsigned char*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = format;
    job.width = width;
    job.height = height;
    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    if (!decoder) return Outcome::Broken;
    const int status = decoder->startDecodeSync(job);
    android::KivJpegDecoder::release(decoder);
    if (status == 1 || status == 6) return Outcome::FailedCleanly;
    if (status != 0) return Outcome::Broken;
    return job.width == width && job.height == height ? Outcome::Succeeded : Outcome::Broken;
}

TEST_F(AllocFailure, LibjpegEncoderEveryInputFormat) {
    for (auto format : {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_UYVY}) {
        EXPECT_GT(sweepAllocations("libjpeg encode " + std::to_string(format),
                                   [format] { return libjpegEncode(format, false); }),
                  0u);
    }
}

TEST_F(AllocFailure, LibjpegEncoderAsynchronous) {
    EXPECT_GT(sweepAllocations("libjpeg encode async", [] { return libjpegEncode(android::RAW_NV21, true); }), 0u);
}

TEST_F(AllocFailure, LibjpegDecoderEveryOutputFormat) {
    KIV_REQUIRE_TESTDATA();
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-size-32x32.jpg"));
    ASSERT_FALSE(jpeg.empty());
    for (auto format : {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_YVYU}) {
        EXPECT_GT(sweepAllocations("libjpeg decode " + std::to_string(format),
                                   [&jpeg, format] { return libjpegDecode(jpeg, format, 32, 32); }),
                  0u);
    }
}

TEST_F(AllocFailure, LibjpegDecoderProgressiveStream) {
    KIV_REQUIRE_TESTDATA();
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-progressive.jpg"));
    ASSERT_FALSE(jpeg.empty());
    EXPECT_GT(sweepAllocations("libjpeg decode progressive",
                               [&jpeg] { return libjpegDecode(jpeg, android::RAW_NV21, 32, 32); }),
              0u);
}

TEST_F(AllocFailure, ImageRecordBuffers) {
    sweepAllocations("PXImage_createNew", [] {
        PXImage* img = PXImage_createNew(64, 48, PX_FORMAT_NV21);
        if (!img) return Outcome::FailedCleanly;
        const bool ok = img->data && PXImage_size(img) == 64 * 48 * 3 / 2;
        PXImage_destroy(img);
        return ok ? Outcome::Succeeded : Outcome::Broken;
    });
    sweepAllocations("PXImage_allocate", [] {
        PXImage* img = PXImage_createEmpty(33, 17, PX_FORMAT_RGB8);
        const int got = PXImage_allocate(img);
        const bool owned = img->data != nullptr;
        PXImage_destroy(img);
        if (got == -5) return owned ? Outcome::Broken : Outcome::FailedCleanly;
        return got == 33 * 17 * 3 && owned ? Outcome::Succeeded : Outcome::Broken;
    });
    sweepAllocations("PXImage_clone", [] {
        PXImage* src = PXImage_createNew(16, 16, PX_FORMAT_BGRA);
        if (!src) return Outcome::FailedCleanly;
        std::memset(src->data, 0x5A, 16 * 16 * 4);
        PXImage* copy = PXImage_clone(src);
        Outcome outcome = Outcome::FailedCleanly;
        if (copy) outcome = std::memcmp(copy->data, src->data, 16 * 16 * 4) == 0 ? Outcome::Succeeded : Outcome::Broken;
        PXImage_destroy(copy);
        PXImage_destroy(src);
        return outcome;
    });
}

TEST_F(AllocFailure, SkiaEncoder) {
    const int width = 40, height = 24;
    std::vector<unsigned char> frame = gradientFrame(width, height, width * height * 4);
    sweepAllocations("Skia encode", [&frame] {
        std::vector<unsigned char> out(32 * 1024);
        jpeg_encoder job{};
        job.inBuf = frame.data();
        job.inBufSize = static_cast<int>(frame.size());
        job.width = width;
        job.height = height;
        job.format = android::RAW_ARGB8888;
        job.outBuf = out.data();
        job.outBufSize = static_cast<int>(out.size());
        job.quality = 80;
        android::KivJpegEncoder* encoder = android::create_KivJpegSkia(&job);
        if (!encoder) return Outcome::FailedCleanly;
        const int status = encoder->startEncodeSync(job);
        android::KivJpegEncoder::release(encoder);
        if (status != 0) return Outcome::FailedCleanly;
        return job.jpegSize > 4 && out[0] == 0xFF && out[1] == 0xD8 ? Outcome::Succeeded : Outcome::Broken;
    });
}

TEST_F(AllocFailure, OneCallEncode) {
    const int width = 64, height = 32;
    std::vector<unsigned char> nv21 = gradientFrame(width, height, width * height * 3 / 2);
    sweepAllocations("fastJpegEncodeNV21", [&nv21] {
        int size = -1;
        void* jpeg = fastJpegEncodeNV21(&size, nv21.data(), static_cast<int>(nv21.size()), width, height, 90);
        if (!jpeg) return Outcome::FailedCleanly;
        const bool ok = size > 4 && static_cast<unsigned char*>(jpeg)[0] == 0xFF;
        std::free(jpeg);
        return ok ? Outcome::Succeeded : Outcome::Broken;
    });
}

TEST_F(AllocFailure, OneCallDecodeEveryCodecFormat) {
    KIV_REQUIRE_TESTDATA();
    const auto jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-size-32x32.jpg"));
    ASSERT_FALSE(jpeg.empty());
    for (unsigned fourcc : {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YUYV, PX_FORMAT_YVYU}) {
        sweepAllocations("fastJpegDecode " + std::to_string(fourcc), [&jpeg, fourcc] {
            int width = 0, height = 0;
            void* pixels = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, fourcc);
            if (!pixels) return Outcome::FailedCleanly;
            std::free(pixels);
            return width == 32 && height == 32 ? Outcome::Succeeded : Outcome::Broken;
        });
    }
}

}  // namespace
