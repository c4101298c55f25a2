// Several jobs at once on the shared libjpeg encoder, one thread each, against as many TurboJPEG
// handles on as many threads: the shared instance must not make concurrent callers queue.
#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "bench/harness.h"
#include "bench/scene.h"
#include "kernels/worker_pool.h"

namespace kivbench {
namespace {

constexpr int kQuality = 85;
constexpr int kJobs = 4;

// Runs `work(i)` for i in [0, kJobs) on kJobs threads at once; true when every call was.
template <typename Work>
bool onSeparateThreads(Work& work) {
    bool ok[kJobs];
    std::vector<std::thread> threads;
    for (int i = 0; i < kJobs; ++i) threads.emplace_back([&work, &ok, i] { ok[i] = work(i); });
    for (std::thread& thread : threads) thread.join();
    for (bool each : ok)
        if (!each) return false;
    return true;
}

// kJobs NV21 jobs, each with its own output, all given to the one shared encoder instance. Every
// job stays on its caller's thread, so that only the jobs' concurrency is measured.
struct SharedEncoderJobs {
    explicit SharedEncoderJobs(Scene& scene) {
        const int capacity = android::KivJpegEncoder::estimateEncodeBufSize(scene.width(), scene.height(), kQuality);
        const Bytes& nv21 = scene.nv21();
        for (int i = 0; i < kJobs; ++i) {
            outputs[i].resize(size_t(capacity));
            android::jpeg_encoder& job = jobs[i];
            job.inBuf = const_cast<unsigned char*>(nv21.data());
            job.inBufSize = int(nv21.size());
            job.width = scene.width();
            job.height = scene.height();
            job.format = android::RAW_NV21;
            job.outBuf = outputs[i].data();
            job.outBufSize = capacity;
            job.quality = kQuality;
        }
        codec = create_KivJpegLibjpegEnc(&jobs[0]);
        if (!codec) throw std::runtime_error("no libjpeg encoder");
    }
    ~SharedEncoderJobs() { android::KivJpegEncoder::release(codec); }
    bool run() {
        kiv::setWorkerCountForTesting(1);
        auto encode = [this](int i) { return codec->startEncodeSync(jobs[i]) == android::ERR_NONE; };
        const bool ok = onSeparateThreads(encode);
        kiv::setWorkerCountForTesting(0);
        return ok;
    }
    android::jpeg_encoder jobs[kJobs] = {};
    Bytes outputs[kJobs];
    android::KivJpegEncoder* codec;
};

struct TurboEncoderJobs {
    explicit TurboEncoderJobs(Scene& scene) : width(scene.width()), height(scene.height()) {
        scene.i420Planes(source);
        capacity = tjBufSize(width, height, TJSAMP_420);
        for (int i = 0; i < kJobs; ++i) {
            handles[i] = tjInitCompress();
            outputs[i] = tjAlloc(int(capacity));
            if (!handles[i] || !outputs[i]) throw std::runtime_error("TurboJPEG handle");
        }
    }
    ~TurboEncoderJobs() {
        for (int i = 0; i < kJobs; ++i) {
            tjFree(outputs[i]);
            if (handles[i]) tjDestroy(handles[i]);
        }
    }
    bool run() {
        auto encode = [this](int i) {
            unsigned long size = capacity;
            return tjCompressFromYUVPlanes(handles[i], source, width, nullptr, height, TJSAMP_420, &outputs[i], &size,
                                           kQuality, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) == 0;
        };
        return onSeparateThreads(encode);
    }
    int width, height;
    const unsigned char* source[3];
    unsigned long capacity;
    tjhandle handles[kJobs] = {};
    unsigned char* outputs[kJobs] = {};
};

Trial concurrentEncodes(Scene& scene) {
    auto ours = std::make_shared<SharedEncoderJobs>(scene);
    auto anchor = std::make_shared<TurboEncoderJobs>(scene);
    Trial trial;
    trial.pixels = scene.pixels() * kJobs;
    trial.ours = [ours] { return ours->run(); };
    trial.anchor = [anchor] { return anchor->run(); };
    return trial;
}

// As the one-thread encode pair, less a margin for the shared machine's noise.
Register concurrentEncodePair("encode", "4 libjpeg backend encodes NV21 q85 at once, shared instance",
                              "4 tjCompressFromYUVPlanes at once, a handle each", 0.8, concurrentEncodes);

}  // namespace
}  // namespace kivbench
