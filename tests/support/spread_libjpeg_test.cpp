/*
 * Runs the libjpeg backend's decoder and encoder on in-memory jobs and checks what comes out. A
 * decode is boiled down to a DecodeRun, which can be held against another run of the same stream
 * or against TurboJPEG's planes. The worker count is global state: a decode sets it first and puts
 * it back to 0 at the end.
 */
#include "spread_libjpeg_test.h"

#include <algorithm>
#include <cstring>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "frames.h"
#include "turbo.h"

namespace kivtest {
namespace {

struct Recorder : android::KivJpegListener {
    // Kind and value are folded into one number, so kind 1 with value 0 is stored as 100.
    void onDecoderEvent(int kind, int value) override { events.push_back(kind * 100 + value); }
    std::vector<int> events;
};

}  // namespace

DecodeRun decodeOnThreads(const Bytes& jpeg, int format, int width, int height, int threads) {
    kiv::setWorkerCountForTesting(threads);
    DecodeRun run;
    // The + 1 leaves room for rounding odd sizes up. A job announced as 16x16 needs only 578 bytes
    // by this sum and gets 614400.
    const std::size_t room = std::max(static_cast<std::size_t>(width + 1) * (height + 1) * 2,
                                      std::size_t{640 * 480 * 2});
    // The 64 bytes past outBufSize and the fixed fill make stray or missing writes show when two
    // buffers are compared.
    run.out.assign(room + 64, 0x5A);
    android::jpeg_decoder job{};
    job.inBuf = const_cast<unsigned char*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = run.out.data();
    job.outBufSize = static_cast<int>(room);
    job.format = static_cast<android::RAW_FORMAT>(format);
    job.width = width;
    job.height = height;
    Recorder recorder;
    job.listener = &recorder;
    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(nullptr);
    {
        AndroidLogCapture capture;
        run.status = decoder->startDecodeSync(job);
        // Taken while the capture is alive and before the decoder is released, so the text covers
        // the decode alone.
        run.logs = formatLogLines(capture.entries("KivJpegLibjpeg"));
    }
    android::KivJpegDecoder::release(decoder);
    // The size is read back from the job because the decode may have corrected it.
    run.width = job.width;
    run.height = job.height;
    run.progress = recorder.events;
    kiv::setWorkerCountForTesting(0);
    return run;
}

Bytes ownStream(int width, int height, int quality) {
    using namespace android;
    Bytes frame = toRawFrame(photoPlanes(width, height), RAW_NV21);
    // The extra 4096 bytes leave space for headers, which outweigh the pixels of a tiny frame.
    Bytes out(static_cast<std::size_t>(width) * height * 3 + 4096);
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(frame.size());
    job.width = width;
    job.height = height;
    job.format = RAW_NV21;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = quality;
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    const int status = encoder->startEncodeSync(job);
    KivJpegEncoder::release(encoder);
    // An ASSERT would need a void function, so the failure is recorded here and the empty result
    // returned below.
    EXPECT_EQ(status, 0);
    if (status != 0) return {};
    out.resize(static_cast<std::size_t>(job.jpegSize));
    return out;
}

void expectSameRun(const DecodeRun& one, const DecodeRun& many, const std::string& what) {
    EXPECT_EQ(one.status, many.status) << what;
    EXPECT_EQ(one.width, many.width) << what;
    EXPECT_EQ(one.height, many.height) << what;
    EXPECT_EQ(one.progress, many.progress) << what;
    EXPECT_EQ(one.logs, many.logs) << what;
    // Comparing to a bool keeps a failure from printing whole buffers.
    EXPECT_TRUE(one.out == many.out) << what << ": output buffers differ";
}

void expectTurboPlanes(const Bytes& jpeg, const DecodeRun& run, const std::string& what) {
    Planes planes;
    ASSERT_TRUE(turboDecodePlanes(jpeg, planes)) << what;
    ASSERT_EQ(run.status, 0) << what;
    const int w = run.width, h = run.height;
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(run.out.data() + static_cast<std::size_t>(y) * w,
                                 planes.y.data() + static_cast<std::size_t>(y) * planes.lumaStride, w))
            << what << ": luma row " << y;
    const int chromaRows = (h + 1) / 2;
    // A 4:2:2 stream of height 480 has 480 chroma rows against NV12's 240, so its check ends with
    // the luma.
    if (planes.chromaHeight != chromaRows) return;
    const unsigned char* chroma = run.out.data() + static_cast<std::size_t>(w) * h;
    for (int y = 0; y < chromaRows; ++y) {
        // Output rows hold w / 2 Cb, Cr pairs, while the reference planes are stepped by their own
        // chromaWidth.
        const unsigned char* row = chroma + static_cast<std::size_t>(y) * 2 * (w / 2);
        for (int x = 0; x < w / 2; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * planes.chromaWidth + x;
            ASSERT_EQ(row[2 * x], planes.cb[at]) << what << ": Cb " << x << "," << y;
            ASSERT_EQ(row[2 * x + 1], planes.cr[at]) << what << ": Cr " << x << "," << y;
        }
    }
}

}  // namespace kivtest
