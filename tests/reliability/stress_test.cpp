// 16 threads share the libjpeg instances and the rest of the library: synchronous and
// asynchronous encodes and decodes, Skia encodes, one-call functions, conversions and rotations,
// each on buffers of its own. Every result must equal the one computed on one thread beforehand.
// Every job runs at least twice, however slow the machine; past that a job count or a few
// seconds, whichever comes first, end the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "KivJpegSkia.h"
#include "PXImage.h"
#include "PXImageOps.h"
#include "fastjpeg.h"
#include "completion_waiter.h"
#include "quiet_logs.h"

namespace {

using Bytes = std::vector<unsigned char>;
using android::jpeg_decoder;
using android::jpeg_encoder;
using kivtest::CompletionWaiter;

// More threads than SetUp's four small frames, so jobs working on the same input are sure to
// overlap.
constexpr int kThreads = 16;
// A ceiling on the tickets handed out, not on rounds: with the 23 jobs built below, 3200 tickets
// are 139 full rounds and a part of another.
constexpr int kMaxJobs = 3200;
constexpr auto kMaxTime = std::chrono::seconds(4);
// Full passes over the job list that the deadline cannot cut short; with 23 jobs, tickets 0 to 45
// are run even when the time is already up.
constexpr int kLeastRounds = 2;

// Repeatable bytes, since expected and threaded results must start from the same input. The step
// of 7 changes neighbours and the i >> 6 term shifts each 64-byte block: for i = 64 and seed 1,
// 448 + 3 + 1 = 452, stored as 196.
Bytes pattern(size_t bytes, unsigned seed) {
    Bytes out(bytes);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>((i * 7 + (i >> 6) * 3 + seed) & 0xFF);
    return out;
}

// Runs `job` on `codec` to its end, directly or through `completion`; the job's status. The
// caller keeps `completion` alive until the codec is released.
template <typename Codec, typename Job>
int runToEnd(Codec* codec, Job& job, bool async, CompletionWaiter& completion, int (Codec::*startSync)(Job&),
             int (Codec::*startAsync)(Job&)) {
    if (!async) return (codec->*startSync)(job);
    // Set only on the asynchronous path; a synchronous job keeps the null listener of its
    // value-initialised struct.
    job.listener = &completion;
    const int status = (codec->*startAsync)(job);
    // Waits only when the start was accepted, otherwise the refusal is the result. Waiting here
    // also keeps the caller's job and buffers, which are locals, alive until the work has ended.
    return status == 0 ? completion.wait() : status;
}

struct Frame {
    int width;
    int height;
    android::RAW_FORMAT format;
    Bytes pixels;
};

// The JPEG stream of `frame` from the shared libjpeg encoder; empty on failure.
Bytes libjpegEncode(const Frame& frame, bool async) {
    // Room for the raw size plus 64 KiB, so small frames have space for headers and poorly
    // compressing patterns: the 96x64 NV21 frame of 9216 bytes gets 74752.
    Bytes out(64 * 1024 + frame.pixels.size());
    jpeg_encoder job{};
    // The job takes a non-const pointer, but the frame is shared by all threads, so an encoder may
    // only read through it.
    job.inBuf = const_cast<unsigned char*>(frame.pixels.data());
    job.inBufSize = static_cast<int>(frame.pixels.size());
    job.width = frame.width;
    job.height = frame.height;
    job.format = frame.format;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 88;
    // Declared before the codec is created and destroyed after its release, so a listener still
    // known to the codec never dangles.
    CompletionWaiter completion;
    android::KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
    if (!encoder) return {};
    const int status = runToEnd(encoder, job, async, completion, &android::KivJpegEncoder::startEncodeSync,
                                &android::KivJpegEncoder::startEncodeAsync);
    android::KivJpegEncoder::release(encoder);
    if (status != 0) return {};
    // The job went in by reference, so the stream length is read back from it. Cutting the unused
    // tail leaves only the stream to be compared.
    out.resize(static_cast<size_t>(job.jpegSize));
    return out;
}

Bytes libjpegDecode(const Bytes& jpeg, android::RAW_FORMAT format, int width, int height, bool async) {
    // Two bytes per pixel hold the larger of the formats asked for, YVYU. NV21 needs only one and
    // a half, so at 96x64 it fills 9216 of 12288 bytes; the rest starts as zero and is compared
    // too.
    Bytes out(static_cast<size_t>(width) * height * 2);
    jpeg_decoder job{};
    job.inBuf = const_cast<unsigned char*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = format;
    job.width = width;
    job.height = height;
    CompletionWaiter completion;
    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    if (!decoder) return {};
    const int status = runToEnd(decoder, job, async, completion, &android::KivJpegDecoder::startDecodeSync,
                                &android::KivJpegDecoder::startDecodeAsync);
    android::KivJpegDecoder::release(decoder);
    return status == 0 ? out : Bytes{};
}

// Takes only four-byte pixels: the job's format is fixed here and frame.format is not consulted.
Bytes skiaEncode(const Frame& frame) {
    Bytes out(64 * 1024);
    jpeg_encoder job{};
    job.inBuf = const_cast<unsigned char*>(frame.pixels.data());
    job.inBufSize = static_cast<int>(frame.pixels.size());
    job.width = frame.width;
    job.height = frame.height;
    job.format = android::RAW_ARGB8888;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 75;
    android::KivJpegEncoder* encoder = android::create_KivJpegSkia(&job);
    if (!encoder) return {};
    const int status = encoder->startEncodeSync(job);
    android::KivJpegEncoder::release(encoder);
    if (status != 0) return {};
    out.resize(static_cast<size_t>(job.jpegSize));
    return out;
}

Bytes oneCallEncode(const Frame& frame) {
    int size = 0;
    void* jpeg = fastJpegEncodeNV21(&size, frame.pixels.data(), static_cast<int>(frame.pixels.size()), frame.width,
                                    frame.height, 80);
    if (!jpeg) return {};
    // The size comes back through the first argument. The bytes are copied out before the buffer,
    // which the caller owns, goes back to free().
    Bytes out(static_cast<unsigned char*>(jpeg), static_cast<unsigned char*>(jpeg) + size);
    std::free(jpeg);
    return out;
}

Bytes oneCallDecode(const Bytes& jpeg, unsigned fourcc) {
    int width = 0, height = 0;
    void* pixels = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, fourcc);
    if (!pixels) return {};
    // The decoder reports only the sides, so the byte count is worked out from them and the
    // fourcc: 96x64 gives 9216 bytes for NV12 and 12288 for YUYV.
    const size_t bytes = static_cast<size_t>(PXImage_requiredSize(width, height, fourcc));
    Bytes out(static_cast<unsigned char*>(pixels), static_cast<unsigned char*>(pixels) + bytes);
    std::free(pixels);
    return out;
}

// A source record shared read-only by every thread; each job converts into a record of its own.
Bytes convertInto(const PXImage* src, unsigned format) {
    PXImage* dst = PXImage_createNew(src->width, src->height, format);
    if (!dst) return {};
    const int code = PXImage_convert(src, dst);
    // The pixels must be copied before the record is destroyed; a failed conversion gives the
    // empty result that marks failure in all these helpers.
    Bytes out = code == 0 ? Bytes(dst->data, dst->data + PXImage_size(dst)) : Bytes{};
    PXImage_destroy(dst);
    return out;
}

Bytes copyAndConvert(const PXImage* src, unsigned format) {
    PXImage* dst = PXImage_copyAndConvert(src, format);
    if (!dst) return {};
    Bytes out(dst->data, dst->data + PXImage_size(dst));
    PXImage_destroy(dst);
    return out;
}

Bytes rotatedCopy(const PXImage* src, int angle) {
    // Rotation changes the record it is given, so it works on a clone and the source stays fit for
    // the other threads.
    PXImage* img = PXImage_clone(src);
    if (!img) return {};
    const int code = PXImage_rotate(img, angle);
    // The size is asked for after the rotation, from the record as it now stands.
    Bytes out = code == 0 ? Bytes(img->data, img->data + PXImage_size(img)) : Bytes{};
    PXImage_destroy(img);
    return out;
}

// One repeatable piece of work. Several threads may call run on the same Job at once, so it must
// not change anything it captures.
struct Job {
    std::string name;
    std::function<Bytes()> run;
    Bytes expected;
};

class Stress : public ::testing::Test {
protected:
    void SetUp() override {
        // Buffer sizes follow the layouts: 3/2 bytes per pixel for NV21, 2 for YUYV and UYVY, 4
        // for ARGB. Each frame has its own seed, so mixed-up inputs show as different bytes.
        nv21 = {96, 64, android::RAW_NV21, pattern(96 * 64 * 3 / 2, 1)};
        yuyv = {80, 48, android::RAW_YUYV, pattern(80 * 48 * 2, 2)};
        uyvy = {64, 32, android::RAW_UYVY, pattern(64 * 32 * 2, 3)};
        argb = {40, 40, android::RAW_ARGB8888, pattern(40 * 40 * 4, 4)};
        // Large enough for the libjpeg backends to spread it over the worker pool.
        wide = {640, 480, android::RAW_NV21, pattern(640 * 480 * 3 / 2, 5)};
        // The records are built from the frames' buffers, so the frames have to be filled first.
        nv21Record = PXImage_createWrap(nv21.pixels.data(), nv21.width, nv21.height, PX_FORMAT_NV21, 0, 0);
        bgraRecord = PXImage_createWrap(argb.pixels.data(), argb.width, argb.height, PX_FORMAT_BGRA, 0, 0);
    }
    void TearDown() override {
        PXImage_destroy(nv21Record);
        PXImage_destroy(bgraRecord);
    }

    // Every kind of job, with its result computed here on one thread.
    std::vector<Job> jobs() {
        std::vector<Job> all;
        auto add = [&all](std::string name, std::function<Bytes()> run) {
            // Runs before the function is moved into the list. An asynchronous job's expected
            // bytes therefore come from an asynchronous run too.
            Bytes expected = run();
            all.push_back({std::move(name), std::move(run), std::move(expected)});
        };
        for (bool async : {false, true}) {
            const std::string mode = async ? " async" : " sync";
            add("libjpeg encode NV21" + mode, [this, async] { return libjpegEncode(nv21, async); });
            add("libjpeg encode YUYV" + mode, [this, async] { return libjpegEncode(yuyv, async); });
            add("libjpeg encode UYVY" + mode, [this, async] { return libjpegEncode(uyvy, async); });
        }
        // Encoded once and captured by value below: the decode jobs outlive this local, and all of
        // them read the same stream.
        const Bytes jpeg = libjpegEncode(nv21, false);
        for (bool async : {false, true}) {
            const std::string mode = async ? " async" : " sync";
            add("libjpeg decode NV21" + mode,
                [jpeg, async] { return libjpegDecode(jpeg, android::RAW_NV21, 96, 64, async); });
            add("libjpeg decode YVYU" + mode,
                [jpeg, async] { return libjpegDecode(jpeg, android::RAW_YVYU, 96, 64, async); });
        }
        const Bytes wideJpeg = libjpegEncode(wide, false);
        for (bool async : {false, true}) {
            const std::string mode = async ? " async" : " sync";
            add("libjpeg encode spread NV21" + mode, [this, async] { return libjpegEncode(wide, async); });
            add("libjpeg decode spread NV21" + mode,
                [wideJpeg, async] { return libjpegDecode(wideJpeg, android::RAW_NV21, 640, 480, async); });
        }
        add("Skia encode", [this] { return skiaEncode(argb); });
        add("fastJpegEncodeNV21", [this] { return oneCallEncode(nv21); });
        add("fastJpegDecode NV12", [jpeg] { return oneCallDecode(jpeg, PX_FORMAT_NV12); });
        add("fastJpegDecode YUYV", [jpeg] { return oneCallDecode(jpeg, PX_FORMAT_YUYV); });
        add("convert NV21 to RGBA", [this] { return convertInto(nv21Record, PX_FORMAT_RGBA); });
        add("convert NV21 to YUYV", [this] { return convertInto(nv21Record, PX_FORMAT_YUYV); });
        // BGRA to NV12 is first offered to the outside converter module.
        add("copyAndConvert BGRA to NV12", [this] { return copyAndConvert(bgraRecord, PX_FORMAT_NV12); });
        add("copyAndConvert BGRA to RGB8", [this] { return copyAndConvert(bgraRecord, PX_FORMAT_RGB8); });
        add("rotate NV21 copy", [this] { return rotatedCopy(nv21Record, 90); });
        return all;
    }

    // Written in SetUp only; the workers read them without a lock, so no job may modify them.
    Frame nv21, yuyv, uyvy, argb, wide;
    PXImage* nv21Record = nullptr;
    PXImage* bgraRecord = nullptr;
    // As a member it silences the log before SetUp and restores it after TearDown, so the global
    // hook does not change while workers run.
    kivtest::QuietLogs quiet;
};

TEST_F(Stress, SixteenThreadsGetTheSingleThreadedResults) {
    const std::vector<Job> all = jobs();
    // Failure is an empty result, so a job that failed both here and in a thread would otherwise
    // compare as equal and pass.
    for (const auto& job : all) ASSERT_FALSE(job.expected.empty()) << job.name << " fails even on one thread";

    std::atomic<int> next{0};
    std::atomic<int> ran{0};
    std::atomic<int> mismatches{0};
    std::mutex reportLock;
    std::vector<std::string> reports;
    // Taken after jobs() has returned, so the single-threaded runs do not use up the time.
    const auto deadline = std::chrono::steady_clock::now() + kMaxTime;

    auto worker = [&] {
        for (;;) {
            const int n = next.fetch_add(1);
            // Every job runs twice whatever the machine's speed; the time only stops the extra rounds.
            if (n >= kMaxJobs ||
                (n >= kLeastRounds * static_cast<int>(all.size()) && std::chrono::steady_clock::now() > deadline))
                return;
            // Tickets walk the list in turn: with 23 jobs, ticket 50 is job 4, the asynchronous
            // YUYV encode.
            const Job& job = all[static_cast<size_t>(n) % all.size()];
            const Bytes got = job.run();
            // Counted apart from next, which also grows by the tickets that only tell a worker to
            // stop.
            ran.fetch_add(1);
            if (got != job.expected) {
                mismatches.fetch_add(1);
                std::lock_guard<std::mutex> lock(reportLock);
                if (reports.size() < 10) reports.push_back(job.name + " (job " + std::to_string(n) + ")");
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker);
    // The workers hold references to the locals above, so they must end before this scope does;
    // after the joins reports can be read without its lock.
    for (auto& t : threads) t.join();

    std::printf("stress: %d jobs on %d threads, %d mismatches\n", ran.load(), kThreads, mismatches.load());
    RecordProperty("jobs", ran.load());
    EXPECT_EQ(mismatches.load(), 0) << ::testing::PrintToString(reports);
    EXPECT_GT(ran.load(), static_cast<int>(all.size()));
    // Each successful create in the helpers is paired with a release, so no holder of the shared
    // codecs may remain once the threads have ended.
    EXPECT_EQ(android::KivJpegLibjpegEnc::sharedHolders(), 0);
    EXPECT_EQ(android::KivJpegLibjpegDec::sharedHolders(), 0);
}

}  // namespace
