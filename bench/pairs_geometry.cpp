// PXImage_rotate, PXImage_rotateInto and PXImage_scale of RGBA against libyuv's ARGBRotate and ARGBScale with
// kFilterNone (libyuv treats the four bytes of a pixel alike, so RGBA goes in unchanged).
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <stdexcept>
#include <utility>

#include "PXImage.h"
#include "PXImageOps.h"
#include "bench/harness.h"
#include "bench/scene.h"
#include "kernels/worker_pool.h"

namespace kivbench {
namespace {

// An RGBA record over pixels of its own (a copy of the scene's, ours of the targets), turned in
// place run after run. (The scene's RGBA bytes taken as another order of four bytes turn the
// same way.)
struct Turned {
    Turned(Scene& scene, unsigned format, std::shared_ptr<TwinTargets> targets) : pixels(std::move(targets)) {
        std::memcpy(pixels->ours(), scene.rgba().data(), scene.rgba().size());
        img = PXImage_createWrap(pixels->ours(), scene.width(), scene.height(), format, int(pixels->size()), 0);
        if (!img) throw std::runtime_error("cannot wrap the image to turn");
    }
    ~Turned() { PXImage_destroy(img); }
    std::shared_ptr<TwinTargets> pixels;
    PXImage* img;
};

// The same, with a record that owns its buffer, which the turn keeps as it does a wrapped one.
struct TurnedOwned {
    explicit TurnedOwned(Scene& scene) {
        img = PXImage_createNew(scene.width(), scene.height(), PX_FORMAT_RGBA);
        if (!img) throw std::runtime_error("cannot make the image to turn");
        // Copies the frame as one block of width * height * 4 bytes, which relies on the new
        // record's rows being packed without padding.
        std::memcpy(img->data, scene.rgba().data(), scene.rgba().size());
    }
    ~TurnedOwned() { PXImage_destroy(img); }
    PXImage* img;
};

// A source record over the scene's pixels and a destination of the turned size (ours of the
// targets), for turns from one record into another.
struct TurnedInto {
    TurnedInto(Scene& scene, bool quarter, std::shared_ptr<TwinTargets> targets) : out(std::move(targets)) {
        const int w = scene.width(), h = scene.height();
        src = PXImage_createWrap(const_cast<uint8_t*>(scene.rgba().data()), w, h, PX_FORMAT_RGBA,
                                 int(scene.rgba().size()), 0);
        dst = PXImage_createWrap(out->ours(), quarter ? h : w, quarter ? w : h, PX_FORMAT_RGBA, int(out->size()), 0);
        if (!src || !dst) throw std::runtime_error("cannot wrap the images to turn");
    }
    ~TurnedInto() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    std::shared_ptr<TwinTargets> out;
    PXImage* src;
    PXImage* dst;
};

struct Scaled {
    Scaled(Scene& scene, int dw, int dh, std::shared_ptr<TwinTargets> targets) : out(std::move(targets)) {
        src = PXImage_createWrap(const_cast<uint8_t*>(scene.rgba().data()), scene.width(), scene.height(),
                                 PX_FORMAT_RGBA, int(scene.rgba().size()), 0);
        dst = PXImage_createWrap(out->ours(), dw, dh, PX_FORMAT_RGBA, int(out->size()), 0);
        if (!src || !dst) throw std::runtime_error("cannot wrap the images to scale");
    }
    ~Scaled() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    std::shared_ptr<TwinTargets> out;
    PXImage* src;
    PXImage* dst;
};

enum class TurnKind { Wrapped, Owned, Into };

// Ours and ARGBRotate on `threads` threads; the anchor turns into the buffer beside ours (a record
// that owns its buffer keeps the heap's placement: the library made it).
ThreadedMaker rotateBy(int angle, TurnKind kind = TurnKind::Wrapped, unsigned format = PX_FORMAT_RGBA) {
    return [angle, kind, format](Scene& scene, int threads) {
        const int w = scene.width(), h = scene.height();
        const bool quarter = angle % 180 != 0;
        const int ow = quarter ? h : w;
        auto out = std::make_shared<TwinTargets>(size_t(w) * h * 4);
        const uint8_t* src = scene.rgba().data();
        // libyuv turns clockwise; ours turns counter-clockwise for a positive angle.
        const libyuv::RotationMode mode = angle == 90    ? libyuv::kRotate270
                                          : angle == 180 ? libyuv::kRotate180
                                                         : libyuv::kRotate90;
        Trial trial;
        trial.pixels = scene.pixels();
        std::function<bool()> run;
        if (kind == TurnKind::Into) {
            auto ours = std::make_shared<TurnedInto>(scene, quarter, out);
            run = [ours, angle] { return PXImage_rotateInto(ours->src, ours->dst, angle) == 0; };
        } else if (kind == TurnKind::Owned) {
            auto ours = std::make_shared<TurnedOwned>(scene);
            run = [ours, angle] { return PXImage_rotate(ours->img, angle) == 0; };
        } else {
            auto ours = std::make_shared<Turned>(scene, format, out);
            run = [ours, angle] { return PXImage_rotate(ours->img, angle) == 0; };
        }
        trial.ours = onThreads(run, threads);
        // A band of source rows lands on a band of columns (quarter turns) or of rows (half turn).
        BandCall call = [=](int a, int b) {
            uint8_t* dst = out->anchor();
            if (mode == libyuv::kRotate90)
                dst += size_t(h - b) * 4;
            else if (mode == libyuv::kRotate270)
                dst += size_t(a) * 4;
            else
                dst += size_t(h - b) * w * 4;
            libyuv::ARGBRotate(src + size_t(a) * w * 4, w * 4, dst, ow * 4, w, b - a, mode);
        };
        trial.threads = threads;
        trial.copyBytes = double(w) * h * 4;
        anchorAtBest(trial, "ARGBRotate", call, h, threads);
        return trial;
    };
}

// Scale factors as num / den of each side; throughput counts destination pixels. On several
// threads the anchor is also ARGBScaleClip over one band of destination rows per thread, which
// writes the same bytes as the whole-frame call (checked once here).
ThreadedMaker scaleBy(int num, int den) {
    return [num, den](Scene& scene, int threads) {
        const int w = scene.width(), h = scene.height();
        const int dw = w * num / den, dh = h * num / den;
        auto out = std::make_shared<TwinTargets>(size_t(dw) * dh * 4);
        const uint8_t* src = scene.rgba().data();
        auto ours = std::make_shared<Scaled>(scene, dw, dh, out);
        Trial trial;
        trial.pixels = double(dw) * dh;
        trial.threads = threads;
        trial.copyBytes = double(dw) * dh * 4;
        trial.ours = onThreads([ours] { return PXImage_scale(ours->src, ours->dst) == 0; }, threads);
        BandCall call = [=](int a, int b) {
            libyuv::ARGBScaleClip(src, w * 4, w, h, out->anchor(), dw * 4, dw, dh, 0, a, dw, b - a,
                                  libyuv::kFilterNone);
        };
        if (threads > 1) {
            Bytes whole(out->size());
            libyuv::ARGBScale(src, w * 4, w, h, whole.data(), dw * 4, dw, dh, libyuv::kFilterNone);
            banded(call, dh, threads)();
            if (!std::equal(whole.begin(), whole.end(), out->anchor()))
                throw std::runtime_error("ARGBScaleClip in bands differs from ARGBScale");
        }
        anchorAtBest(trial, "ARGBScale kFilterNone", call, dh, threads);
        return trial;
    };
}

// The goals: a quarter turn into the record's own buffer at least 1.2x ARGBRotate, into another
// record at least 2.0x, a scale at least as fast as ARGBScale, each on one thread; on seven,
// scales at least ARGBScale banded by hand.
ThreadedPairs rotate90("rotate", "PXImage_rotate RGBA 90", "ARGBRotate kRotate270", 1.2, 0, rotateBy(90));
ThreadedPairs rotate180("rotate", "PXImage_rotate RGBA 180", "ARGBRotate kRotate180", 1.2, 0, rotateBy(180));
ThreadedPairs rotate270("rotate", "PXImage_rotate RGBA 270", "ARGBRotate kRotate90", 1.2, 0, rotateBy(270));
ThreadedPairs rotate90Owned("rotate", "PXImage_rotate RGBA 90, record owns its buffer", "ARGBRotate kRotate270", 1.2, 0,
                            rotateBy(90, TurnKind::Owned));
ThreadedPairs rotate270Owned("rotate", "PXImage_rotate RGBA 270, record owns its buffer", "ARGBRotate kRotate90", 1.2,
                             0, rotateBy(270, TurnKind::Owned));
ThreadedPairs rotate90Bgra("rotate", "PXImage_rotate BGRA 90, turned as it is", "ARGBRotate kRotate270", 1.2, 0,
                           rotateBy(90, TurnKind::Wrapped, PX_FORMAT_BGRA));
ThreadedPairs rotate90Into("rotate", "PXImage_rotateInto RGBA 90, into another record", "ARGBRotate kRotate270", 2.0, 0,
                           rotateBy(90, TurnKind::Into));
ThreadedPairs rotate270Into("rotate", "PXImage_rotateInto RGBA 270, into another record", "ARGBRotate kRotate90", 2.0,
                            0, rotateBy(270, TurnKind::Into));
ThreadedPairs scaleHalf("scale", "PXImage_scale RGBA x0.5", "ARGBScale kFilterNone", 1.0, 1.0, scaleBy(1, 2));
ThreadedPairs scaleDouble("scale", "PXImage_scale RGBA x2", "ARGBScale kFilterNone", 1.0, 1.0, scaleBy(2, 1));
ThreadedPairs scaleThreeQuarters("scale", "PXImage_scale RGBA x0.75", "ARGBScale kFilterNone", 1.0, 1.0, scaleBy(3, 4));

}  // namespace
}  // namespace kivbench
