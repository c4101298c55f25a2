// The shared libjpeg instances: holder counts, release, and jobs from many threads at once.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "frames.h"
#include "test_files.h"
#include "turbo.h"

using namespace android;

namespace {

// Takes and gives back its own holder, so a call made while nobody else holds the shared instance
// builds it and tears it down again. A failed job comes back as an empty vector, which callers can
// tell from a stream; on success the buffer is cut to the jpegSize that the encode stored in the
// job record.
std::vector<std::uint8_t> encodeOnce(std::vector<std::uint8_t>& frame, int width, int height, int format) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3 + 2048);
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.width = width;
    job.height = height;
    job.format = static_cast<RAW_FORMAT>(format);
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 85;
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
    if (!encoder || encoder->startEncodeSync(job) != 0)
        out.clear();
    else
        out.resize(job.jpegSize);
    KivJpegEncoder::release(encoder);
    return out;
}

std::vector<std::uint8_t> decodeOnce(const std::vector<std::uint8_t>& jpeg, int width, int height, int format) {
    // Two bytes a pixel fill a packed 4:2:2 frame, while NV21 needs only one and a half. The
    // vector starts zeroed, so a tail that the decode leaves unwritten still compares equal
    // between runs.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 2);
    jpeg_decoder job{};
    // The record's input pointer is not const, hence the cast from the caller's const stream.
    job.inBuf = const_cast<std::uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.format = static_cast<RAW_FORMAT>(format);
    job.width = width;
    job.height = height;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    if (!decoder || decoder->startDecodeSync(job) != 0) out.clear();
    KivJpegDecoder::release(decoder);
    return out;
}

// Different sizes and layouts per job, so that a job run with another's binding shows.
struct Job {
    int width, height, format;
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> jpeg;     // single-threaded encode of frame
    std::vector<std::uint8_t> decoded;  // single-threaded decode of jpeg
};

// Runs each job alone on the calling thread to get the reference bytes that the concurrent tests
// compare with. Each encode and decode has given its holder back before the next begins, so the
// jobs come back with no holder left over.
std::vector<Job> makeJobs(int count) {
    std::vector<Job> jobs;
    const int formats[] = {RAW_NV21, RAW_YUYV, RAW_NV12, RAW_UYVY};
    for (int i = 0; i < count; ++i) {
        // Size and layout both change with i: job 0 is 48x32 NV21, job 1 is 64x38 YUYV, job 2 is
        // 80x44 NV12 and job 3 is 96x50 UYVY. From job 4 on the layouts repeat, but the sizes keep
        // growing.
        Job job{48 + 16 * i, 32 + 6 * i, formats[i % 4], {}, {}, {}};
        job.frame = kivtest::toRawFrame(kivtest::photoPlanes(job.width, job.height), job.format);
        job.jpeg = encodeOnce(job.frame, job.width, job.height, job.format);
        // Odd jobs decode to YVYU and even ones to NV21. The threaded test repeats this choice
        // from its thread index, so the two conditions must change together.
        job.decoded = decodeOnce(job.jpeg, job.width, job.height, i % 2 ? RAW_YVYU : RAW_NV21);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace

TEST(LibjpegShared, FactoriesShareOneCountedInstanceUntilTheLastRelease) {
    // Holds only if whatever ran earlier in this process gave back all its encoder holders; a
    // leaked one would show up here.
    ASSERT_EQ(KivJpegLibjpegEnc::sInstance, nullptr);
    KivJpegEncoder* first = create_KivJpegLibjpegEnc(nullptr);
    KivJpegEncoder* second = create_KivJpegLibjpegEnc(nullptr);
    ASSERT_EQ(first, second);
    EXPECT_EQ(KivJpegLibjpegEnc::sInstance, first);
    EXPECT_EQ(KivJpegLibjpegEnc::sInstance->mRefCount, 2);
    EXPECT_EQ(KivJpegLibjpegEnc::sharedHolders(), 2);
    EXPECT_EQ(first->mLibHandle, nullptr);
    // release returns the number of holders that remain, and the instance pointer is cleared when
    // that number reaches 0.
    EXPECT_EQ(KivJpegEncoder::release(first), 1);
    EXPECT_EQ(KivJpegEncoder::release(second), 0);
    EXPECT_EQ(KivJpegLibjpegEnc::sInstance, nullptr);
    EXPECT_EQ(KivJpegLibjpegEnc::sharedHolders(), 0);

    // getInstance takes a holder just as the factory does, so the two calls together count 2 and
    // need two releases.
    KivJpegLibjpegDec* decoder = KivJpegLibjpegDec::getInstance();
    EXPECT_EQ(KivJpegLibjpegDec::sInstance, decoder);
    EXPECT_EQ(create_KivJpegLibjpegDec(nullptr), decoder);
    EXPECT_EQ(decoder->mRefCount, 2);
    EXPECT_EQ(KivJpegLibjpegEnc::sInstance, nullptr) << "the encoder's instance is separate";
    EXPECT_EQ(KivJpegDecoder::release(decoder), 1);
    EXPECT_EQ(KivJpegDecoder::release(decoder), 0);
    EXPECT_EQ(KivJpegLibjpegDec::sInstance, nullptr);
}

// Each thread repeats its own job against references made before any thread started. As encodeOnce
// and decodeOnce take and return a holder per call, the shared instances may be created and
// destroyed again and again while other threads come and go.
TEST(LibjpegShared, ThreadsOnTheSharedInstancesGetTheSingleThreadedResults) {
    kivtest::AndroidLogCapture quiet;
    constexpr int kThreads = 6;
    const std::vector<Job> jobs = makeJobs(kThreads);
    // An empty vector means failure, so an empty reference would match a failed run on a thread
    // and hide it. The test stops here instead.
    for (const Job& job : jobs) ASSERT_FALSE(job.jpeg.empty() || job.decoded.empty());

    std::vector<std::thread> threads;
    // One slot per thread: each worker touches only its own element, so no lock is needed, and the
    // totals are read after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const Job& job = jobs[t];
            // encodeOnce takes a non-const frame, so each thread works on its own copy.
            std::vector<std::uint8_t> frame = job.frame;
            for (int round = 0; round < 8; ++round) {
                if (encodeOnce(frame, job.width, job.height, job.format) != job.jpeg) ++failures[t];
                if (decodeOnce(job.jpeg, job.width, job.height, t % 2 ? RAW_YVYU : RAW_NV21) != job.decoded)
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(KivJpegLibjpegEnc::sharedHolders(), 0);
    EXPECT_EQ(KivJpegLibjpegDec::sharedHolders(), 0);
}

namespace {

// Collects a job's events on whichever thread delivers them and lets the test block until the
// completion, which is the event of kind 1. One mutex covers the event list, the completion count
// and the writes to the thread ids.
class AsyncListener : public KivJpegListener {
public:
    void onEncoderEvent(int kind, int value) override { add(kind, value); }
    void onDecoderEvent(int kind, int value) override { add(kind, value); }
    // The predicate also covers a completion that came before the call, which then returns at
    // once. The result is a copy taken under the lock.
    std::vector<std::pair<int, int>> wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait(lock, [this] { return mCompletions > 0; });
        return mEvents;
    }
    // Public and read without the lock, so look at them only after wait() has returned: both were
    // stored under the mutex that wait() takes. progressThread keeps just the latest progress
    // call's thread.
    std::thread::id completionThread;
    std::thread::id progressThread;

private:
    void add(int kind, int value) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.emplace_back(kind, value);
        (kind == 1 ? completionThread : progressThread) = std::this_thread::get_id();
        if (kind == 1) {
            ++mCompletions;
            // Notifying with the lock held means the waiter cannot return, and its listener go
            // away, while notify_all is still running.
            mDone.notify_all();
        }
    }
    std::mutex mMutex;
    std::condition_variable mDone;
    std::vector<std::pair<int, int>> mEvents;
    int mCompletions = 0;
};

}  // namespace

TEST(LibjpegShared, AsyncJobsOnTheSharedInstanceCompleteOnceAfterTheirProgress) {
    kivtest::AndroidLogCapture quiet;
    constexpr int kJobs = 4;
    const std::vector<Job> jobs = makeJobs(kJobs);
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    std::vector<std::vector<std::uint8_t>> frames, outputs;
    // Sized up front so that no record moves while its job runs; the stream length is read back
    // from the same record afterwards.
    std::vector<jpeg_encoder> records(kJobs);
    // A listener holds a mutex and so cannot be moved or copied; the vector has to be built at its
    // final length.
    std::vector<AsyncListener> listeners(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        frames.push_back(jobs[i].frame);
        outputs.emplace_back(jobs[i].width * jobs[i].height * 3 + 2048);
    }
    // All jobs are started before the first wait, so several can be pending at once on the one
    // instance and its single caller-side holder.
    for (int i = 0; i < kJobs; ++i) {
        jpeg_encoder& job = records[i];
        job = jpeg_encoder{};
        job.inBuf = frames[i].data();
        job.width = jobs[i].width;
        job.height = jobs[i].height;
        job.format = static_cast<RAW_FORMAT>(jobs[i].format);
        job.outBuf = outputs[i].data();
        job.outBufSize = static_cast<int>(outputs[i].size());
        job.quality = 85;
        job.listener = &listeners[i];
        ASSERT_EQ(encoder->startEncodeAsync(job), 0);
    }
    // Waiting in start order is fine even if the jobs finish in another: a listener that is
    // already done returns immediately.
    for (int i = 0; i < kJobs; ++i) {
        const std::vector<std::pair<int, int>> events = listeners[i].wait();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back(), std::make_pair(1, 0)) << "completion last, with status 0";
        // Stops one short of the end to leave out the completion. Progress values must rise
        // strictly, so a repeated value fails too.
        for (std::size_t e = 0; e + 1 < events.size(); ++e) {
            EXPECT_EQ(events[e].first, 0);
            if (e > 0) {
                EXPECT_GT(events[e].second, events[e - 1].second);
            }
        }
        EXPECT_NE(listeners[i].completionThread, std::this_thread::get_id());
        EXPECT_EQ(listeners[i].completionThread, listeners[i].progressThread);
        const std::vector<std::uint8_t> stream(outputs[i].begin(), outputs[i].begin() + records[i].jpegSize);
        EXPECT_EQ(stream, jobs[i].jpeg) << "job " << i;
    }
    // A result of 0 shows that each job had returned its own holder by the time its completion was
    // seen.
    EXPECT_EQ(KivJpegEncoder::release(encoder), 0);
}

TEST(LibjpegShared, AsyncDecodeReportsItsStatus) {
    kivtest::AndroidLogCapture quiet;
    const std::vector<std::uint8_t> jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    // Really 67944 bytes, which is 149 rows of 228 pixels at two bytes each, the odd width rounded
    // up to a whole pixel pair. The refusal therefore comes from the stated size of 100 alone.
    std::vector<std::uint8_t> out(227 * 149 * 2 + 2 * 149);
    AsyncListener listener;
    jpeg_decoder job{};
    job.inBuf = const_cast<std::uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = out.data();
    job.outBufSize = 100;  // too small: status 5 as the completion value
    job.format = RAW_YUYV;
    job.width = 227;
    job.height = 149;
    job.listener = &listener;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    ASSERT_EQ(decoder->startDecodeAsync(job), 0);
    // Starting the job still returns 0; the failure arrives only through the listener, as a single
    // event with no progress before it.
    EXPECT_EQ(listener.wait(), (std::vector<std::pair<int, int>>{{1, 5}}));
    KivJpegDecoder::release(decoder);
}

namespace {

// Holds the job's first progress call until the test lets it go; records the completion.
class HeldAtFirstProgress : public KivJpegListener {
public:
    // Blocks the encoding thread inside its first progress call, which pins the job in mid-run.
    // Later progress calls return at once, and the completion is handled first so that it never
    // waits.
    void onEncoderEvent(int kind, int value) override {
        std::unique_lock<std::mutex> lock(mMutex);
        if (kind == 1) {
            mStatus = value;
            mCompleted = true;
            mChanged.notify_all();
            return;
        }
        if (mEntered) return;
        mEntered = true;
        mChanged.notify_all();
        // Waiting releases the mutex, which is what lets waitUntilEntered() and letGo() get in
        // while the job is held.
        mChanged.wait(lock, [this] { return mLetGo; });
    }
    void waitUntilEntered() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mEntered; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mMutex);
        mLetGo = true;
        mChanged.notify_all();
    }
    int waitForCompletion() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mCompleted; });
        return mStatus;
    }

private:
    std::mutex mMutex;
    // One condition variable serves three different flags, so each wait checks its own flag and
    // each change wakes everyone.
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mLetGo = false;
    bool mCompleted = false;
    int mStatus = -1;
};

}  // namespace

// The caller gives its only holder back while the job runs: the worker's own holder keeps the
// instance alive to the end of the job, and is given back before the completion call.
TEST(LibjpegShared, ReleasingTheOnlyHolderDuringAnAsyncJobKeepsTheInstanceForTheJob) {
    KIV_REQUIRE_TESTDATA();
    kivtest::AndroidLogCapture quiet;
    const std::vector<Job> jobs = makeJobs(1);
    std::vector<std::uint8_t> frame = jobs[0].frame;
    std::vector<std::uint8_t> out(jobs[0].width * jobs[0].height * 3 + 2048);
    HeldAtFirstProgress listener;
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.width = jobs[0].width;
    job.height = jobs[0].height;
    job.format = static_cast<RAW_FORMAT>(jobs[0].format);
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = 85;
    job.listener = &listener;
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
    ASSERT_EQ(KivJpegLibjpegEnc::sharedHolders(), 1);
    ASSERT_EQ(encoder->startEncodeAsync(job), 0);
    // The release below must come after this point: the job is then known to be running and cannot
    // finish until letGo().
    listener.waitUntilEntered();
    EXPECT_EQ(KivJpegEncoder::release(encoder), 1) << "the worker still holds the instance";
    // The pointer is only compared from here on, as the caller no longer owns a holder.
    EXPECT_EQ(KivJpegLibjpegEnc::sInstance, encoder);
    listener.letGo();
    EXPECT_EQ(listener.waitForCompletion(), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + job.jpegSize), jobs[0].jpeg);
    // Checked straight after the completion with nothing to wait on, so a worker that gave its
    // holder back later would make these two checks fail.
    EXPECT_EQ(KivJpegLibjpegEnc::sharedHolders(), 0);
    EXPECT_EQ(KivJpegLibjpegEnc::sInstance, nullptr);
}
