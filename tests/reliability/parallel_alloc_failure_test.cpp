// The libjpeg encode and decode spread over worker threads, run with their 1st, 2nd, 3rd, ...
// allocation refused on whichever thread makes it: a refused chunk or piece hands the job to the
// single-thread path, so every run ends with the full, unchanged result or a documented failure,
// and nothing stays allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "alloc_sweep.h"
#include "failing_alloc.h"
#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"
#include "kivcodec.h"
#include "libjpeg_streams.h"
#include "quiet_logs.h"
#include "spread_libjpeg_test.h"

namespace {

using android::jpeg_decoder;
using android::jpeg_encoder;
using kivtest::Outcome;
using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 96, kHeight = 80;  // five MCU rows
constexpr int kThreads = 3;

long sharedHolders() {
    return android::KivJpegLibjpegEnc::sharedHolders() * 1000L + android::KivJpegLibjpegDec::sharedHolders();
}

Bytes frame(int format) {
    const bool semiPlanar = format == android::RAW_NV21 || format == android::RAW_NV12;
    Bytes f(static_cast<size_t>(kWidth) * kHeight * (semiPlanar ? 3 : 4) / 2);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<unsigned char>((i % kWidth) * 7 + (i / kWidth) * 3 + (i % 13));
    return f;
}

// Encodes into `stream`; the status of the job.
int encode(const Bytes& input, int format, Bytes& stream) {
    Bytes out;
    {
        kivtest::Unrefused own;
        out.resize(64 * 1024);
    }
    jpeg_encoder job{};
    job.inBuf = const_cast<unsigned char*>(input.data());
    job.inBufSize = static_cast<int>(input.size());
    job.width = kWidth;
    job.height = kHeight;
    job.format = static_cast<android::RAW_FORMAT>(format);
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 90;
    android::KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
    if (!encoder) return -1;
    const int status = encoder->startEncodeSync(job);
    android::KivJpegEncoder::release(encoder);
    if (status == 0) {
        kivtest::Unrefused own;
        stream.assign(out.begin(), out.begin() + job.jpegSize);
    }
    return status;
}

int decode(const Bytes& jpeg, int format, Bytes& pixels) {
    Bytes out;
    {
        kivtest::Unrefused own;
        out.resize(static_cast<size_t>(kWidth) * kHeight * 2);
    }
    jpeg_decoder job{};
    job.inBuf = const_cast<unsigned char*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = static_cast<android::RAW_FORMAT>(format);
    job.width = kWidth;
    job.height = kHeight;
    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    if (!decoder) return -1;
    const int status = decoder->startDecodeSync(job);
    android::KivJpegDecoder::release(decoder);
    if (status == 0) pixels = std::move(out);
    return status;
}

Outcome judge(int status, const Bytes& result, const Bytes& expected) {
    // -1: the factory had no memory for the shared instance.
    if (status == -1 || status == 1 || status == 6) return Outcome::FailedCleanly;
    return status == 0 && result == expected ? Outcome::Succeeded : Outcome::Broken;
}

class ParallelAllocFailure : public kivtest::SpreadLibjpegTest {
protected:
    void SetUp() override {
        SpreadLibjpegTest::SetUp();
        kiv::libjpeg::setChunkRowsForTesting(1);
        kiv::setWorkerCountForTesting(kThreads);
        // The pool's threads are made by the first spread job and kept; a thread only just made
        // may start running (and allocate what a new thread does) in the middle of a sweep's run.
        // Made here, and waited for until every one of them runs a task.
        std::atomic<int> running{0};
        auto meet = [&running](int) {
            running.fetch_add(1);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (running.load() < kThreads && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        };
        kiv::parallelFor(kThreads, meet, kThreads);
        ASSERT_EQ(running.load(), kThreads);
        Bytes warm;
        encode(frame(android::RAW_NV21), android::RAW_NV21, warm);
        kivtest::setSharedStateProbe(sharedHolders);
        // Every run of a sweep starts and ends without the work areas the spread codec keeps
        // (the sweep frees them; named here, so that the static library's copy is linked in).
        kivcodec_release_caches();
    }
    void TearDown() override {
        kivtest::setSharedStateProbe(nullptr);
        const auto& totals = kivtest::sweepTotals();
        std::printf("allocation sweeps: %llu operations, %llu refusals injected, %llu mishandled\n",
                    static_cast<unsigned long long>(totals.operations),
                    static_cast<unsigned long long>(totals.injected),
                    static_cast<unsigned long long>(totals.mishandled));
        SpreadLibjpegTest::TearDown();
    }
    kivtest::QuietLogs quiet;
};

TEST_F(ParallelAllocFailure, EncodeInChunksEveryInputFormat) {
    for (int format : {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_UYVY}) {
        const Bytes input = frame(format);
        Bytes expected;
        ASSERT_EQ(encode(input, format, expected), 0);
        EXPECT_GT(kivtest::sweepAllocations("spread encode " + std::to_string(format),
                                            [&] {
                                                Bytes stream;
                                                const int status = encode(input, format, stream);
                                                return judge(status, stream, expected);
                                            }),
                  0u);
    }
}

TEST_F(ParallelAllocFailure, DecodeInPiecesEveryOutputFormat) {
    Bytes jpeg;
    ASSERT_EQ(encode(frame(android::RAW_NV21), android::RAW_NV21, jpeg), 0);
    for (int format : {android::RAW_NV21, android::RAW_NV12, android::RAW_YUYV, android::RAW_YVYU}) {
        Bytes expected;
        ASSERT_EQ(decode(jpeg, format, expected), 0);
        EXPECT_GT(kivtest::sweepAllocations("spread decode " + std::to_string(format),
                                            [&] {
                                                Bytes pixels;
                                                const int status = decode(jpeg, format, pixels);
                                                return judge(status, pixels, expected);
                                            }),
                  0u);
    }
}

// A restart marker every 7 MCUs, inside the rows: the stream decodes in bands, its intervals walked
// on the pool first.
TEST_F(ParallelAllocFailure, DecodeInBandsWithRestartsInsideRows) {
    kivtest::JpegEncoding e{"restart every 7 MCUs", kWidth, kHeight};
    e.restartMcus = 7;
    const Bytes jpeg = kivtest::libjpegEncode(e);
    // Counted in bands however long a loaded host holds the caller up before a pool thread wakes.
    kiv::jpegscan::setStopWhenAloneForTesting(false);
    for (int format : {android::RAW_NV21, android::RAW_YUYV}) {
        Bytes expected;
        const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
        ASSERT_EQ(decode(jpeg, format, expected), 0);
        ASSERT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 1) << "not decoded in bands";
        EXPECT_GT(kivtest::sweepAllocations("bands with restarts " + std::to_string(format),
                                            [&] {
                                                Bytes pixels;
                                                const int status = decode(jpeg, format, pixels);
                                                return judge(status, pixels, expected);
                                            }),
                  0u);
    }
    kiv::jpegscan::setStopWhenAloneForTesting(true);
}

}  // namespace
