// The Skia encoder backend: 32-bit pixel jobs compressed through the 2D layer.
#include <gtest/gtest.h>
#include <android/log.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "KivJpegSkia.h"
#include "android_log_capture.h"
#include "png.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"
#include "platform/skia/SkImageEncoder.h"
#include "test_files.h"

namespace {

using android::jpeg_encoder;
using android::KivJpegEncoder;
using android::KivJpegSkia;

// Log lines are matched against these strings, so their spelling has to stay as the encoder writes
// it.
const char kTag[] = "KivJpegSkia";
const char kSuccess[] = "Succesfully compressed image to jpeg with Skia!";
const char kFailure[] = "Failed to compress image to jpeg with Skia!";

// An encode job together with the memory it points to. The job holds raw pointers into image and
// out, so copying a Frame would leave the copy's job aimed at the original's buffers. Moving is
// fine, since a moved vector keeps its heap block.
struct Frame {
    kivtest::RgbaImage image;
    std::vector<uint8_t> out;
    jpeg_encoder job;

    Frame(kivtest::RgbaImage picture, size_t outSize, int quality = 90) : image(std::move(picture)), out(outSize, 0) {
        std::memset(&job, 0, sizeof job);
        job.inBuf = image.pixels.data();
        job.inBufSize = static_cast<int>(image.pixels.size());
        job.width = image.width;
        job.height = image.height;
        job.format = android::RAW_ARGB8888;
        job.outBuf = out.data();
        job.outBufSize = static_cast<int>(out.size());
        job.quality = quality;
        // No successful encode leaves a negative size, so finding -1 afterwards shows that the
        // encoder didn't touch the field.
        job.jpegSize = -1;
    }
};

TEST(KivJpegSkiaTest, FactoryTakesOnlyArgb8888JobsAndMakesAFreshObjectEachTime) {
    kivtest::AndroidLogCapture log;
    Frame frame(kivtest::syntheticPicture(4, 4, false), 1024);
    // A format the factory doesn't take gives null, and quietly: no log line is expected for it.
    frame.job.format = android::RAW_NV21;
    EXPECT_EQ(android::create_KivJpegSkia(&frame.job), nullptr);
    EXPECT_TRUE(log.entries().empty()) << log.dump();

    frame.job.format = android::RAW_ARGB8888;
    KivJpegEncoder* first = android::create_KivJpegSkia(&frame.job);
    // A null job is accepted. The factory's format check applies only when there is a job to look
    // at.
    KivJpegEncoder* second = android::create_KivJpegSkia(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->codecType(), android::KivJpegCodec::TYPE_SW);
    EXPECT_STREQ(first->codecName(), "Skia");
    EXPECT_EQ(first->mLibHandle, nullptr);
    EXPECT_EQ(first->decref(), 0);
    // The second call returns 0 like the first, and the object remains usable until release.
    EXPECT_EQ(first->decref(), 0) << "nothing is counted";
    // Each release deletes its object (ASan's leak check would report a survivor).
    EXPECT_EQ(KivJpegEncoder::release(first), 0);
    EXPECT_EQ(KivJpegEncoder::release(second), 0);
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

TEST(KivJpegSkiaTest, EncodesToAStreamTurboJpegDecodesCloseToTheInput) {
    const std::vector<uint8_t> png = kivtest::readFile(kivtest::testdataPath("ijg/testorig.png"));
    // 256 KiB is more than the raw pixels of this 227x149 picture (135,292 bytes), so the output
    // limit can't be what decides the result.
    Frame frame(kivtest::pngDecodeRgba(png.data(), png.size()), 256 * 1024, 90);
    ASSERT_GT(frame.image.width, 0);
    kivtest::AndroidLogCapture log;
    KivJpegEncoder* encoder = android::create_KivJpegSkia(&frame.job);
    ASSERT_NE(encoder, nullptr);
    ASSERT_EQ(encoder->startEncodeSync(frame.job), android::ERR_NONE);
    KivJpegEncoder::release(encoder);

    EXPECT_TRUE(log.contains(ANDROID_LOG_DEBUG, kTag, kSuccess)) << log.dump();
    // Needed before the marker checks, which index relative to jpegSize. A leftover -1 would index
    // before the start of the buffer.
    ASSERT_GT(frame.job.jpegSize, 4);
    ASSERT_LE(frame.job.jpegSize, frame.job.outBufSize);
    EXPECT_EQ(frame.out[0], 0xFF);
    EXPECT_EQ(frame.out[1], 0xD8);
    EXPECT_EQ(frame.out[frame.job.jpegSize - 2], 0xFF) << "jpegSize ends exactly at the end-of-image marker";
    EXPECT_EQ(frame.out[frame.job.jpegSize - 1], 0xD9);
    EXPECT_EQ(frame.out[frame.job.jpegSize], 0) << "nothing written beyond jpegSize";

    const kivtest::RgbaImage decoded = kivtest::turboDecodeRgba(frame.out.data(),
                                                                static_cast<size_t>(frame.job.jpegSize));
    ASSERT_EQ(decoded.width, frame.image.width);
    ASSERT_EQ(decoded.height, frame.image.height);
    // A photograph at quality 90 with 4:2:0 chroma: JPEG's usual range is 35-40 dB; 30 dB fails
    // on a wrong byte order or a wrong stride long before it fails on compression.
    EXPECT_GT(kivtest::psnrRgb(frame.image, decoded), 30.0);
}

TEST(KivJpegSkiaTest, FormatChangedAfterCreationGivesTwo) {
    Frame frame(kivtest::syntheticPicture(8, 8, false), 4096);
    KivJpegEncoder* encoder = android::create_KivJpegSkia(&frame.job);
    ASSERT_NE(encoder, nullptr);
    kivtest::AndroidLogCapture log;
    // The factory accepted the job as ARGB8888, so this shows that startEncodeSync checks the
    // format again by itself and returns its own status, 2.
    frame.job.format = android::RAW_BGRA;
    EXPECT_EQ(encoder->startEncodeSync(frame.job), 2);
    EXPECT_EQ(frame.job.jpegSize, -1);
    EXPECT_TRUE(log.entries().empty()) << log.dump();
    KivJpegEncoder::release(encoder);
}

TEST(KivJpegSkiaTest, OutputBufferFarTooSmallGivesSixAndTheErrorLine) {
    // A negative size must not become a limit of gigabytes: it takes nothing either.
    for (int outBufSize : {64, 0, -1}) {
        SCOPED_TRACE(outBufSize);
        // The real buffer has 256 bytes, more than any limit tried here, so a write past the limit
        // stays inside the test's own memory.
        Frame frame(kivtest::syntheticPicture(64, 64, false), 256);
        // A pattern unlike the zeros Frame fills in, so that stray zero bytes are noticed as well.
        std::memset(frame.out.data(), 0x5A, frame.out.size());
        frame.job.outBufSize = outBufSize;
        KivJpegEncoder* encoder = android::create_KivJpegSkia(&frame.job);
        kivtest::AndroidLogCapture log;
        EXPECT_EQ(encoder->startEncodeSync(frame.job), 6);
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, kTag, kFailure)) << log.dump();
        EXPECT_EQ(frame.job.jpegSize, -1) << "left as it was";
        // First index that must stay untouched: 64 for the first case, and 0 for both 0 and -1,
        // where the whole buffer has to keep its pattern.
        const size_t limit = outBufSize > 0 ? static_cast<size_t>(outBufSize) : 0;
        for (size_t i = limit; i < frame.out.size(); ++i)
            ASSERT_EQ(frame.out[i], 0x5A) << "written past the limit at " << i;
        KivJpegEncoder::release(encoder);
    }
}

TEST(KivJpegSkiaTest, MissingJobOrBuffersGiveOneWithoutALogLine) {
    Frame frame(kivtest::syntheticPicture(8, 8, false), 4096);
    // Built directly and never given a job, which lets encode() be called in the unbound state.
    KivJpegSkia unbound;
    kivtest::AndroidLogCapture log;
    EXPECT_EQ(unbound.encode(), 1) << "no job bound";

    // The copies share the frame's buffers and differ in one null pointer each, so each failure
    // has a single cause.
    jpeg_encoder noInput = frame.job;
    noInput.inBuf = nullptr;
    EXPECT_EQ(unbound.startEncodeSync(noInput), 1);
    jpeg_encoder noOutput = frame.job;
    noOutput.outBuf = nullptr;
    EXPECT_EQ(unbound.startEncodeSync(noOutput), 1);
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

// Factory for the tests that need encoder creation to fail for whatever type is asked.
kiv::skia::SkImageEncoder* noEncoders(kiv::skia::SkImageEncoder::Type) { return nullptr; }

TEST(KivJpegSkiaTest, NoJpegEncoderGivesOne) {
    Frame frame(kivtest::syntheticPicture(8, 8, false), 4096);
    KivJpegSkia encoder;
    kivtest::AndroidLogCapture log;
    kiv::skia::SkImageEncoder_SetFactoryForTesting(noEncoders);
    const int status = encoder.startEncodeSync(frame.job);
    // The factory is global to the process, so it is put back before the results are checked.
    // Otherwise later tests would find no encoder.
    kiv::skia::SkImageEncoder_SetFactoryForTesting(nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(frame.job.jpegSize, -1);
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

// An encoder that only counts: asked for, and deleted through the base class.
int sCreatedTypes[8];
// Global, like the array above, because the factory is a plain function and has no object in which
// to keep counts.
int sDeleted;
class CountingEncoder : public kiv::skia::SkImageEncoder {
public:
    ~CountingEncoder() override { ++sDeleted; }

protected:
    // Fails if it is ever asked to encode, so a status of 0 proves that the stream was not
    // produced by this object.
    bool onEncode(kiv::skia::SkWStream*, const kiv::skia::SkBitmap&, int) override { return false; }
};
// The range check keeps an unexpected type from writing outside the eight counters.
kiv::skia::SkImageEncoder* countingEncoders(kiv::skia::SkImageEncoder::Type type) {
    if (type >= 0 && type < 8) ++sCreatedTypes[type];
    return new CountingEncoder;
}

TEST(KivJpegSkiaTest, TheProbedJpegEncoderIsDeletedOnSuccessAndOnFailure) {
    for (int outBufSize : {64 * 1024, 16}) {
        SCOPED_TRACE(outBufSize);
        // The memory is 64 KiB in both passes. Only the limit in the job shrinks to 16 bytes, too
        // few for a JPEG's headers, which forces the failure path.
        Frame frame(kivtest::syntheticPicture(16, 16, false), 64 * 1024);
        frame.job.outBufSize = outBufSize;
        // The counters outlive each pass, so they are cleared here for the counts of 1 below to
        // hold both times.
        std::fill(std::begin(sCreatedTypes), std::end(sCreatedTypes), 0);
        sDeleted = 0;
        KivJpegSkia encoder;
        kivtest::AndroidLogCapture log;
        kiv::skia::SkImageEncoder_SetFactoryForTesting(countingEncoders);
        const int status = encoder.startEncodeSync(frame.job);
        kiv::skia::SkImageEncoder_SetFactoryForTesting(nullptr);
        // The probe only proves an encoder exists; the stream comes from the one-call encode.
        EXPECT_EQ(status, outBufSize > 16 ? 0 : 6);
        // Exactly one creation also shows that the encode that writes the stream doesn't go
        // through the replaced factory.
        EXPECT_EQ(sCreatedTypes[kiv::skia::SkImageEncoder::kJPEG_Type], 1);
        EXPECT_EQ(sDeleted, 1);
    }
}

TEST(KivJpegSkiaTest, ChecksRunInOrderBuffersThenFormatThenEncoder) {
    // Each job fails two checks at once; the status names the one that comes first.
    struct Case {
        const char* what;
        bool noInput;
        bool wrongFormat;
        bool noEncoder;
        int status;
    };
    // In the first case status 1 instead of 2 puts the buffer check before the format check. In
    // the last, 2 instead of 1 puts the format check before the search for an encoder.
    const Case cases[] = {
        {"no input, wrong format", true, true, false, 1},
        {"no input, no encoder", true, false, true, 1},
        {"wrong format, no encoder", false, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame frame(kivtest::syntheticPicture(8, 8, false), 4096);
        if (c.noInput) frame.job.inBuf = nullptr;
        if (c.wrongFormat) frame.job.format = android::RAW_BGRA;
        KivJpegSkia encoder;
        kivtest::AndroidLogCapture log;
        if (c.noEncoder) kiv::skia::SkImageEncoder_SetFactoryForTesting(noEncoders);
        const int status = encoder.startEncodeSync(frame.job);
        // Done on each pass, whether or not this case replaced the factory, so no case affects the
        // next.
        kiv::skia::SkImageEncoder_SetFactoryForTesting(nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(frame.job.jpegSize, -1);
        EXPECT_TRUE(log.entries().empty()) << log.dump();
    }
}

TEST(KivJpegSkiaTest, OutputBufferOfExactlyTheStreamSizeIsEnough) {
    // The first encode has room to spare and serves to learn the exact stream size. Its output is
    // also the reference for the tight case.
    Frame roomy(kivtest::syntheticPicture(40, 24, false), 64 * 1024);
    KivJpegSkia encoder;
    ASSERT_EQ(encoder.startEncodeSync(roomy.job), 0);
    const int size = roomy.job.jpegSize;
    ASSERT_GT(size, 0);
    for (int limit : {size, size - 1}) {
        SCOPED_TRACE(limit);
        // Sixteen bytes beyond the stream size stay zero, so the loop at the end can spot a write
        // past the limit. With limit size - 1 that loop also covers the place of the stream's last
        // byte.
        Frame frame(roomy.image, static_cast<size_t>(size) + 16);
        frame.job.outBufSize = limit;
        kivtest::AndroidLogCapture log;
        // The same encoder object takes all three jobs, so nothing from an earlier job may carry
        // over into the next.
        const int status = encoder.startEncodeSync(frame.job);
        if (limit == size) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(frame.job.jpegSize, size);
            EXPECT_TRUE(std::equal(frame.out.begin(), frame.out.begin() + size, roomy.out.begin()));
        } else {
            EXPECT_EQ(status, 6);
            EXPECT_EQ(frame.job.jpegSize, -1);
            EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, kTag, kFailure)) << log.dump();
        }
        for (size_t i = static_cast<size_t>(limit); i < frame.out.size(); ++i) ASSERT_EQ(frame.out[i], 0) << i;
    }
}

TEST(KivJpegSkiaTest, ImpossibleGeometryFailsAsAnEncode) {
    Frame frame(kivtest::syntheticPicture(8, 8, false), 4096);
    // Buffers and format are still valid, so the job passes those checks and fails in the
    // compression itself. That is why the status is 6 with an error line, not 1 or 2.
    frame.job.width = -8;
    KivJpegSkia encoder;
    kivtest::AndroidLogCapture log;
    EXPECT_EQ(encoder.startEncodeSync(frame.job), 6);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, kTag, kFailure)) << log.dump();
}

TEST(KivJpegSkiaTest, ConcurrentEncodesEachProduceTheirOwnStream) {
    constexpr int kThreads = 4;
    std::vector<Frame> frames;
    frames.reserve(kThreads);
    // Widths 48, 56, 64 and 72 give each thread a different picture, so streams mixed up between
    // threads can't match by accident. The vector is complete before the first thread starts, and
    // its elements don't move afterwards.
    for (int i = 0; i < kThreads; ++i) frames.emplace_back(kivtest::syntheticPicture(48 + 8 * i, 32, false), 64 * 1024);
    kivtest::AndroidLogCapture log;
    // Sized up front, so each thread writes just its own element and no lock is needed.
    std::vector<int> statuses(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, because the loop goes on changing its own i while the
        // thread runs.
        threads.emplace_back([&, i] {
            KivJpegEncoder* encoder = android::create_KivJpegSkia(&frames[i].job);
            statuses[i] = encoder->startEncodeSync(frames[i].job);
            KivJpegEncoder::release(encoder);
        });
    }
    // All threads must have finished before their statuses and buffers are read.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(statuses[i], 0);
        // The same job encoded alone must give the same bytes.
        Frame alone(frames[i].image, frames[i].out.size());
        KivJpegSkia encoder;
        ASSERT_EQ(encoder.startEncodeSync(alone.job), 0);
        ASSERT_EQ(alone.job.jpegSize, frames[i].job.jpegSize);
        // Both buffers have the same size and start zeroed, so comparing them whole covers the
        // stream and the unused space behind it.
        EXPECT_EQ(alone.out, frames[i].out);
    }
}

}  // namespace
