// One small pool of worker threads shared by every job of the library. Large frames are cut into
// bands (or JPEG chunks) and handed to parallelFor; the pool's threads and the calling thread
// take bands from the same batch, so a call makes progress even when every pool thread is busy
// with another caller's batch, and a band that itself calls parallelFor runs that inline.
#ifndef KIV_KERNELS_WORKER_POOL_H
#define KIV_KERNELS_WORKER_POOL_H

namespace kiv {

// Threads one job may use, at least 1: the cores this process may run on (its affinity mask),
// capped by KIV_THREADS; the value set by setWorkerCountForTesting when there is one.
int workerCount();

// Replaces workerCount()'s answer (also above the core count, to test many threads on a small
// machine); 0 restores the default. White-box tests only.
void setWorkerCountForTesting(int count);

using ParallelTask = void (*)(void* context, int index);

// Runs task(context, i) once for every i in [0, count), on at most maxThreads threads at once
// (0 means workerCount()), the calling thread among them, and returns when all have run. It
// allocates nothing per call and never throws; tasks must not throw either. Indices are handed
// out in increasing order, so a task may rely on lower indices having started before it.
void parallelFor(int count, ParallelTask task, void* context, int maxThreads = 0);

// The same for a callable taking the index; `body` must outlive the call (it does: the call
// returns only when every index has run).
template <class Body>
void parallelFor(int count, Body& body, int maxThreads = 0) {
    parallelFor(
        count, [](void* context, int index) { (*static_cast<Body*>(context))(index); }, &body, maxThreads);
}

// How long a batch has recently waited for a pool thread to take its first band, in
// nanoseconds: a running estimate over the last batches that went to the pool (a sleeping thread
// takes microseconds to wake on an idle machine, far longer when every core is busy). It halves
// every 100 ms without a sample, so that a busy spell that kept frames on one thread does not
// keep them there after it has passed; the start of threads just made is not counted. Band
// counts follow it.
long long handoverNanos();
// Replaces the estimate (a value of 0 or more) for white-box tests; -1 goes back to measuring.
void setHandoverNanosForTesting(long long nanos);

// Caches of per-thread work areas kept between calls register a trim: the pool calls it with
// `idleOnly` true from one of its threads every second or so while it holds something (the trim
// then frees what has not been used for a few seconds), and releaseCaches() calls every trim with
// false to free all that no call is using. A trim answers whether it still holds anything; it
// must not call parallelFor. At most kMostCacheTrims are kept; registering is for static set-up.
using CacheTrim = bool (*)(bool idleOnly);
constexpr int kMostCacheTrims = 16;
void registerCacheTrim(CacheTrim trim);
// Tells the pool that a cache holds something, so that its timed trims run.
void noteCacheHeld();
void releaseCaches();

}  // namespace kiv

#endif
