// The libjpeg encoder spread over worker threads: every stream, status, log line and progress
// value must be the one the single-thread encode gives for the same job.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "codec/backends/libjpeg_chunk_areas.h"
#include "codec/backends/libjpeg_parallel.h"
#include "frames.h"
#include "kernels/worker_pool.h"
#include "psnr.h"
#include "spread_libjpeg_test.h"
#include "turbo.h"

using namespace android;

namespace {

struct Recorder : KivJpegListener {
    void onEncoderEvent(int kind, int value) override { events.push_back(kind * 100 + value); }
    std::vector<int> events;
};

// Everything a caller can observe of one encode.
struct Observed {
    int status = -1;
    int jpegSize = 0;
    std::vector<std::uint8_t> out;  // the whole output buffer, guard bytes included
    std::vector<int> progress;
    std::vector<std::string> logs;
};

struct Job {
    std::vector<std::uint8_t> frame;
    int width, height, format, quality;
    int outSize = -1;  // -1: a generous buffer
};

// The record of `wanted` reading `frame` and writing `out`, whose last 64 bytes are guard bytes
// the encoder must leave as they are.
jpeg_encoder recordFor(const Job& wanted, std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& out,
                       KivJpegListener* listener) {
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(frame.size());
    job.width = wanted.width;
    job.height = wanted.height;
    job.format = static_cast<RAW_FORMAT>(wanted.format);
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size()) - 64;
    job.quality = wanted.quality;
    job.listener = listener;
    return job;
}

Observed encode(const Job& wanted, int threads) {
    kiv::setWorkerCountForTesting(threads);
    std::vector<std::uint8_t> frame = wanted.frame;
    Observed seen;
    const int size = wanted.outSize >= 0 ? wanted.outSize : wanted.width * wanted.height * 3 + 4096;
    seen.out.assign(static_cast<std::size_t>(size) + 64, 0xA5);
    Recorder recorder;
    jpeg_encoder job = recordFor(wanted, frame, seen.out, &recorder);
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    {
        kivtest::AndroidLogCapture capture;
        seen.status = encoder->startEncodeSync(job);
        for (const auto& e : capture.entries("KivJpegLibjpeg"))
            seen.logs.push_back(std::to_string(e.priority) + e.text);
    }
    KivJpegEncoder::release(encoder);
    seen.jpegSize = job.jpegSize;
    seen.progress = recorder.events;
    kiv::setWorkerCountForTesting(0);
    return seen;
}

std::vector<std::uint8_t> frameFor(int width, int height, int format) {
    return kivtest::toRawFrame(kivtest::photoPlanes(width, height + 1), format);
}

class ParallelEncode : public kivtest::SpreadLibjpegTest {
protected:
    static void expectSame(const Observed& sequential, const Observed& parallel, const std::string& what) {
        EXPECT_EQ(sequential.status, parallel.status) << what;
        EXPECT_EQ(sequential.jpegSize, parallel.jpegSize) << what;
        EXPECT_EQ(sequential.progress, parallel.progress) << what;
        EXPECT_EQ(sequential.logs, parallel.logs) << what;
        EXPECT_TRUE(sequential.out == parallel.out) << what << ": output buffers differ";
    }
};

struct Size {
    int width, height;
};

// Odd heights, widths off the 16-pixel grid, 16-multiples, a frame of one MCU column and frames
// of one or two MCU rows.
const Size kSizes[] = {{18, 2},     {2, 64},      {34, 258},    {96, 64},   {640, 481},
                       {1002, 750}, {1920, 1088}, {1922, 1082}, {176, 144}, {16, 4000}};

TEST_F(ParallelEncode, EveryFormatAndSizeGivesTheSingleThreadStream) {
    for (const Size& size : kSizes) {
        for (int format : {RAW_NV21, RAW_NV12, RAW_YUYV, RAW_UYVY}) {
            Job job{frameFor(size.width, size.height, format), size.width, size.height, format, 85};
            const Observed sequential = encode(job, 1);
            ASSERT_EQ(sequential.status, 0);
            for (int threads : {2, 3, 7, 16}) {
                expectSame(sequential, encode(job, threads),
                           std::to_string(size.width) + "x" + std::to_string(size.height) + " format " +
                               std::to_string(format) + " on " + std::to_string(threads) + " threads");
            }
        }
    }
}

TEST_F(ParallelEncode, EveryQualityAndChunkLengthGivesTheSingleThreadStream) {
    const int width = 328, height = 522;
    for (int quality : {0, 1, 50, 85, 95, 100}) {
        Job job{frameFor(width, height, RAW_NV21), width, height, RAW_NV21, quality};
        const Observed sequential = encode(job, 1);
        ASSERT_EQ(sequential.status, 0);
        // Chunks starting on and off a multiple of eight rows renumber their restart markers.
        for (int rows : {1, 2, 3, 4, 7, 8, 9, 33}) {
            kiv::libjpeg::setChunkRowsForTesting(rows);
            for (int threads : {2, 7}) {
                expectSame(sequential, encode(job, threads),
                           "q" + std::to_string(quality) + " chunks of " + std::to_string(rows) + " rows on " +
                               std::to_string(threads) + " threads");
            }
        }
        kiv::libjpeg::setChunkRowsForTesting(0);
    }
}

TEST_F(ParallelEncode, TwelveMegapixelPortraitFrame) {
    Job job{frameFor(3000, 4000, RAW_NV21), 3000, 4000, RAW_NV21, 85};
    const Observed sequential = encode(job, 1);
    ASSERT_EQ(sequential.status, 0);
    for (int threads : {3, 7, 16}) expectSame(sequential, encode(job, threads), std::to_string(threads) + " threads");
    kivtest::Planes planes;
    ASSERT_TRUE(
        kivtest::turboDecodePlanes(sequential.out.data(), static_cast<std::size_t>(sequential.jpegSize), planes));
    EXPECT_EQ(planes.width, 3000);
    EXPECT_EQ(planes.height, 4000);
}

// An output buffer too small for the stream fails exactly where and how the single-thread encode
// fails: in the header, in a band, in the trailer, or by one byte of missing room.
TEST_F(ParallelEncode, OutputBufferTooSmallFailsAsTheSingleThreadEncode) {
    const int width = 320, height = 250;
    Job job{frameFor(width, height, RAW_NV12), width, height, RAW_NV12, 90};
    const Observed whole = encode(job, 1);
    ASSERT_EQ(whole.status, 0);
    const int length = whole.jpegSize;
    for (int room : {1, 100, 600, 700, length / 3, length / 2, length - 10, length - 3, length - 2, length - 1, length,
                     length + 1}) {
        job.outSize = room;
        const Observed sequential = encode(job, 1);
        for (int threads : {2, 5}) {
            expectSame(sequential, encode(job, threads),
                       std::to_string(room) + " bytes of room on " + std::to_string(threads) + " threads");
        }
    }
}

TEST_F(ParallelEncode, OddHeightWarningAndProgressPastTen) {
    Job job{frameFor(640, 131, RAW_YUYV), 640, 131, RAW_YUYV, 75};
    const Observed sequential = encode(job, 1);
    ASSERT_EQ(sequential.status, 0) << testing::PrintToString(sequential.logs);
    ASSERT_FALSE(sequential.progress.empty());
    EXPECT_GT(sequential.progress.back(), 10);  // 144 of 130 lines after the last band
    expectSame(sequential, encode(job, 4), "odd height");
}

// Failures found before the bands stay with the single-thread path and its log lines.
TEST_F(ParallelEncode, RejectedJobsKeepTheirStatusAndLines) {
    const Job cases[] = {
        {frameFor(64, 64, RAW_NV21), 64, 1, RAW_NV21, 80},      // empty image after the odd line
        {frameFor(64, 64, RAW_NV21), 64, 64, 5, 80},            // a format the bands refuse
        {frameFor(64, 64, RAW_NV21), 70000, 32, RAW_NV21, 80},  // wider than libjpeg takes
    };
    for (const Job& job : cases) {
        const Observed sequential = encode(job, 1);
        EXPECT_NE(sequential.status, 0);
        expectSame(sequential, encode(job, 8), "rejected job, format " + std::to_string(job.format));
    }
}

}  // namespace

namespace {

// A listener that, at its first progress call, encodes another large frame and keeps the result:
// the nested job meets the pool from inside a running chunk batch.
struct NestingRecorder : KivJpegListener {
    void onEncoderEvent(int kind, int value) override {
        events.push_back(kind * 100 + value);
        if (nested.status == -1) nested = encode(inner, 0);
    }
    Job inner;
    Observed nested;
    std::vector<int> events;
};

TEST_F(ParallelEncode, AListenerThatStartsAJobGetsTheSingleThreadStreams) {
    Job outer{frameFor(1280, 720, RAW_NV21), 1280, 720, RAW_NV21, 85};
    Job inner{frameFor(960, 544, RAW_NV12), 960, 544, RAW_NV12, 70};
    const Observed outerAlone = encode(outer, 1);
    const Observed innerAlone = encode(inner, 1);
    ASSERT_EQ(outerAlone.status, 0);
    ASSERT_EQ(innerAlone.status, 0);

    kiv::setWorkerCountForTesting(4);
    std::vector<std::uint8_t> frame = outer.frame;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outer.width) * outer.height * 3 + 4096 + 64, 0xA5);
    NestingRecorder recorder;
    recorder.inner = inner;
    jpeg_encoder job = recordFor(outer, frame, out, &recorder);
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    const int status = encoder->startEncodeSync(job);
    KivJpegEncoder::release(encoder);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(job.jpegSize, outerAlone.jpegSize);
    EXPECT_TRUE(out == outerAlone.out);
    EXPECT_EQ(recorder.events, outerAlone.progress);
    EXPECT_EQ(recorder.nested.status, 0);
    EXPECT_TRUE(recorder.nested.out == innerAlone.out);
}

}  // namespace

namespace {

// Progress and the completion call of an asynchronous job, in the order they arrive.
struct AsyncRecorder : KivJpegListener {
    void onEncoderEvent(int kind, int value) override {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(kind * 100 + value);
        if (kind == 1) {
            done = true;
            changed.notify_all();
        }
    }
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::vector<int> events;
};

TEST_F(ParallelEncode, AsynchronousJobReportsProgressInOrderThenCompletesOnce) {
    Job wanted{frameFor(1920, 1080, RAW_YUYV), 1920, 1080, RAW_YUYV, 85};
    const Observed sequential = encode(wanted, 1);
    ASSERT_EQ(sequential.status, 0);

    kiv::setWorkerCountForTesting(7);
    std::vector<std::uint8_t> frame = wanted.frame;
    std::vector<std::uint8_t> out(sequential.out.size(), 0xA5);
    AsyncRecorder recorder;
    jpeg_encoder job = recordFor(wanted, frame, out, &recorder);
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    ASSERT_EQ(encoder->startEncodeAsync(job), 0);
    {
        std::unique_lock<std::mutex> hold(recorder.lock);
        ASSERT_TRUE(recorder.changed.wait_for(hold, std::chrono::seconds(30), [&] { return recorder.done; }));
    }
    KivJpegEncoder::release(encoder);

    std::vector<int> expected = sequential.progress;
    expected.push_back(100);  // completion with status 0, once, after the last progress value
    std::lock_guard<std::mutex> hold(recorder.lock);
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(out == sequential.out);
}

}  // namespace

namespace {

// The threads a chunked job takes: as many as its rounds of chunks need, each with a share of the
// frame worth its set-up, never more than the workers or the chunks.
TEST(ParallelThreads, FollowTheChunksAndTheFrame) {
    struct Case {
        const char* what;
        long pixels;
        int rows, rowsPerChunk, workers, threads;
    };
    const Case cases[] = {
        {"640x480: 8 chunks take two rounds on 4 as on 7", 640L * 480, 30, 4, 7, 4},
        {"1920x1080: 17 chunks in three rounds", 1920L * 1080, 68, 4, 7, 6},
        {"4000x3000", 4000L * 3000, 188, 4, 7, 7},
        {"the least frame spread, a share a quarter of it", 640L * 360, 23, 4, 7, 3},
        {"below the least frame", 320L * 240, 15, 4, 7, 1},
        {"one chunk", 4000L * 64, 4, 4, 7, 1},
        {"one worker", 4000L * 3000, 188, 4, 1, 1},
        {"more workers than chunks", 4000L * 3000, 188, 64, 15, 3},
    };
    for (const Case& c : cases) {
        kiv::setWorkerCountForTesting(c.workers);
        EXPECT_EQ(kiv::libjpeg::parallelThreadsFor(c.pixels, c.rows, c.rowsPerChunk), c.threads) << c.what;
    }
    kiv::setWorkerCountForTesting(0);
}

// Two to four chunks a thread, as many as leave the busiest thread the fewest rows, never more
// rows than a chunk records the ends of.
TEST(ParallelThreads, EncodeChunksShareTheRowsOutEvenly) {
    struct Case {
        const char* what;
        int rows, threads, rowsPerChunk;
    };
    const Case cases[] = {
        {"1920x1080 on 7: 14 chunks, 10 rows the most a thread codes", 68, 7, 5},
        {"640x480 on 5: 10 chunks", 30, 5, 3},
        {"640x480 on 2: 6 chunks of 5 rather than 4 of 8", 30, 2, 5},
        {"4000x3000 on 7: 21 chunks of 9, 27 rows the most", 188, 7, 9},
        {"fewer rows than chunks wanted", 3, 7, 1},
        {"16000x16000 on 2: the most a chunk records", 1000, 2, kiv::libjpeg::kMostChunkBands},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv::libjpeg::encodeChunkRows(c.rows, c.threads), c.rowsPerChunk) << c.what;
}

}  // namespace
