// Running jobs on a codec: what the start operations return, listener calls, release().
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "meeting.h"
#include "sanitizers.h"
#include "watchdog.h"

using namespace android;

using kivtest::kThreadSanitizer;
using kivtest::Meeting;

namespace {

// An encoder whose encode() reports two progress steps and returns a set status.
class FakeEncoder : public KivJpegEncoder {
public:
    // `holders` is how many more holders decref() reports before it reaches 0; with the default,
    // the first release is already the last.
    explicit FakeEncoder(int status, int holders = 0) : mStatus(status), mHolders(holders) {}
    TYPE codecType() const override { return TYPE_SW; }
    const char* codecName() const override { return "Fake"; }
    // Returns the count before lowering it and stays at 0 from then on: two holders give 2, 1, 0.
    int decref() override { return mHolders > 0 ? mHolders-- : 0; }
    int encode() override {
        mEncodedOn = std::this_thread::get_id();
        if (mJob->listener) {
            mJob->listener->onEncoderEvent(0, 5);
            mJob->listener->onEncoderEvent(0, 10);
        }
        mJob->jpegSize = mJob->width;  // proves which job was run
        // Raised after jpegSize is written and with release order, so a thread that sees the new
        // count through an acquire load also sees the finished record.
        mRuns.fetch_add(1, std::memory_order_release);
        return mStatus;
    }
    std::thread::id mEncodedOn;
    std::atomic<int> mRuns{0};

private:
    int mStatus;
    int mHolders;
};

// Reports a single progress step and returns 6, so an asynchronous run yields two events: that
// step and the completion.
class FakeDecoder : public KivJpegDecoder {
public:
    TYPE codecType() const override { return TYPE_SW; }
    const char* codecName() const override { return "Fake"; }
    int decref() override { return 0; }
    int decode() override {
        if (mJob->listener) mJob->listener->onDecoderEvent(0, 3);
        return 6;
    }
};

struct Event {
    int kind;
    int value;
    std::thread::id thread;
};

// Keeps events in order of arrival, each with the thread that delivered it. The mutex is needed
// because a worker may add events while the test reads them.
class RecordingListener : public KivJpegListener {
public:
    void onEncoderEvent(int kind, int value) override { add(kind, value); }
    void onDecoderEvent(int kind, int value) override { add(kind, value); }
    // Blocks until the newest event is a completion, kind 1, and has no timeout. The events are
    // copied under the lock, so the caller can examine them without it.
    std::vector<Event> waitForCompletion() {
        std::unique_lock<std::mutex> lock(mMutex);
        mCompleted.wait(lock, [this] { return !mEvents.empty() && mEvents.back().kind == 1; });
        return mEvents;
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    void add(int kind, int value) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back({kind, value, std::this_thread::get_id()});
        // Notifies with the mutex still held: the waiter cannot return, and so cannot destroy the
        // listener, before notify_all is done.
        if (kind == 1) mCompleted.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCompleted;
    std::vector<Event> mEvents;
};

}  // namespace

TEST(CodecRun, SyncReturnsEncodeStatusAndReportsProgressOnly) {
    FakeEncoder encoder(5);
    RecordingListener listener;
    jpeg_encoder job{};
    job.listener = &listener;
    EXPECT_EQ(encoder.startEncodeSync(job), 5);
    EXPECT_EQ(encoder.mJob, &job);
    const std::vector<Event> events = listener.events();
    // Two events are the two progress steps. A synchronous run hands its status back as the return
    // value, so no kind 1 event may follow.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, 0);
    EXPECT_EQ(events[1].value, 10);
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
}

TEST(CodecRun, AsyncReturnsAtOnceAndCompletesOnAnotherThreadAfterProgress) {
    FakeEncoder encoder(3);
    RecordingListener listener;
    jpeg_encoder job{};
    job.listener = &listener;
    // 0 only says that the job was started; the encode status 3 arrives as the value of the
    // completion event. Codec, listener and record are locals, so the test relies on the worker
    // having finished with them once completion is reported.
    EXPECT_EQ(encoder.startEncodeAsync(job), 0);
    const std::vector<Event> events = listener.waitForCompletion();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].kind, 1);
    EXPECT_EQ(events[2].value, 3);
    EXPECT_NE(events[2].thread, std::this_thread::get_id());
    // Progress and completion come from the same worker thread, which is not the caller's.
    EXPECT_EQ(events[0].thread, events[2].thread);
}

TEST(CodecRun, AsyncDecodeReportsDecodeStatus) {
    FakeDecoder decoder;
    RecordingListener listener;
    jpeg_decoder job{};
    job.listener = &listener;
    EXPECT_EQ(decoder.startDecodeAsync(job), 0);
    const std::vector<Event> events = listener.waitForCompletion();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].value, 6);
}

TEST(CodecRun, AsyncWithoutListenerRunsToItsEnd) {
    // Without a listener nothing tells the caller when the worker is done with the codec and the
    // record, so both outlive the test.
    static FakeEncoder encoder(0);
    static jpeg_encoder job{};
    job.width = 77;
    job.jpegSize = 0;
    // The codec is static and keeps its count when the test is repeated in one process, so the
    // loop waits for a change and not for a fixed number.
    const int runsBefore = encoder.mRuns.load(std::memory_order_acquire);
    ASSERT_EQ(encoder.startEncodeAsync(job), 0);
    while (encoder.mRuns.load(std::memory_order_acquire) == runsBefore) std::this_thread::yield();
    EXPECT_EQ(job.jpegSize, 77);
}

// Binding a job and running it must be one step for other callers. If thread 5 could rebind the
// codec between thread 3's binding and its encode(), the run would write to record 5 and could
// leave record 3 at 0.
TEST(CodecRun, ConcurrentStartsOnOneObjectEachRunTheirOwnJob) {
    FakeEncoder shared(0);
    constexpr int kThreads = 8;
    std::vector<jpeg_encoder> jobs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        jobs[i] = jpeg_encoder{};
        jobs[i].width = 100 + i;
        threads.emplace_back([&shared, &jobs, i] {
            for (int round = 0; round < 200; ++round) {
                // Cleared every round, so a result left from the round before cannot pass for a
                // new one.
                jobs[i].jpegSize = 0;
                shared.startEncodeSync(jobs[i]);
                ASSERT_EQ(jobs[i].jpegSize, 100 + i);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST(CodecRun, ReleaseOfNullIsMinusOne) {
    EXPECT_EQ(KivJpegEncoder::release(nullptr), -1);
    EXPECT_EQ(KivJpegDecoder::release(nullptr), -1);
}

TEST(CodecRun, ReleaseKeepsASharedObjectUntilTheLastHolder) {
    // Must come from new, since the release that sees 0 deletes the object.
    auto* encoder = new FakeEncoder(0, 2);
    EXPECT_EQ(KivJpegEncoder::release(encoder), 2);
    EXPECT_EQ(KivJpegEncoder::release(encoder), 1);
    EXPECT_EQ(KivJpegEncoder::release(encoder), 0);  // deleted here; LeakSanitizer checks
}

TEST(CodecRun, ReleaseOfBuiltInObjectDeletesWithoutClosingALibrary) {
    auto* decoder = new FakeDecoder;
    // A null library handle marks a codec that came from no plug-in library, so release() has
    // nothing to close. The first release already deletes, because this decref() returns 0.
    EXPECT_EQ(decoder->mLibHandle, nullptr);
    EXPECT_EQ(decoder->mJob, nullptr);
    EXPECT_EQ(KivJpegDecoder::release(decoder), 0);
}

namespace {

// An encoder whose encode() waits until the test lets it go, then records the job it ends with.
class GatedEncoder : public KivJpegEncoder {
public:
    TYPE codecType() const override { return TYPE_SW; }
    const char* codecName() const override { return "Gated"; }
    int decref() override { return 0; }
    int encode() override {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            ++mEntered;
            mChanged.notify_all();
            // The wait gives up the mutex, which lets waitUntilEntered() and open() in. The gate
            // stays open once opened, so later runs pass straight through.
            mChanged.wait(lock, [this] { return mOpen; });
        }
        mJob->jpegSize = mJob->width;  // read through the binding at the end of the run
        return 0;
    }
    void waitUntilEntered(int count) {
        std::unique_lock<std::mutex> lock(mMutex);
        // Tests the count and not the notification, so a run that entered before this call is not
        // missed.
        mChanged.wait(lock, [&] { return mEntered >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mEntered = 0;
    bool mOpen = false;
};

}  // namespace

// While the first job is held inside encode(), a second one is started on the same codec. Were the
// new job bound at the moment of the start, the first run would end by writing 22 into `queued`,
// and running.jpegSize would stay 0 instead of becoming 11.
TEST(CodecRun, AsyncStartDoesNotRebindAJobThatIsRunning) {
    GatedEncoder shared;
    jpeg_encoder running{};
    running.width = 11;
    std::thread syncCaller([&] { shared.startEncodeSync(running); });
    shared.waitUntilEntered(1);

    RecordingListener listener;
    jpeg_encoder queued{};
    queued.width = 22;
    queued.listener = &listener;
    // The start must return while the codec is busy: the gate is opened only on the next line, so
    // a start that waited for its turn would hang the test.
    ASSERT_EQ(shared.startEncodeAsync(queued), 0);
    shared.open();
    syncCaller.join();
    listener.waitForCompletion();
    EXPECT_EQ(running.jpegSize, 11);
    EXPECT_EQ(queued.jpegSize, 22);
}

TEST(CodecRun, EncoderEntryRunsTheBoundJobAndReportsCompletion) {
    FakeEncoder encoder(4);
    RecordingListener listener;
    jpeg_encoder job{};
    job.width = 9;
    job.listener = &listener;
    encoder.mJob = &job;
    // Called directly on the test's thread, with the job bound beforehand because the entry takes
    // only the codec. The null return carries no status; the 4 appears in the completion event
    // alone.
    EXPECT_EQ(KivJpegEncoder::encoderEntry(&encoder), nullptr);
    const std::vector<Event> events = listener.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].kind, 1);
    EXPECT_EQ(events[2].value, 4);
    EXPECT_EQ(job.jpegSize, 9);
}

TEST(CodecRun, AListenerMayStartAJobOnAnotherCodecFromAProgressCall) {
    // Objects 64 * 16 bytes apart, as a lock table indexed by address bits would put together.
    struct Nested : KivJpegListener {
        KivJpegEncoder* other = nullptr;
        jpeg_encoder otherJob{};
        // The size check keeps the second progress step from starting the job again: the nested
        // run has by then set jpegSize to 5.
        void onEncoderEvent(int kind, int) override {
            if (kind == 0 && other && otherJob.jpegSize == 0) other->startEncodeSync(otherJob);
        }
    };
    // The 16-byte alignment and the distance of 1024 bytes give both codecs the same low ten
    // address bits. If they shared a plain lock, the nested start would wait for its own thread.
    alignas(16) static unsigned char storage[64 * 16 + sizeof(FakeEncoder)];
    auto* first = new (storage) FakeEncoder(0);
    auto* second = new (storage + 64 * 16) FakeEncoder(0);
    Nested listener;
    listener.other = second;
    listener.otherJob.width = 5;
    jpeg_encoder job{};
    job.listener = &listener;
    EXPECT_EQ(first->startEncodeSync(job), 0);
    EXPECT_EQ(listener.otherJob.jpegSize, 5);
    // The objects were built in static storage with placement new, so only their destructors are
    // run; delete or release() would try to free memory that new did not allocate.
    first->~FakeEncoder();
    second->~FakeEncoder();
}

namespace {

// Runs an action from the first progress call of the job it listens to.
class OnFirstProgress : public KivJpegListener {
public:
    explicit OnFirstProgress(std::function<void()> action) : mAction(std::move(action)) {}
    void onEncoderEvent(int kind, int) override {
        if (kind != 0 || mFired) return;
        // Set before the action runs, so a progress call made during the action does not start it
        // a second time. The later progress step (0, 10) is ignored for the same reason.
        mFired = true;
        mAction();
    }

private:
    std::function<void()> mAction;
    bool mFired = false;
};

// Two fake encoders whose addresses are 64 * 16 bytes apart, as two objects of a process may be.
struct TwoEncoders {
    // Declared ahead of the pointers because members are initialised in this order and both
    // objects are built inside it.
    alignas(16) unsigned char storage[64 * 16 + sizeof(FakeEncoder)];
    FakeEncoder* first = new (storage) FakeEncoder(0);
    FakeEncoder* second = new (storage + 64 * 16) FakeEncoder(0);
    ~TwoEncoders() {
        first->~FakeEncoder();
        second->~FakeEncoder();
    }
};

}  // namespace

TEST(CodecRun, AListenerMayWaitForAJobOnAnotherCodecRunningOnAnotherThread) {
    kivtest::runWithWatchdog("listener waits for another thread's job", [] {
        TwoEncoders codecs;
        jpeg_encoder otherJob{};
        otherJob.width = 6;
        int otherStatus = -1;
        OnFirstProgress listener([&] {
            std::thread helper([&] { otherStatus = codecs.second->startEncodeSync(otherJob); });
            // The listener does not return until the helper is done, so the first codec stays busy
            // all along. If the two codecs shared a lock, even a recursive one would hang here,
            // since the helper is a different thread.
            helper.join();
        });
        jpeg_encoder job{};
        job.width = 3;
        job.listener = &listener;
        EXPECT_EQ(codecs.first->startEncodeSync(job), 0);
        EXPECT_EQ(otherStatus, 0);
        EXPECT_EQ(otherJob.jpegSize, 6);
        EXPECT_EQ(job.jpegSize, 3);
    });
}

TEST(CodecRun, AJobStartedOnTheCodecThatIsCallingItsListenerIsRefused) {
    kivtest::AndroidLogCapture log;
    kivtest::runWithWatchdog("listener restarts its own codec", [&] {
        FakeEncoder codec(0);
        jpeg_encoder innerJob{};
        innerJob.width = 8;
        int innerStatus = -1;
        // The codec is still inside encode() for the outer job, which cannot end before this call
        // returns. Waiting for its turn would therefore last forever, so the start has to come
        // back with an error.
        OnFirstProgress listener([&] { innerStatus = codec.startEncodeSync(innerJob); });
        jpeg_encoder job{};
        job.width = 4;
        job.listener = &listener;
        EXPECT_EQ(codec.startEncodeSync(job), 0);
        // 1 is the refusal and not an encode status, as this fake's encode() returns 0. The run
        // count of 1 below confirms that only the outer job reached it.
        EXPECT_EQ(innerStatus, 1);
        EXPECT_EQ(innerJob.jpegSize, 0) << "the refused job did not run";
        EXPECT_EQ(job.jpegSize, 4) << "the running job kept its binding";
        EXPECT_EQ(codec.mRuns.load(), 1);
    });
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KivJpegInterface",
                             "Codec Fake is running a job that waits for this one. Job refused."))
        << log.dump();
}

// Each thread runs a job on its own shared codec; inside the listener, once both are there, each
// starts a job on the other's codec. One of the two waits for the other, which must not wait
// back: its job is refused, and both outer jobs end.
TEST(CodecRun, CrossedListenersOnTwoBusyCodecsRefuseOneJobInsteadOfHanging) {
    kivtest::AndroidLogCapture quiet;
    kivtest::runWithWatchdog("crossed listeners", [] {
        TwoEncoders codecs;
        FakeEncoder* own[2] = {codecs.first, codecs.second};
        Meeting meeting(2);
        int innerStatus[2] = {-1, -1};
        int outerStatus[2] = {-1, -1};
        jpeg_encoder innerJobs[2] = {};
        auto side = [&](int i) {
            OnFirstProgress listener([&, i] {
                meeting.arrive();
                // Side 0 starts its inner job on the second codec and side 1 on the first, each
                // while still holding its own. The inner records have no listener, so nothing
                // nests deeper.
                innerStatus[i] = own[1 - i]->startEncodeSync(innerJobs[i]);
            });
            jpeg_encoder job{};
            job.listener = &listener;
            outerStatus[i] = own[i]->startEncodeSync(job);
        };
        std::thread other(side, 1);
        side(0);
        other.join();
        EXPECT_EQ(outerStatus[0], 0);
        EXPECT_EQ(outerStatus[1], 0);
        // Which side is refused depends on timing, so only the pair is checked: one 0 and one 1.
        // Two refusals would make the minimum 1, and a listener that did not run would leave a -1.
        EXPECT_EQ(std::min(innerStatus[0], innerStatus[1]), 0);
        EXPECT_EQ(std::max(innerStatus[0], innerStatus[1]), 1);
    });
}

// A process forks while its other threads keep creating, running and releasing codecs, so that
// some fork lands while one of them is inside the library's bookkeeping. The child has only the
// forking thread: every codec call it makes must still end.
TEST(CodecRun, AForkedChildRunsJobsWhateverTheOtherThreadsWereDoing) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer cannot fork a process with threads running";
    // Held for the whole test, so that the loops below never allocate: the child must not meet
    // an allocator lock that a parent thread held.
    KivJpegEncoder* keptEncoder = create_KivJpegLibjpegEnc(nullptr);
    KivJpegDecoder* keptDecoder = create_KivJpegLibjpegDec(nullptr);
    ASSERT_NE(keptEncoder, nullptr);
    ASSERT_NE(keptDecoder, nullptr);
    // One pass through the paths that parent threads and child share: running a job, logging, and
    // creating and releasing both libjpeg codecs. The result is true only if the job really ran.
    auto oneRound = [] {
        FakeEncoder fake(0);
        jpeg_encoder job{};
        job.width = 8;
        fake.startEncodeSync(job);
        __android_log_print(ANDROID_LOG_DEBUG, "CodecRunTest", "one round on codec %s", fake.codecName());
        KivJpegEncoder::release(create_KivJpegLibjpegEnc(nullptr));
        KivJpegDecoder::release(create_KivJpegLibjpegDec(nullptr));
        return job.jpegSize == 8;
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) oneRound();
        });
    int hung = 0, failed = 0;
    for (int fork_ = 0; fork_ < 40; ++fork_) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);  // a child that waits for a lock nobody can give back ends by the alarm
            // _exit leaves without running exit handlers or static destructors, which belong to
            // the parent's state and could wait for threads that the child does not have.
            _exit(oneRound() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // SIGALRM ends a child that hangs, so death by a signal is counted as a hang. The exit
        // status has a meaning only when the child ended by itself.
        if (WIFSIGNALED(status))
            ++hung;
        else if (WEXITSTATUS(status) != 0)
            ++failed;
        // One hang is proof enough; going on could cost ten seconds for each of the 40 forks.
        if (hung) break;
    }
    stop = true;
    // The loops must have ended before the two kept codecs are released, because these keep the
    // loops from creating and destroying the shared objects anew.
    for (std::thread& t : busy) t.join();
    EXPECT_EQ(hung, 0) << "a forked child waited for a lock held by a thread it does not have";
    EXPECT_EQ(failed, 0);
    KivJpegEncoder::release(keptEncoder);
    KivJpegDecoder::release(keptDecoder);
}
