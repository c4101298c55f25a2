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
// objects that share a stripe merely run one after the other.
std::mutex& runLock(const void* codec) {
    static std::mutex stripes[64];
    return stripes[(reinterpret_cast<std::uintptr_t>(codec) >> 4) % 64];
}

int runJob(KivJpegEncoder* codec) { return codec->encode(); }
int runJob(KivJpegDecoder* codec) { return codec->decode(); }

template <typename Codec, typename Job>
int runBound(Codec* codec, Job* job) {
    std::lock_guard<std::mutex> lock(runLock(codec));
    codec->mJob = job;
    return runJob(codec);
}

// What an asynchronous start hands its worker: the job travels with the codec so that a later
// start on the same object cannot change which job the worker runs.
template <typename Codec, typename Job>
struct Work {
    Codec* codec;
    Job* job;
};

// Status returned by an asynchronous start whose worker could not be created; no completion
// call follows it.
constexpr int kStartFailed = 1;

template <typename Codec, typename Job>
int startDetached(void* (*entry)(void*), Codec* codec, Job* job) {
    auto* work = new (std::nothrow) Work<Codec, Job>{codec, job};
    if (!work) return kStartFailed;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete work;
        return kStartFailed;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, entry, work);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete work;
        return kStartFailed;
    }
    return 0;
}

// The worker's body: run the job, then report completion outside the lock so that the listener
// may release the codec or start another job on it.
template <typename Codec, typename Job>
int runWork(void* argument, Job*& job) {
    auto* work = static_cast<Work<Codec, Job>*>(argument);
    Codec* codec = work->codec;
    job = work->job;
    delete work;
    return runBound(codec, job);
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

int KivJpegEncoder::startEncodeAsync(jpeg_encoder& job) {
    mJob = &job;
    return startDetached(&KivJpegEncoder::encoderEntry, this, &job);
}

void* KivJpegEncoder::encoderEntry(void* work) {
    jpeg_encoder* job = nullptr;
    const int status = runWork<KivJpegEncoder>(work, job);
    if (KivJpegListener* listener = job->listener) listener->onEncoderEvent(1, status);
    return nullptr;
}

int KivJpegEncoder::release(KivJpegEncoder* codec) { return releaseCodec(codec); }

KivJpegDecoder::KivJpegDecoder() : mLibHandle(nullptr), mJob(nullptr) {}
KivJpegDecoder::~KivJpegDecoder() = default;

int KivJpegDecoder::startDecodeSync(jpeg_decoder& job) { return runBound(this, &job); }

int KivJpegDecoder::startDecodeAsync(jpeg_decoder& job) {
    mJob = &job;
    return startDetached(&KivJpegDecoder::decoderEntry, this, &job);
}

void* KivJpegDecoder::decoderEntry(void* work) {
    jpeg_decoder* job = nullptr;
    const int status = runWork<KivJpegDecoder>(work, job);
    if (KivJpegListener* listener = job->listener) listener->onDecoderEvent(1, status);
    return nullptr;
}

int KivJpegDecoder::release(KivJpegDecoder* codec) { return releaseCodec(codec); }

}  // namespace android
