// A listener may start any job. From inside a progress call it runs a job of another (or the same)
// kind of codec: on its own thread, on a thread that it waits for, or while a second thread does
// the same the other way round. Every pair of codec kinds, each case under a watchdog, and every
// job, outer and inner, must give the result it gives alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "KivJpegSkia.h"
#include "PXImage.h"
#include "completion_waiter.h"
#include "thread_count.h"
#include "fastjpeg.h"
#include "quiet_logs.h"
#include "meeting.h"
#include "watchdog.h"

using kivtest::CompletionWaiter;
using kivtest::Meeting;

namespace {

using namespace android;
using Bytes = std::vector<unsigned char>;

// Large enough for the libjpeg backends to spread a job over the worker pool, so that listeners
// are also called from inside a spread job.
constexpr int kWidth = 384;
constexpr int kHeight = 256;
constexpr int kArgbSide = 32;

enum class Kind {
    LibjpegEncoder,
    LibjpegDecoder,
    Skia,
    OneCallEncode,
    OneCallDecode,
    PluginEncoder,
    PluginDecoder,
    SharedEncoder,  // one object of a class the library does not know, handed to every caller
};

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::LibjpegEncoder: return "LibjpegEncoder";
        case Kind::LibjpegDecoder: return "LibjpegDecoder";
        case Kind::Skia: return "Skia";
        case Kind::OneCallEncode: return "OneCallEncode";
        case Kind::OneCallDecode: return "OneCallDecode";
        case Kind::PluginEncoder: return "PluginEncoder";
        case Kind::PluginDecoder: return "PluginDecoder";
        case Kind::SharedEncoder: return "SharedEncoder";
    }
    return "?";
}

const Kind kAllKinds[] = {Kind::LibjpegEncoder, Kind::LibjpegDecoder, Kind::Skia,          Kind::OneCallEncode,
                          Kind::OneCallDecode,  Kind::PluginEncoder,  Kind::PluginDecoder, Kind::SharedEncoder};
// The kinds that can be started asynchronously.
const Kind kCodecKinds[] = {Kind::LibjpegEncoder, Kind::LibjpegDecoder, Kind::Skia,
                            Kind::PluginEncoder,  Kind::PluginDecoder,  Kind::SharedEncoder};
// The kinds whose jobs report progress, so that their listener can start another job.
const Kind kReportingKinds[] = {Kind::LibjpegEncoder, Kind::LibjpegDecoder, Kind::PluginEncoder, Kind::PluginDecoder,
                                Kind::SharedEncoder};

Bytes pattern(std::size_t bytes, unsigned seed) {
    Bytes out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>((i % 61) * 3 + (i / 97) * 5 + seed);
    return out;
}

struct Inputs {
    Bytes nv21 = pattern(kWidth * kHeight * 3 / 2, 7);
    Bytes argb = pattern(kArgbSide * kArgbSide * 4, 11);
    Bytes jpeg;  // nv21 through the libjpeg encoder
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

// The plug-in kind is the ArcSoft stand-in, opened by its path. While it is open the loader also
// answers the factories' bare-name lookups with it, and the one-call encoder tries ArcSoft only
// after libjpeg: its result stays the one it gives alone. (The board stand-in would take over.)
std::string pluginPath() { return std::string(KIV_STANDIN_DIR) + "/libkivjpegarcsoft.so"; }

// Copies the start of its input: enough to tell its jobs apart. Calls its listener halfway and at
// the end. Shared: release() never deletes it.
class SharedEncoder : public KivJpegEncoder {
public:
    TYPE codecType() const override { return TYPE_HW; }
    const char* codecName() const override { return "shared test encoder"; }
    int decref() override { return 1; }
    int encode() override {
        jpeg_encoder& job = *mJob;
        const int bytes = job.outBufSize < 256 ? job.outBufSize : 256;
        if (job.listener) job.listener->onEncoderEvent(0, 5);
        for (int i = 0; i < bytes; ++i) job.outBuf[i] = job.inBuf[i];
        job.jpegSize = bytes;
        if (job.listener) job.listener->onEncoderEvent(0, 10);
        return 0;
    }
    static SharedEncoder* instance() {
        static SharedEncoder object;
        return &object;
    }
};

// How a job is started: synchronously with `listener` (may be null), or, with `completion`,
// asynchronously, the caller waiting for the completion call.
struct Start {
    KivJpegListener* listener = nullptr;
    CompletionWaiter* completion = nullptr;
};

using EncoderMaker = std::function<KivJpegEncoder*(jpeg_encoder*)>;
using DecoderMaker = std::function<KivJpegDecoder*(jpeg_decoder*)>;

Bytes encodeWith(const EncoderMaker& make, const Bytes& pixels, int width, int height, RAW_FORMAT format, Start start) {
    Bytes out(static_cast<std::size_t>(width) * height * 4 + 4096);
    jpeg_encoder job{};
    job.inBuf = const_cast<unsigned char*>(pixels.data());
    job.inBufSize = static_cast<int>(pixels.size());
    job.width = width;
    job.height = height;
    job.format = format;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 85;
    job.listener = start.completion ? start.completion : start.listener;
    KivJpegEncoder* encoder = make(&job);
    if (!encoder) return {};
    int status = start.completion ? encoder->startEncodeAsync(job) : encoder->startEncodeSync(job);
    if (start.completion && status == 0) status = start.completion->wait();
    KivJpegEncoder::release(encoder);
    if (status != 0) return {};
    out.resize(static_cast<std::size_t>(job.jpegSize));
    return out;
}

Bytes decodeWith(const DecoderMaker& make, Start start) {
    const Bytes& jpeg = inputs().jpeg;
    Bytes out(kWidth * kHeight * 3 / 2);
    jpeg_decoder job{};
    job.inBuf = const_cast<unsigned char*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = RAW_NV21;
    job.width = kWidth;
    job.height = kHeight;
    job.listener = start.completion ? start.completion : start.listener;
    KivJpegDecoder* decoder = make(&job);
    if (!decoder) return {};
    int status = start.completion ? decoder->startDecodeAsync(job) : decoder->startDecodeSync(job);
    if (start.completion && status == 0) status = start.completion->wait();
    KivJpegDecoder::release(decoder);
    return status == 0 ? out : Bytes{};
}

Bytes takeMalloced(void* data, int size) {
    if (!data) return {};
    Bytes out(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    std::free(data);
    return out;
}

// One job of `kind`, started as `start` says (the one-call kinds only run synchronously, without
// a listener); its output, empty on failure.
Bytes runJob(Kind kind, Start start) {
    const Inputs& in = inputs();
    switch (kind) {
        case Kind::LibjpegEncoder:
            return encodeWith(create_KivJpegLibjpegEnc, in.nv21, kWidth, kHeight, RAW_NV21, start);
        case Kind::LibjpegDecoder: return decodeWith(create_KivJpegLibjpegDec, start);
        case Kind::Skia: return encodeWith(create_KivJpegSkia, in.argb, kArgbSide, kArgbSide, RAW_ARGB8888, start);
        case Kind::OneCallEncode: {
            int size = 0;
            void* jpeg = fastJpegEncodeNV21(&size, in.nv21.data(), static_cast<int>(in.nv21.size()), kWidth, kHeight,
                                            85);
            return takeMalloced(jpeg, size);
        }
        case Kind::OneCallDecode: {
            int width = 0, height = 0;
            void* pixels = fastJpegDecode(in.jpeg.data(), static_cast<int>(in.jpeg.size()), &width, &height,
                                          PX_FORMAT_NV21);
            return takeMalloced(pixels, width * height * 3 / 2);
        }
        case Kind::PluginEncoder: {
            const std::string library = pluginPath();
            return encodeWith(
                [&library](jpeg_encoder* job) {
                    return KivJpegEncoder::loadAndCreate(job, library.c_str(), "create_KivJpegEncoder");
                },
                in.nv21, kWidth, kHeight, RAW_NV21, start);
        }
        case Kind::PluginDecoder: {
            const std::string library = pluginPath();
            return decodeWith(
                [&library](jpeg_decoder* job) {
                    return KivJpegDecoder::loadAndCreate(job, library.c_str(), "create_KivJpegDecoder");
                },
                start);
        }
        case Kind::SharedEncoder:
            return encodeWith([](jpeg_encoder*) { return SharedEncoder::instance(); }, in.nv21, kWidth, kHeight,
                              RAW_NV21, start);
    }
    return {};
}

// Runs an action once, from the first progress call of the job it listens to.
class StartsAJob : public KivJpegListener {
public:
    explicit StartsAJob(std::function<void()> action) : mAction(std::move(action)) {}
    void onEncoderEvent(int kind, int) override { progress(kind); }
    void onDecoderEvent(int kind, int) override { progress(kind); }
    bool fired() const { return mFired; }

private:
    void progress(int kind) {
        if (kind != 0 || mFired) return;
        mFired = true;
        mAction();
    }
    std::function<void()> mAction;
    bool mFired = false;
};

enum class Mode {
    Nested,      // the listener runs the inner job on its own thread
    Handoff,     // the listener runs the inner job on another thread and waits for it
    Crossed,     // two threads, each listener starts a job of the other thread's kind
    Completion,  // the completion call of an asynchronous job runs the inner job on the worker
};

const char* nameOf(Mode mode) {
    switch (mode) {
        case Mode::Nested: return "Nested";
        case Mode::Handoff: return "Handoff";
        case Mode::Crossed: return "Crossed";
        case Mode::Completion: return "Completion";
    }
    return "?";
}

struct Case {
    Mode mode;
    Kind outer;
    Kind inner;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(nameOf(info.param.mode)) + "_" + nameOf(info.param.outer) + "_then_" + nameOf(info.param.inner);
}

// A job on the shared test encoder started from that encoder's own listener can neither run nor
// wait; the codec run tests cover that refusal. Every other pair must run.
std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (Mode mode : {Mode::Nested, Mode::Handoff})
        for (Kind outer : kReportingKinds)
            for (Kind inner : kAllKinds)
                if (!(outer == Kind::SharedEncoder && inner == Kind::SharedEncoder))
                    cases.push_back({mode, outer, inner});
    const int reporting = static_cast<int>(sizeof kReportingKinds / sizeof kReportingKinds[0]);
    for (int a = 0; a < reporting; ++a)
        for (int b = a; b < reporting; ++b)
            if (!(kReportingKinds[a] == Kind::SharedEncoder && kReportingKinds[b] == Kind::SharedEncoder))
                cases.push_back({Mode::Crossed, kReportingKinds[a], kReportingKinds[b]});
    // The job has ended when its completion call comes: even its own codec is free again.
    for (Kind outer : kCodecKinds)
        for (Kind inner : kAllKinds) cases.push_back({Mode::Completion, outer, inner});
    return cases;
}

class ListenerJobs : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // TSan's runtime starts a thread of its own with the process's first thread, and it never
        // ends: counted in the baseline, so that the wait at the end does not run out every time.
        std::thread([] {}).join();
        mThreadsBefore = kivtest::threadCount();
        Inputs& in = inputs();
        if (in.jpeg.empty()) in.jpeg = runJob(Kind::LibjpegEncoder, {});
        ASSERT_FALSE(in.jpeg.empty());
        for (Kind kind : kAllKinds) {
            mAlone[kind] = runJob(kind, {});
            ASSERT_FALSE(mAlone[kind].empty()) << nameOf(kind) << " fails even alone";
        }
    }

    // The outer job with a listener that runs `action`; checks the outer result and that the
    // listener ran.
    void runOuter(Kind outer, const std::function<void()>& action) {
        StartsAJob listener(action);
        EXPECT_EQ(runJob(outer, {&listener, nullptr}), mAlone[outer]) << "outer " << nameOf(outer);
        EXPECT_TRUE(listener.fired()) << nameOf(outer) << " reported no progress";
    }

    // The detached workers of the jobs are let go before the process ends (a worker the library's
    // pool made meanwhile stays, so the wait is bounded and not itself a check).
    void TearDown() override { kivtest::waitForThreadsToEnd(mThreadsBefore); }

    int mThreadsBefore = 0;
    std::map<Kind, Bytes> mAlone;
    kivtest::QuietLogs mQuiet;
};

TEST_P(ListenerJobs, EveryJobRunsToItsOwnResult) {
    const Case c = GetParam();
    const std::string name = caseName(testing::TestParamInfo<Case>(c, 0));
    kivtest::runWithWatchdog(name, [&] {
        switch (c.mode) {
            case Mode::Nested: {
                Bytes inner;
                runOuter(c.outer, [&] { inner = runJob(c.inner, {}); });
                EXPECT_EQ(inner, mAlone[c.inner]) << "inner " << nameOf(c.inner);
                break;
            }
            case Mode::Handoff: {
                Bytes inner;
                runOuter(c.outer, [&] {
                    std::thread helper([&] { inner = runJob(c.inner, {}); });
                    helper.join();
                });
                EXPECT_EQ(inner, mAlone[c.inner]) << "inner " << nameOf(c.inner);
                break;
            }
            case Mode::Crossed: {
                // Both threads inside their listeners at once, so that each holds whatever its outer
                // job holds when it starts its inner one.
                Meeting meeting(2, std::chrono::seconds(5));
                Bytes innerOfFirst, innerOfSecond;
                std::thread second([&] {
                    runOuter(c.inner, [&] {
                        meeting.arrive();
                        innerOfSecond = runJob(c.outer, {});
                    });
                });
                runOuter(c.outer, [&] {
                    meeting.arrive();
                    innerOfFirst = runJob(c.inner, {});
                });
                second.join();
                EXPECT_EQ(innerOfFirst, mAlone[c.inner]) << "inner " << nameOf(c.inner);
                EXPECT_EQ(innerOfSecond, mAlone[c.outer]) << "inner " << nameOf(c.outer);
                break;
            }
            case Mode::Completion: {
                Bytes inner;
                CompletionWaiter completion([&] { inner = runJob(c.inner, {}); });
                EXPECT_EQ(runJob(c.outer, {nullptr, &completion}), mAlone[c.outer]) << "outer " << nameOf(c.outer);
                EXPECT_EQ(inner, mAlone[c.inner]) << "inner " << nameOf(c.inner);
                break;
            }
        }
    });
    EXPECT_EQ(KivJpegLibjpegEnc::sharedHolders(), 0);
    EXPECT_EQ(KivJpegLibjpegDec::sharedHolders(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ListenerJobs, testing::ValuesIn(allCases()), caseName);

}  // namespace
