// Crop and draw against memcpy of the same bytes, and memcpy of a whole RGBA frame as the
// machine's bandwidth line.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "PXImage.h"
#include "PXImageOps.h"
#include "bench/harness.h"
#include "bench/scene.h"
#include "kernels/worker_pool.h"

namespace kivbench {
namespace {

struct Target {
    explicit Target(size_t size) : bytes(size) {}
    Bytes bytes;
};

// The rectangle moved by crop and draw: the frame less a 16-pixel margin on every side, so that
// every row copy starts and ends inside a wider row.
constexpr int kMargin = 16;

size_t innerBytes(const Scene& scene, int bytesPerPixel) {
    return size_t(scene.width() - 2 * kMargin) * (scene.height() - 2 * kMargin) * bytesPerPixel;
}

// The anchor: memcpy of the same bytes in one block, into the target beside ours, at its best on
// `threads` threads (whole, or cut into one band per thread).
void memcpyAnchor(Trial& trial, std::shared_ptr<TwinTargets> out, const uint8_t* src, int threads) {
    const size_t bytes = out->size();
    const int rows = int(std::min<size_t>(bytes / 64, 1 << 20)) & ~1;
    const size_t rowBytes = bytes / size_t(rows > 0 ? rows : 1);
    BandCall copy = [out, src, rowBytes, bytes, rows](int first, int end) {
        const size_t at = rowBytes * size_t(first);
        const size_t n = end == rows ? bytes - at : rowBytes * size_t(end - first);
        std::memcpy(out->anchor() + at, src + at, n);
    };
    anchorAtBest(trial, "memcpy of the same bytes", copy, rows, threads);
}

// The whole frame and the inner rectangle (ours of the targets) as records: crop takes the
// rectangle out of the frame, draw puts it back in.
struct Frames {
    Frames(Scene& scene, unsigned format, const Bytes& pixels)
        : frame(pixels),
          inner(std::make_shared<TwinTargets>(innerBytes(scene, format == PX_FORMAT_RGBA ? 4 : 1) *
                                              (format == PX_FORMAT_RGBA ? 1 : 3) /
                                              (format == PX_FORMAT_RGBA ? 1 : 2))) {
        const int iw = scene.width() - 2 * kMargin, ih = scene.height() - 2 * kMargin;
        whole = PXImage_createWrap(frame.data(), scene.width(), scene.height(), format, int(frame.size()), 0);
        part = PXImage_createWrap(inner->ours(), iw, ih, format, int(inner->size()), 0);
        if (!whole || !part) throw std::runtime_error("cannot wrap the frames");
    }
    ~Frames() {
        PXImage_destroy(whole);
        PXImage_destroy(part);
    }
    Bytes frame;
    std::shared_ptr<TwinTargets> inner;
    PXImage* whole;
    PXImage* part;
};

ThreadedMaker copyPair(unsigned format, bool crop) {
    return [format, crop](Scene& scene, int threads) {
        const bool rgba = format == PX_FORMAT_RGBA;
        const Bytes& pixels = rgba ? scene.rgba() : scene.nv21();
        auto frames = std::make_shared<Frames>(scene, format, pixels);
        Trial trial;
        trial.pixels = double(frames->part->width) * frames->part->height;
        trial.threads = threads;
        memcpyAnchor(trial, frames->inner, pixels.data(), threads);
        std::function<bool()> run;
        if (crop)
            run = [frames] { return PXImage_crop(frames->whole, frames->part, kMargin, kMargin) == 0; };
        else
            run = [frames] { return PXImage_drawImage(frames->part, frames->whole, kMargin, kMargin) == 0; };
        trial.ours = onThreads(run, threads);
        return trial;
    };
}

Trial frameCopy(Scene& scene) {
    auto out = std::make_shared<Target>(scene.rgba().size());
    const uint8_t* src = scene.rgba().data();
    const size_t bytes = scene.rgba().size();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [=] {
        std::memcpy(out->bytes.data(), src, bytes);
        return true;
    };
    return trial;
}

// The same copy cut into one band per worker of the pool (KIV_THREADS caps them): the bandwidth
// line for the operations that run in bands.
Trial frameCopyOnWorkers(Scene& scene) {
    auto out = std::make_shared<Target>(scene.rgba().size());
    const uint8_t* src = scene.rgba().data();
    const size_t bytes = scene.rgba().size();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [=] {
        const int bands = kiv::workerCount();
        const size_t per = (bytes / bands + 63) / 64 * 64;
        auto band = [&](int i) {
            const size_t at = per * i;
            if (at < bytes) std::memcpy(out->bytes.data() + at, src + at, std::min(per, bytes - at));
        };
        kiv::parallelFor(bands, band, bands);
        return true;
    };
    return trial;
}

ThreadedPairs cropRgba("copy", "PXImage_crop RGBA", "memcpy of the same bytes", 0.9, 0.9,
                       copyPair(PX_FORMAT_RGBA, true));
ThreadedPairs cropNv21("copy", "PXImage_crop NV21", "memcpy of the same bytes", 0.9, 0.9,
                       copyPair(PX_FORMAT_NV21, true));
ThreadedPairs drawRgba("copy", "PXImage_drawImage RGBA", "memcpy of the same bytes", 0.9, 0.9,
                       copyPair(PX_FORMAT_RGBA, false));
ThreadedPairs drawNv21("copy", "PXImage_drawImage NV21", "memcpy of the same bytes", 0.9, 0.9,
                       copyPair(PX_FORMAT_NV21, false));
Register bandwidth("copy", "memcpy RGBA frame (bandwidth line)", "-", 0, frameCopy);
Register bandwidthOnWorkers("copy", "memcpy RGBA frame on the pool's threads (bandwidth line)", "-", 0,
                            frameCopyOnWorkers);

}  // namespace
}  // namespace kivbench
