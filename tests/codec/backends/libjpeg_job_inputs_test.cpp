// The libjpeg backends given jobs a careless caller makes: missing or short input on every entry
// point, and set-ups repeated on the shared instances without a job in between.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "frames.h"
#include "test_files.h"

using namespace android;
using kivtest::AndroidLogCapture;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 32;

std::vector<std::uint8_t> photoJpeg() { return kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg")); }

jpeg_decoder decodeJob(const std::uint8_t* data, int size, std::vector<std::uint8_t>& out) {
    jpeg_decoder job{};
    job.inBuf = const_cast<std::uint8_t*>(data);
    job.inBufSize = size;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = RAW_NV21;
    job.width = 227;
    job.height = 149;
    return job;
}

jpeg_encoder encodeJob(const std::vector<std::uint8_t>* frame, int format, std::vector<std::uint8_t>& out) {
    jpeg_encoder job{};
    job.inBuf = frame ? const_cast<std::uint8_t*>(frame->data()) : nullptr;
    job.inBufSize = frame ? static_cast<int>(frame->size()) : kWidth * kHeight * 2;
    job.width = kWidth;
    job.height = kHeight;
    job.format = static_cast<RAW_FORMAT>(format);
    job.quality = 80;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    return job;
}

// Heap bytes in use as glibc counts them; a sanitizer's allocator leaves this still, and its leak
// check takes over.
std::size_t heapInUse() { return mallinfo2().uordblks; }

TEST(LibjpegJobInputs, EncoderRefusesAJobWithoutInput) {
    AndroidLogCapture quiet;
    std::vector<std::uint8_t> out(64 * 1024);
    for (const int format : {RAW_NV21, RAW_NV12, RAW_YUYV, RAW_UYVY}) {
        jpeg_encoder job = encodeJob(nullptr, format, out);
        KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(encoder->startEncodeSync(job), 1) << "format " << format;
        KivJpegEncoder::release(encoder);
    }
}

// Every input is a buffer of exactly its length, so that a read past it shows under the address
// sanitizer.
TEST(LibjpegJobInputs, DecoderRefusesMissingAndShortInput) {
    AndroidLogCapture quiet;
    const std::vector<std::uint8_t> photo = photoJpeg();
    struct Case {
        std::string name;
        bool null;
        std::vector<std::uint8_t> bytes;
        int size;
        int status;
    };
    const std::vector<Case> cases = {
        {"null data with a size", true, {}, 4096, 1},
        {"null data without a size", true, {}, 0, 6},
        {"one byte", false, {0xFF}, 1, 6},
        {"start of image only", false, {0xFF, 0xD8}, 2, 6},
        {"header cut inside its tables", false, {photo.begin(), photo.begin() + 40}, 40, 6},
        {"negative size", false, photo, -5, 6},
    };
    std::vector<std::uint8_t> out(228 * 150 * 2);
    for (const Case& c : cases) {
        const std::uint8_t* data = nullptr;
        std::vector<std::uint8_t> exact(c.bytes);
        if (!c.null) data = exact.data();
        jpeg_decoder job = decodeJob(data, c.size, out);
        KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->startDecodeSync(job), c.status) << c.name;
        job = decodeJob(data, c.size, out);
        auto* libjpeg = static_cast<KivJpegLibjpegDec*>(decoder);
        libjpeg->mJob = &job;
        EXPECT_EQ(libjpeg->prepareDecompress(), c.status) << c.name << " (prepare)";
        KivJpegDecoder::release(decoder);
    }
}

// The shared instances outlive each job: set-ups that leave the libjpeg object live, followed by
// a job, must not pile up libjpeg's memory.
// No log capture here: it would keep every line. These jobs log nothing above debug.
TEST(LibjpegJobInputs, RepeatedPreparesAndJobsKeepNoMemory) {
    const std::vector<std::uint8_t> photo = photoJpeg();
    const std::vector<std::uint8_t> frame = kivtest::toRawFrame(kivtest::photoPlanes(kWidth, kHeight), RAW_NV21);
    std::vector<std::uint8_t> decoded(228 * 150 * 2);
    std::vector<std::uint8_t> stream(64 * 1024);
    KivJpegLibjpegDec* decoder = KivJpegLibjpegDec::getInstance();
    KivJpegLibjpegEnc* encoder = KivJpegLibjpegEnc::getInstance();

    auto cycle = [&] {
        jpeg_decoder decodeJobRecord = decodeJob(photo.data(), static_cast<int>(photo.size()), decoded);
        decoder->mJob = &decodeJobRecord;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(decoder->prepareDecompress(), 0);
        ASSERT_EQ(decoder->decode(), 0);
        jpeg_encoder encodeJobRecord = encodeJob(&frame, RAW_NV21, stream);
        encoder->mJob = &encodeJobRecord;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder->prepareCompress(), 0);
        ASSERT_EQ(encoder->encode(), 0);
    };
    cycle();  // libjpeg's and the log's one-time allocations happen here
    const std::size_t before = heapInUse();
    for (int i = 0; i < 10; ++i) cycle();
    EXPECT_LT(heapInUse(), before + 4096) << "libjpeg memory kept across set-ups";

    // A prepare as the last use: releasing the instances gives its object back too.
    jpeg_decoder last = decodeJob(photo.data(), static_cast<int>(photo.size()), decoded);
    decoder->mJob = &last;
    EXPECT_EQ(decoder->prepareDecompress(), 0);
    KivJpegDecoder::release(decoder);
    jpeg_encoder lastEncode = encodeJob(&frame, RAW_NV21, stream);
    encoder->mJob = &lastEncode;
    EXPECT_EQ(encoder->prepareCompress(), 0);
    KivJpegEncoder::release(encoder);
}

}  // namespace
