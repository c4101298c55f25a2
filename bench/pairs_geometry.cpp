// PXImage_rotate, PXImage_rotateInto and PXImage_scale of RGBA against libyuv's ARGBRotate and ARGBScale with
// kFilterNone (libyuv treats the four bytes of a pixel alike, so RGBA goes in unchanged).
#include <libyuv.h>

#include <cstring>
#include <memory>
#include <string>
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

// An RGBA record over pixels of its own (a copy of the scene's), turned in place run after run.
// (The scene's RGBA bytes taken as another order of four bytes turn the same way.)
struct Turned {
    Turned(Scene& scene, unsigned format) : pixels(scene.rgba()) {
        img = PXImage_createWrap(pixels.data(), scene.width(), scene.height(), format, int(pixels.size()), 0);
        if (!img) throw std::runtime_error("cannot wrap the image to turn");
    }
    ~Turned() { PXImage_destroy(img); }
    Bytes pixels;
    PXImage* img;
};

// The same, with a record that owns its buffer, which the turn keeps as it does a wrapped one.
struct TurnedOwned {
    explicit TurnedOwned(Scene& scene) {
        img = PXImage_createNew(scene.width(), scene.height(), PX_FORMAT_RGBA);
        if (!img) throw std::runtime_error("cannot make the image to turn");
        std::memcpy(img->data, scene.rgba().data(), scene.rgba().size());
    }
    ~TurnedOwned() { PXImage_destroy(img); }
    PXImage* img;
};

// A source record over the scene's pixels and a destination of the turned size, for turns from
// one record into another.
struct TurnedInto {
    TurnedInto(Scene& scene, bool quarter) : out(scene.rgba().size()) {
        const int w = scene.width(), h = scene.height();
        src = PXImage_createWrap(const_cast<uint8_t*>(scene.rgba().data()), w, h, PX_FORMAT_RGBA,
                                 int(scene.rgba().size()), 0);
        dst = PXImage_createWrap(out.data(), quarter ? h : w, quarter ? w : h, PX_FORMAT_RGBA, int(out.size()), 0);
        if (!src || !dst) throw std::runtime_error("cannot wrap the images to turn");
    }
    ~TurnedInto() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    Bytes out;
    PXImage* src;
    PXImage* dst;
};

struct Scaled {
    Scaled(Scene& scene, int dw, int dh) : out(size_t(dw) * dh * 4) {
        src = PXImage_createWrap(const_cast<uint8_t*>(scene.rgba().data()), scene.width(), scene.height(),
                                 PX_FORMAT_RGBA, int(scene.rgba().size()), 0);
        dst = PXImage_createWrap(out.data(), dw, dh, PX_FORMAT_RGBA, int(out.size()), 0);
        if (!src || !dst) throw std::runtime_error("cannot wrap the images to scale");
    }
    ~Scaled() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    Bytes out;
    PXImage* src;
    PXImage* dst;
};

enum class TurnKind { Wrapped, Owned, Into };

TrialMaker rotateBy(int angle, TurnKind kind = TurnKind::Wrapped, unsigned format = PX_FORMAT_RGBA) {
    return [angle, kind, format](Scene& scene) {
        const int w = scene.width(), h = scene.height();
        const bool quarter = angle % 180 != 0;
        const int ow = quarter ? h : w;
        auto out = std::make_shared<Target>(size_t(w) * h * 4);
        const uint8_t* src = scene.rgba().data();
        // libyuv turns clockwise; ours turns counter-clockwise for a positive angle.
        const libyuv::RotationMode mode = angle == 90    ? libyuv::kRotate270
                                          : angle == 180 ? libyuv::kRotate180
                                                         : libyuv::kRotate90;
        Trial trial;
        trial.pixels = scene.pixels();
        if (kind == TurnKind::Into) {
            auto ours = std::make_shared<TurnedInto>(scene, quarter);
            trial.ours = [ours, angle] { return PXImage_rotateInto(ours->src, ours->dst, angle) == 0; };
        } else if (kind == TurnKind::Owned) {
            auto ours = std::make_shared<TurnedOwned>(scene);
            trial.ours = [ours, angle] { return PXImage_rotate(ours->img, angle) == 0; };
        } else {
            auto ours = std::make_shared<Turned>(scene, format);
            trial.ours = [ours, angle] { return PXImage_rotate(ours->img, angle) == 0; };
        }
        // A band of source rows lands on a band of columns (quarter turns) or of rows (half turn).
        BandCall call = [=](int a, int b) {
            uint8_t* dst = out->bytes.data();
            if (mode == libyuv::kRotate90)
                dst += size_t(h - b) * 4;
            else if (mode == libyuv::kRotate270)
                dst += size_t(a) * 4;
            else
                dst += size_t(h - b) * w * 4;
            libyuv::ARGBRotate(src + size_t(a) * w * 4, w * 4, dst, ow * 4, w, b - a, mode);
        };
        // Ours runs on the pool: the anchor at its best, whole or banded over as many threads.
        const int threads = kiv::workerCount();
        trial.threads = threads;
        trial.copyBytes = double(w) * h * 4;
        auto whole = banded(call, h, 1), spread = banded(call, h, threads);
        const bool spreadWins = threads > 1 && fastestOf(spread) < fastestOf(whole);
        trial.anchor = spreadWins ? spread : whole;
        if (spreadWins) trial.anchorName = "ARGBRotate, banded by hand on " + std::to_string(threads) + " threads";
        return trial;
    };
}

// Scale factors as num / den of each side; throughput counts destination pixels.
TrialMaker scaleBy(int num, int den) {
    return [num, den](Scene& scene) {
        const int w = scene.width(), h = scene.height();
        const int dw = w * num / den, dh = h * num / den;
        auto out = std::make_shared<Target>(size_t(dw) * dh * 4);
        const uint8_t* src = scene.rgba().data();
        auto ours = std::make_shared<Scaled>(scene, dw, dh);
        Trial trial;
        trial.pixels = double(dw) * dh;
        trial.threads = kiv::workerCount();
        trial.copyBytes = double(dw) * dh * 4;
        trial.ours = [ours] { return PXImage_scale(ours->src, ours->dst) == 0; };
        trial.anchor = [=] {
            return libyuv::ARGBScale(src, w * 4, w, h, out->bytes.data(), dw * 4, dw, dh, libyuv::kFilterNone) == 0;
        };
        return trial;
    };
}

Register rotate90("rotate", "PXImage_rotate RGBA 90", "ARGBRotate kRotate270", 2.0, rotateBy(90));
Register rotate180("rotate", "PXImage_rotate RGBA 180", "ARGBRotate kRotate180", 2.0, rotateBy(180));
Register rotate270("rotate", "PXImage_rotate RGBA 270", "ARGBRotate kRotate90", 2.0, rotateBy(270));
Register rotate90Owned("rotate", "PXImage_rotate RGBA 90, record owns its buffer", "ARGBRotate kRotate270", 1.5,
                       rotateBy(90, TurnKind::Owned));
Register rotate270Owned("rotate", "PXImage_rotate RGBA 270, record owns its buffer", "ARGBRotate kRotate90", 1.5,
                        rotateBy(270, TurnKind::Owned));
Register rotate90Bgra("rotate", "PXImage_rotate BGRA 90, turned as it is", "ARGBRotate kRotate270", 2.0,
                      rotateBy(90, TurnKind::Wrapped, PX_FORMAT_BGRA));
Register rotate90Into("rotate", "PXImage_rotateInto RGBA 90, into another record", "ARGBRotate kRotate270", 2.0,
                      rotateBy(90, TurnKind::Into));
Register rotate270Into("rotate", "PXImage_rotateInto RGBA 270, into another record", "ARGBRotate kRotate90", 2.0,
                       rotateBy(270, TurnKind::Into));
Register scaleHalf("scale", "PXImage_scale RGBA x0.5", "ARGBScale kFilterNone", 1.0, scaleBy(1, 2));
Register scaleDouble("scale", "PXImage_scale RGBA x2", "ARGBScale kFilterNone", 1.0, scaleBy(2, 1));
Register scaleThreeQuarters("scale", "PXImage_scale RGBA x0.75", "ARGBScale kFilterNone", 1.0, scaleBy(3, 4));

}  // namespace
}  // namespace kivbench
