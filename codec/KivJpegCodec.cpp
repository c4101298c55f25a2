// Running a job on a codec: synchronous and asynchronous starts, the worker bodies, release.
#include "KivJpegCodec.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <new>

namespace android {

namespace {

// Binding a job and running it happen under one lock per codec object, so that two threads
// starting jobs on one shared backend each get their own job run. The locks live outside the
// objects (plug-ins build objects on a fixed layout) in a small table indexed by address; two
// objects that share a stripe merely run one after the other. The stripes are recursive so that
// a listener may start a job on another codec from inside a progress call, even when that codec
// happens to share the stripe.
std::recursive_mutex& runLock(const void* codec) {
    static std::recursive_mutex stripes[64];
    return stripes[(reinterpret_cast<std::uintptr_t>(codec) >> 4) % 64];
}

int runJob(KivJpegEncoder* codec) { return codec->encode(); }
int runJob(KivJpegDecoder* codec) { return codec->decode(); }

void reportCompletion(jpeg_encoder* job, int status) {
    if (KivJpegListener* listener = job->listener) listener->onEncoderEvent(1, status);
}
void reportCompletion(jpeg_decoder* job, int status) {
    if (KivJpegListener* listener = job->listener) listener->onDecoderEvent(1, status);
}

template <typename Codec, typename Job>
int runBound(Codec* codec, Job* job) {
    std::lock_guard<std::recursive_mutex> lock(runLock(codec));
    codec->mJob = job;
    return runJob(codec);
}

// Runs whatever job is bound to the codec, as the public worker entries do.
template <typename Codec>
void runBoundJobAndComplete(Codec* codec) {
    int status;
    decltype(codec->mJob) job;
    {
        std::lock_guard<std::recursive_mutex> lock(runLock(codec));
        job = codec->mJob;
        status = runJob(codec);
    }
    if (job) reportCompletion(job, status);
}

// What an asynchronous start hands its worker: the job travels with the codec, and is bound
// only under the codec's lock, so that neither a job already running on a shared object nor a
// later start can change which job either of them runs.
template <typename Codec, typename Job>
struct Work {
    Codec* codec;
    Job* job;
};

// The worker's body: run the job, then report completion outside the lock so that the listener
// may release the codec or start another job on it.
template <typename Codec, typename Job>
void* runWork(void* argument) {
    auto* work = static_cast<Work<Codec, Job>*>(argument);
    Codec* codec = work->codec;
    Job* job = work->job;
    delete work;
    reportCompletion(job, runBound(codec, job));
    return nullptr;
}

// Status returned by an asynchronous start whose worker could not be created; no completion
// call follows it.
constexpr int kStartFailed = 1;

template <typename Codec, typename Job>
int startDetached(Codec* codec, Job* job) {
    auto* work = new (std::nothrow) Work<Codec, Job>{codec, job};
    if (!work) return kStartFailed;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete work;
        return kStartFailed;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &runWork<Codec, Job>, work);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete work;
        return kStartFailed;
    }
    return 0;
}

// Shared by both release() operations: the handle is read before decref() so that nothing can
// have deleted the object when it is read.
template <typename Codec>
int releaseCodec(Codec* codec) {
    if (!codec) return -1;
    void* handle = codec->mLibHandle;
    const int holders = codec->decref();
    if (holders != 0) return holders;
    delete codec;
    if (handle) dlclose(handle);
    return 0;
}

}  // namespace

KivJpegListener::~KivJpegListener() = default;
void KivJpegListener::onEncoderEvent(int, int) {}
void KivJpegListener::onDecoderEvent(int, int) {}

KivJpegCodec::~KivJpegCodec() = default;

KivJpegEncoder::KivJpegEncoder() : mLibHandle(nullptr), mJob(nullptr) {}
KivJpegEncoder::~KivJpegEncoder() = default;

int KivJpegEncoder::startEncodeSync(jpeg_encoder& job) { return runBound(this, &job); }

int KivJpegEncoder::startEncodeAsync(jpeg_encoder& job) { return startDetached(this, &job); }

void* KivJpegEncoder::encoderEntry(void* codec) {
    runBoundJobAndComplete(static_cast<KivJpegEncoder*>(codec));
    return nullptr;
}

int KivJpegEncoder::release(KivJpegEncoder* codec) { return releaseCodec(codec); }

KivJpegDecoder::KivJpegDecoder() : mLibHandle(nullptr), mJob(nullptr) {}
KivJpegDecoder::~KivJpegDecoder() = default;

int KivJpegDecoder::startDecodeSync(jpeg_decoder& job) { return runBound(this, &job); }

int KivJpegDecoder::startDecodeAsync(jpeg_decoder& job) { return startDetached(this, &job); }

void* KivJpegDecoder::decoderEntry(void* codec) {
    runBoundJobAndComplete(static_cast<KivJpegDecoder*>(codec));
    return nullptr;
}

int KivJpegDecoder::release(KivJpegDecoder* codec) { return releaseCodec(codec); }

}  // namespace android
