// Quarter turns of NV21 records, which turn through RGBA (tile by tile), against the same trip
// with libyuv's calls: NV21ToABGR, ARGBRotate and ABGRToNV21 over whole pictures.
#include <libyuv.h>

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

// The scene's NV21 pixels in a record of their own, turned in place run after run, and a
// destination of the turned size for the turn into another record.
struct Nv21Turn {
    explicit Nv21Turn(Scene& scene) : pixels(scene.nv21()), out(pixels.size()) {
        const int w = scene.width(), h = scene.height();
        img = PXImage_createWrap(pixels.data(), w, h, PX_FORMAT_NV21, int(pixels.size()), 0);
        src = PXImage_createWrap(const_cast<uint8_t*>(scene.nv21().data()), w, h, PX_FORMAT_NV21,
                                 int(scene.nv21().size()), 0);
        dst = PXImage_createWrap(out.data(), h, w, PX_FORMAT_NV21, int(out.size()), 0);
        if (!img || !src || !dst) throw std::runtime_error("cannot wrap the NV21 records to turn");
    }
    ~Nv21Turn() {
        PXImage_destroy(img);
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    Bytes pixels, out;
    PXImage* img;
    PXImage* src;
    PXImage* dst;
};

// libyuv's three passes, into a destination of the turned size; on several threads each pass is
// banded by hand (bands of row pairs; a band of source rows turns into a band of columns).
struct LibyuvTrip {
    LibyuvTrip(Scene& scene, int threads)
        : w(scene.width()),
          h(scene.height()),
          threads(threads),
          nv21(scene.nv21().data()),
          rgba(size_t(w) * h * 4),
          turned(rgba.size()),
          out(scene.nv21().size()) {}
    void toRgba(int a, int b) {
        libyuv::NV21ToABGR(nv21 + size_t(a) * w, w, nv21 + size_t(w) * h + size_t(a / 2) * w, w,
                           rgba.data() + size_t(a) * w * 4, w * 4, w, b - a);
    }
    void turn(int a, int b) {
        libyuv::ARGBRotate(rgba.data() + size_t(a) * w * 4, w * 4, turned.data() + size_t(a) * 4, h * 4, w, b - a,
                           libyuv::kRotate270);
    }
    // Rows of the turned picture, which is h wide and w high.
    void toNv21(int a, int b) {
        libyuv::ABGRToNV21(turned.data() + size_t(a) * h * 4, h * 4, out.data() + size_t(a) * h, h,
                           out.data() + size_t(w) * h + size_t(a / 2) * h, h, h, b - a);
    }
    bool run() {
        banded([this](int a, int b) { toRgba(a, b); }, h, threads)();
        banded([this](int a, int b) { turn(a, b); }, h, threads)();
        banded([this](int a, int b) { toNv21(a, b); }, w, threads)();
        return true;
    }
    int w, h, threads;
    const uint8_t* nv21;
    Bytes rgba, turned, out;
};

ThreadedMaker nv21Turn(bool into) {
    return [into](Scene& scene, int threads) {
        auto records = std::make_shared<Nv21Turn>(scene);
        Trial trial;
        trial.pixels = scene.pixels();
        // The copy line: the record's bytes, over as many threads.
        trial.threads = threads;
        trial.copyBytes = double(scene.nv21().size());
        std::function<bool()> run;
        if (into)
            run = [records] { return PXImage_rotateInto(records->src, records->dst, 90) == 0; };
        else
            run = [records] { return PXImage_rotate(records->img, 90) == 0; };
        trial.ours = onThreads(run, threads);
        // Whole frames or banded passes, whichever is faster here.
        auto whole = std::make_shared<LibyuvTrip>(scene, 1);
        trial.anchor = [whole] { return whole->run(); };
        if (threads > 1) {
            auto spread = std::make_shared<LibyuvTrip>(scene, threads);
            std::function<bool()> spreadRun = [spread] { return spread->run(); };
            if (fastestOf(spreadRun) < fastestOf(trial.anchor)) {
                trial.anchor = spreadRun;
                trial.anchorName = "NV21ToABGR + ARGBRotate + ABGRToNV21, each banded by hand on " +
                                   std::to_string(threads) + " threads";
            }
        }
        return trial;
    };
}

ThreadedPairs nv21Rotate("rotate", "PXImage_rotate NV21 90, through RGBA", "NV21ToABGR + ARGBRotate + ABGRToNV21", 1.0,
                         1.0, nv21Turn(false));
ThreadedPairs nv21RotateInto("rotate", "PXImage_rotateInto NV21 90, through RGBA",
                             "NV21ToABGR + ARGBRotate + ABGRToNV21", 1.0, 1.0, nv21Turn(true));

}  // namespace
}  // namespace kivbench
