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

// libyuv's three passes, into a destination of the turned size.
struct LibyuvTrip {
    explicit LibyuvTrip(Scene& scene)
        : rgba(size_t(scene.width()) * scene.height() * 4), turned(rgba.size()), out(scene.nv21().size()) {}
    bool run(const uint8_t* nv21, int w, int h) {
        const uint8_t* vu = nv21 + size_t(w) * h;
        if (libyuv::NV21ToABGR(nv21, w, vu, w, rgba.data(), w * 4, w, h) != 0) return false;
        if (libyuv::ARGBRotate(rgba.data(), w * 4, turned.data(), h * 4, w, h, libyuv::kRotate270) != 0) return false;
        return libyuv::ABGRToNV21(turned.data(), h * 4, out.data(), h, out.data() + size_t(w) * h, h, h, w) == 0;
    }
    Bytes rgba, turned, out;
};

Trial nv21Turn(Scene& scene, bool into) {
    auto records = std::make_shared<Nv21Turn>(scene);
    auto trip = std::make_shared<LibyuvTrip>(scene);
    const uint8_t* nv21 = scene.nv21().data();
    const int w = scene.width(), h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    // The copy line: the record's bytes, over the threads the turn may take.
    trial.threads = kiv::workerCount();
    trial.copyBytes = double(scene.nv21().size());
    if (into) {
        trial.ours = [records] { return PXImage_rotateInto(records->src, records->dst, 90) == 0; };
    } else {
        trial.ours = [records] { return PXImage_rotate(records->img, 90) == 0; };
    }
    trial.anchor = [trip, nv21, w, h] { return trip->run(nv21, w, h); };
    return trial;
}

Register nv21Rotate("rotate", "PXImage_rotate NV21 90, through RGBA", "NV21ToABGR + ARGBRotate + ABGRToNV21", 1.0,
                    [](Scene& scene) { return nv21Turn(scene, false); });
Register nv21RotateInto("rotate", "PXImage_rotateInto NV21 90, through RGBA", "NV21ToABGR + ARGBRotate + ABGRToNV21",
                        1.0, [](Scene& scene) { return nv21Turn(scene, true); });

}  // namespace
}  // namespace kivbench
