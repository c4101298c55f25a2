// Running a job on a codec: synchronous and asynchronous starts, the worker bodies, release.
#include "KivJpegCodec.h"

#include <dlfcn.h>
#include <pthread.h>

#include <new>

#include "codec/interface_log.h"
#include "codec/backends/run_hooks.h"
#include "codec/run_lock.h"

namespace android {

namespace {

// Status of a job that can neither run nor wait for its codec (see refuse()).
constexpr int kJobRefused = 1;

int runJob(KivJpegEncoder* codec) { return codec->encode(); }
int runJob(KivJpegDecoder* codec) { return codec->decode(); }

void reportCompletion(KivJpegListener* listener, jpeg_encoder*, int status) {
    if (listener) listener->onEncoderEvent(1, status);
}
void reportCompletion(KivJpegListener* listener, jpeg_decoder*, int status) {
    if (listener) listener->onDecoderEvent(1, status);
}

// A job whose codec is held by this thread, or by a job that waits for this one, would wait
// forever: it is refused, and the jobs already running go on.
template <typename Codec>
int refuse(const Codec& codec, kiv::RunClaim::Outcome outcome) {
    if (outcome == kiv::RunClaim::Outcome::NoRoom)
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "No memory for the run lock of codec %s. Job refused.", codec.codecName());
    else
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "Codec %s is running a job that waits for this one. Job refused.",
                          codec.codecName());
    return kJobRefused;
}

// Binds `job` and runs it under the codec's own lock. A shared backend object (the built-in
// libjpeg instances) that is busy, with another thread's job or with the job whose listener is
// starting this one, is not waited for: the job runs on an object of its own, so that a listener
// may start any job and jobs on other threads never wait behind one that waits for them.
template <typename Codec, typename Job>
int runBound(Codec* codec, Job* job) {
    if (const auto* shared = kiv::sharedRunHooks(*codec)) {
        const kiv::RunClaim claim = kiv::RunClaim::tryTake(codec);
        if (!claim.held()) return shared->runPrivately(job);
        codec->mJob = job;
        return runJob(codec);
    }
    const kiv::RunClaim claim = kiv::RunClaim::take(codec);
    if (!claim.held()) return refuse(*codec, claim.outcome());
    codec->mJob = job;
    return runJob(codec);
}

// Runs whatever job is bound to the codec, as the public worker entries do.
template <typename Codec>
void runBoundJobAndComplete(Codec* codec) {
    int status;
    decltype(codec->mJob) job;
    KivJpegListener* listener;
    {
        const kiv::RunClaim claim = kiv::RunClaim::take(codec);
        job = codec->mJob;
        listener = job ? job->listener : nullptr;
        status = claim.held() ? runJob(codec) : refuse(*codec, claim.outcome());
    }
    if (job) reportCompletion(listener, job, status);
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

// What an asynchronous start hands its worker: the job travels with the codec, and is bound
// only under the codec's lock, so that neither a job already running on a shared object nor a
// later start can change which job either of them runs. A shared backend object gets a holder of
// its own for the worker, so that a caller who releases it meanwhile cannot delete it under
// the running job.
template <typename Codec, typename Job>
struct Work {
    Codec* codec;
    Job* job;
    bool holdsCodec;
};

// The worker's body: run the job, give back the worker's holder, then report completion outside
// the lock, so that the listener sees the holders as the caller left them and may release the
// codec or start another job on it.
template <typename Codec, typename Job>
void* runWork(void* argument) {
    auto* work = static_cast<Work<Codec, Job>*>(argument);
    Codec* codec = work->codec;
    Job* job = work->job;
    const bool holdsCodec = work->holdsCodec;
    delete work;
    // Read before the run: a caller without a listener cannot know when the job has ended, so
    // the record may be gone by the time the run returns.
    KivJpegListener* const listener = job->listener;
    const int status = runBound(codec, job);
    if (holdsCodec) releaseCodec(codec);
    reportCompletion(listener, job, status);
    return nullptr;
}

// Status returned by an asynchronous start whose worker could not be created; no completion
// call follows it.
constexpr int kStartFailed = 1;

template <typename Codec, typename Job>
bool startThread(Work<Codec, Job>* work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &runWork<Codec, Job>, work);
    pthread_attr_destroy(&attributes);
    return created == 0;
}

template <typename Codec, typename Job>
int startDetached(Codec* codec, Job* job) {
    const auto* shared = kiv::sharedRunHooks(*codec);
    const bool holdsCodec = shared != nullptr;
    auto* work = new (std::nothrow) Work<Codec, Job>{codec, job, holdsCodec};
    if (!work) return kStartFailed;
    if (holdsCodec) shared->addHolder(*codec);
    if (!startThread(work)) {
        if (holdsCodec) releaseCodec(codec);
        delete work;
        return kStartFailed;
    }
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
