// The library's worker pool: threads made on first use, woken per batch, joined at unload.
#include "kernels/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "diag/settings.h"

namespace kiv {

namespace {

// More threads than this never pay for a frame of a camera's size.
constexpr int kMostThreads = 64;

std::atomic<int> sTestingCount{0};

// Registered trims: written at static set-up, read by whoever trims.
std::atomic<CacheTrim> sTrims[kMostCacheTrims];
std::atomic<int> sTrimCount{0};
std::atomic<bool> sCachesHeld{false};
// How often the pool's first thread looks for cached work areas out of use.
constexpr auto kTrimTick = std::chrono::seconds(1);
// How long a call that made pool threads waits for them to begin (see ensureThreads).
constexpr auto kStartWait = std::chrono::milliseconds(50);

bool runTrims(bool idleOnly) {
    bool held = false;
    const int count = sTrimCount.load(std::memory_order_acquire);
    for (int i = 0; i < count && i < kMostCacheTrims; ++i) {
        const CacheTrim trim = sTrims[i].load(std::memory_order_acquire);
        if (trim != nullptr && trim(idleOnly)) held = true;
    }
    return held;
}

// The hand-over estimate: a running mean of the delays between a batch's publication and each
// pool thread's joining it, and when it was last fed. Relaxed: a lost sample costs nothing.
using Clock = std::chrono::steady_clock;
std::atomic<long long> sHandover{0};
std::atomic<long long> sHandoverFedAt{0};
std::atomic<long long> sHandoverForTesting{-1};
// Without samples the estimate halves this often: a busy spell that kept frames on one thread
// (where nothing is measured) does not keep them there for long after it has passed.
constexpr long long kHandoverHalfLifeNanos = 100000000;

long long nanosNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

long long decayedHandover(long long now) {
    const long long fedAt = sHandoverFedAt.load(std::memory_order_relaxed);
    if (fedAt == 0) return 0;
    const long long halvings = (now - fedAt) / kHandoverHalfLifeNanos;
    return halvings >= 62 ? 0 : sHandover.load(std::memory_order_relaxed) >> halvings;
}

void feedHandover(long long delay, long long now) {
    const long long estimate = decayedHandover(now);
    sHandover.store(estimate + (delay - estimate) / 4, std::memory_order_relaxed);
    sHandoverFedAt.store(now, std::memory_order_relaxed);
}

// Set on pool threads and while a task runs: a parallelFor from there runs inline, so a band
// never waits for threads that may all be waiting for it.
thread_local bool tInsideTask = false;

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// One parallelFor call. It lives on the caller's stack; every field is read and written under
// the pool's mutex, and the caller returns only after the last index has finished, so no pool
// thread can touch a batch that is gone.
struct Batch {
    ParallelTask task;
    void* context;
    int count;
    int next;               // next index to hand out
    int finished;           // indices that have run
    int helpers;            // pool threads that joined
    int maxHelpers;         // pool threads allowed to join
    Batch* link;            // next batch waiting for hands
    long long publishedAt;  // nanosNow() when it was offered to the pool
    bool fresh;             // offered with threads just made, whose start is no hand-over
};

class Pool {
public:
    Pool() { pthread_atfork(&Pool::beforeFork, &Pool::afterForkInParent, &Pool::afterForkInChild); }
    ~Pool() { stop(); }

    void run(Batch& batch);

private:
    // Whether it made any.
    bool ensureThreads(int wanted, std::unique_lock<std::mutex>& lock);
    void workerLoop(bool trims);
    Batch* batchWantingHelp();
    void unlink(Batch* batch);
    // Runs indices of `batch` until none is left; called with the lock held, returns with it held.
    void work(Batch& batch, std::unique_lock<std::mutex>& lock);
    void stop();

    // A forked child has none of the parent's pool threads: it starts with an empty pool, and
    // the parent's threads are forgotten rather than joined.
    static void beforeFork();
    static void afterForkInParent();
    static void afterForkInChild();

    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mDone;
    std::condition_variable mStartedCv;
    Batch* mWaiting = nullptr;
    int mStarted = 0;   // pool threads that have begun their loop
    int mSleeping = 0;  // pool threads waiting for a batch
    std::vector<std::thread> mThreads;
    bool mStopping = false;
};

Batch* Pool::batchWantingHelp() {
    for (Batch* b = mWaiting; b != nullptr; b = b->link) {
        if (b->next < b->count && b->helpers < b->maxHelpers) return b;
    }
    return nullptr;
}

void Pool::unlink(Batch* batch) {
    for (Batch** at = &mWaiting; *at != nullptr; at = &(*at)->link) {
        if (*at == batch) {
            *at = batch->link;
            batch->link = nullptr;
            return;
        }
    }
}

void Pool::work(Batch& batch, std::unique_lock<std::mutex>& lock) {
    while (batch.next < batch.count) {
        const int index = batch.next++;
        if (batch.next == batch.count) unlink(&batch);
        lock.unlock();
        const bool wasInside = tInsideTask;
        tInsideTask = true;
        batch.task(batch.context, index);
        tInsideTask = wasInside;
        lock.lock();
        if (++batch.finished == batch.count) mDone.notify_all();
    }
}

// The first thread also trims the caches: when it has had nothing to do for a tick while a
// cache holds something.
void Pool::workerLoop(bool trims) {
    tInsideTask = true;
    std::unique_lock<std::mutex> lock(mMutex);
    ++mStarted;
    mStartedCv.notify_all();
    while (!mStopping) {
        Batch* batch = batchWantingHelp();
        if (batch == nullptr) {
            if (!trims || !sCachesHeld.load(std::memory_order_relaxed)) {
                ++mSleeping;
                mWork.wait(lock);
                --mSleeping;
                continue;
            }
            ++mSleeping;
            const std::cv_status woken = mWork.wait_for(lock, kTrimTick);
            --mSleeping;
            if (woken == std::cv_status::timeout && !mStopping) {
                sCachesHeld.store(false, std::memory_order_relaxed);
                lock.unlock();
                if (runTrims(true)) sCachesHeld.store(true, std::memory_order_relaxed);
                lock.lock();
            }
            continue;
        }
        ++batch->helpers;
        if (!batch->fresh) {
            const long long now = nanosNow();
            feedHandover(now - batch->publishedAt, now);
        }
        work(*batch, lock);
    }
}

// Grows the pool to `wanted` threads; a thread that cannot be made leaves the pool smaller, which
// only means the caller does more of its own bands. New threads are given a moment to begin, so
// that what a thread's start costs (the C library's and a sanitizer's own blocks) belongs to the
// call that made it rather than to whatever the process does next. Only a moment: in a child
// forked while another thread held a lock of the C library or a sanitizer, a new thread may never
// begin, and the caller then runs the bands itself as it always can.
bool Pool::ensureThreads(int wanted, std::unique_lock<std::mutex>& lock) {
    wanted = std::min(wanted, kMostThreads);
    bool made = false;
    while (static_cast<int>(mThreads.size()) < wanted) {
        try {
            const bool first = mThreads.empty();
            mThreads.emplace_back([this, first] { workerLoop(first); });
            made = true;
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    if (made) {
        mStartedCv.wait_for(lock, kStartWait, [this] { return mStarted >= static_cast<int>(mThreads.size()); });
    }
    return made;
}

void Pool::run(Batch& batch) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mStopping) {
        batch.fresh = ensureThreads(batch.maxHelpers, lock);
        batch.link = mWaiting;
        mWaiting = &batch;
        batch.publishedAt = nanosNow();
        // Only as many threads as the batch can take: waking the whole pool for a batch of a few
        // bands would have every thread queue on the mutex that the bands report back through.
        // One call wakes them all when the batch can take every sleeping thread.
        const int wanted = std::min(batch.maxHelpers, batch.count - 1);
        if (wanted >= mSleeping) {
            mWork.notify_all();
        } else {
            for (int i = 0; i < wanted; ++i) mWork.notify_one();
        }
    }
    const bool offered = !mStopping && !batch.fresh;
    work(batch, lock);
    const long long callerDone = nanosNow();
    // No thread came while the caller ran every band: the hand-over took longer than the whole
    // batch. A bound from below: it says something only where it exceeds the estimate.
    if (offered && batch.helpers == 0) {
        const long long now = nanosNow();
        if (now - batch.publishedAt > handoverNanos()) feedHandover(now - batch.publishedAt, now);
    }
    mDone.wait(lock, [&batch] { return batch.finished == batch.count; });
    // The wait for bands that threads took and had not finished when the caller ran out of work:
    // on a machine whose cores are busy, a thread that took a band may be stopped in it. Also a
    // bound from below, fed where it exceeds the estimate.
    if (offered && batch.helpers > 0) {
        const long long now = nanosNow();
        if (now - callerDone > handoverNanos()) feedHandover(now - callerDone, now);
    }
}

void Pool::stop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWork.notify_all();
    for (std::thread& t : mThreads) {
        if (t.joinable()) t.join();
    }
    mThreads.clear();
}

Pool& pool() {
    // Its destructor joins the threads when the library is unloaded.
    static Pool p;
    return p;
}

// The pool (not its threads, which come with the first batch) is made while the library loads,
// so that its fork handlers are registered then: registering them on first use could wait for a
// fork in progress with the first-use guard held, which the child would then wait for forever.
const bool gPoolMadeAtLoad = (pool(), true);

void Pool::beforeFork() { pool().mMutex.lock(); }

void Pool::afterForkInParent() { pool().mMutex.unlock(); }

void Pool::afterForkInChild() {
    Pool& p = pool();
    // The threads named here do not exist in the child; their handles are left alone for good.
    new (std::nothrow) std::vector<std::thread>(std::move(p.mThreads));
    p.mThreads.clear();
    p.mWaiting = nullptr;
    p.mStarted = 0;
    p.mSleeping = 0;
    new (&p.mStartedCv) std::condition_variable();
    new (&p.mWork) std::condition_variable();
    new (&p.mDone) std::condition_variable();
    new (&p.mMutex) std::mutex();
}

}  // namespace

int workerCount() {
    const int testing = sTestingCount.load(std::memory_order_relaxed);
    if (testing > 0) return std::min(testing, kMostThreads);
    const int cores = std::min(usableCores(), kMostThreads);
    const int cap = settings().threads;
    return cap > 0 ? std::min(cores, cap) : cores;
}

void registerCacheTrim(CacheTrim trim) {
    const int at = sTrimCount.load(std::memory_order_relaxed);
    if (at >= kMostCacheTrims) return;
    sTrims[at].store(trim, std::memory_order_release);
    sTrimCount.store(at + 1, std::memory_order_release);
}

void noteCacheHeld() {
    if (!sCachesHeld.load(std::memory_order_relaxed)) sCachesHeld.store(true, std::memory_order_relaxed);
}

void releaseCaches() { runTrims(false); }

long long handoverNanos() {
    const long long testing = sHandoverForTesting.load(std::memory_order_relaxed);
    if (testing >= 0) return testing;
    return decayedHandover(nanosNow());
}

void setHandoverNanosForTesting(long long nanos) {
    sHandoverForTesting.store(nanos >= 0 ? nanos : -1, std::memory_order_relaxed);
}

void setWorkerCountForTesting(int count) { sTestingCount.store(count > 0 ? count : 0, std::memory_order_relaxed); }

void parallelFor(int count, ParallelTask task, void* context, int maxThreads) {
    if (count <= 0) return;
    int threads = maxThreads > 0 ? std::min(maxThreads, workerCount()) : workerCount();
    threads = std::min(threads, count);
    if (threads <= 1 || tInsideTask) {
        for (int i = 0; i < count; ++i) task(context, i);
        return;
    }
    Batch batch{task, context, count, 0, 0, 0, threads - 1, nullptr, 0, false};
    pool().run(batch);
}

}  // namespace kiv
