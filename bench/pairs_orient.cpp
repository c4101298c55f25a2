// PXImage_orientInto of RGBA against libyuv's calls for the same moves: ARGBMirror for the
// mirror (orientation 2), ARGBRotate for the half turn (3) and the clockwise quarter turn (6),
// and ARGBRotate's quarter turn again for the transpose (5), which libyuv has no call for in
// four-byte pixels and which moves the same bytes the same way but for the order of the rows.
#include <libyuv.h>

#include <memory>
#include <stdexcept>

#include "PXImage.h"
#include "PXImageOps.h"
#include "bench/harness.h"
#include "bench/scene.h"

namespace kivbench {
namespace {

// A source record over the scene's pixels and a destination of the oriented size; the anchor's
// target follows ours in the same block.
struct Oriented {
    Oriented(Scene& scene, bool transposes)
        : targets(scene.rgba().size()), out(targets.ours()), theirs(targets.anchor()) {
        const int w = scene.width(), h = scene.height();
        const int bytes = int(scene.rgba().size());
        src = PXImage_createWrap(const_cast<uint8_t*>(scene.rgba().data()), w, h, PX_FORMAT_RGBA, bytes, 0);
        dst = PXImage_createWrap(out, transposes ? h : w, transposes ? w : h, PX_FORMAT_RGBA, bytes, 0);
        if (!src || !dst) throw std::runtime_error("cannot wrap the images to orient");
    }
    ~Oriented() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    Oriented(const Oriented&) = delete;
    Oriented& operator=(const Oriented&) = delete;
    TwinTargets targets;
    uint8_t* out;
    uint8_t* theirs;
    PXImage* src;
    PXImage* dst;
};

// libyuv's call for a band [a, b) of source rows, written where the orientation puts it.
BandCall libyuvBand(int orientation, const uint8_t* src, uint8_t* dst, int w, int h) {
    switch (orientation) {
        case 2:
            return [=](int a, int b) {
                libyuv::ARGBMirror(src + size_t(a) * w * 4, w * 4, dst + size_t(a) * w * 4, w * 4, w, b - a);
            };
        case 3:
            return [=](int a, int b) {
                libyuv::ARGBRotate(src + size_t(a) * w * 4, w * 4, dst + size_t(h - b) * w * 4, w * 4, w, b - a,
                                   libyuv::kRotate180);
            };
        default:  // 5 and 6: source rows become destination columns, the last row the first column
            return [=](int a, int b) {
                libyuv::ARGBRotate(src + size_t(a) * w * 4, w * 4, dst + size_t(h - b) * 4, h * 4, w, b - a,
                                   libyuv::kRotate90);
            };
    }
}

ThreadedMaker orientAs(int orientation) {
    return [orientation](Scene& scene, int threads) {
        const int w = scene.width(), h = scene.height();
        auto ours = std::make_shared<Oriented>(scene, orientation >= 5);
        Trial trial;
        trial.pixels = scene.pixels();
        trial.threads = threads;
        trial.copyBytes = double(w) * h * 4;
        trial.ours = onThreads([ours,
                                orientation] { return PXImage_orientInto(ours->src, ours->dst, orientation) == 0; },
                               threads);
        const BandCall call = libyuvBand(orientation, scene.rgba().data(), ours->theirs, w, h);
        // The anchor's buffer lives as long as the call that writes it.
        BandCall kept = [call, ours](int a, int b) { call(a, b); };
        anchorAtBest(trial, orientation == 2 ? "ARGBMirror" : "ARGBRotate", kept, h, threads);
        return trial;
    };
}

// The goal: each move at least as fast as libyuv's on one thread.
ThreadedPairs orient2("rotate", "PXImage_orientInto RGBA 2 (mirror)", "ARGBMirror", 1.0, 0, orientAs(2));
ThreadedPairs orient3("rotate", "PXImage_orientInto RGBA 3 (half turn)", "ARGBRotate kRotate180", 1.0, 0, orientAs(3));
ThreadedPairs orient5("rotate", "PXImage_orientInto RGBA 5 (transpose)", "ARGBRotate kRotate90", 1.0, 0, orientAs(5));
ThreadedPairs orient6("rotate", "PXImage_orientInto RGBA 6 (quarter clockwise)", "ARGBRotate kRotate90", 1.0, 0,
                      orientAs(6));

}  // namespace
}  // namespace kivbench
