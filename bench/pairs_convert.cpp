// PXImage_convert against the libyuv call (or pair of calls) that makes the same layout change,
// full-range where libyuv has it. libyuv's ARGB is bytes B,G,R,A and its ABGR bytes R,G,B,A.
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PXImage.h"
#include "bench/harness.h"
#include "bench/scene.h"
#include "kernels/worker_pool.h"

namespace kivbench {
namespace {

// Times image layout conversions, pairing our converter with the quickest equivalent libyuv route
// found on the spot. A maker such as rgbaToNv21 allocates one block holding both sides' outputs
// and wraps each libyuv route in a callable over rows [a, b). It passes these to conversion, which
// builds our timed call, races the libyuv callables and keeps the winner as the anchor. The
// callables share ownership of the buffers they write but hold bare pointers into the scene's
// pixels, so the scene has to outlive the trial. The objects at the end register each maker twice,
// for one thread and for seven.
struct Planes {
    Planes(int width, int height) : luma(size_t(width) * height), buffer(luma * 3 / 2) {}
    uint8_t* y() { return buffer.data(); }
    uint8_t* u() { return buffer.data() + luma; }
    uint8_t* v() { return buffer.data() + luma + luma / 4; }
    // Has to stay declared before buffer: members are initialised in declaration order, and
    // buffer's size is computed from luma. For 640x480, luma is 307200, buffer 460800 bytes, u()
    // starts at 307200 and v() at 384000.
    size_t luma;
    Bytes buffer;
};

// The outputs of ours and of the anchor, in one block.
std::shared_ptr<TwinTargets> targetsOf(Scene& scene, unsigned to) {
    return std::make_shared<TwinTargets>(size_t(PXImage_requiredSize(scene.width(), scene.height(), to)));
}

// Records wrapping the scene's pixels and our side of the targets; PXImage_convert runs between
// them.
struct Records {
    Records(const Bytes& source, unsigned from, unsigned to, int width, int height,
            std::shared_ptr<TwinTargets> targets)
        : out(std::move(targets)) {
        // The cast only satisfies the parameter type; the source is the scene's own pixel buffer,
        // shared with the anchor, so it must not be modified.
        src = PXImage_createWrap(const_cast<uint8_t*>(source.data()), width, height, from, int(source.size()), 0);
        dst = PXImage_createWrap(out->ours(), width, height, to, int(out->size()), 0);
        if (!src || !dst) throw std::runtime_error("cannot wrap the conversion's records");
    }
    ~Records() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    // PXImage_convert reports success as 0, turned here into the true that a timed run returns.
    bool run() { return PXImage_convert(src, dst) == 0; }
    std::shared_ptr<TwinTargets> out;
    // Raw handles released in the destructor, so a copied Records would destroy them twice; the
    // object is therefore built once and passed around by shared_ptr.
    PXImage* src;
    PXImage* dst;
};


// Our conversion on `threads` threads of the pool.
std::function<bool()> ours(const Bytes& source, unsigned from, unsigned to, Scene& scene, int threads,
                           std::shared_ptr<TwinTargets> targets) {
    auto records = std::make_shared<Records>(source, from, to, scene.width(), scene.height(), std::move(targets));
    // Capturing the shared_ptr keeps both records, and through them the output block, alive for as
    // long as the returned callable exists.
    return [records, threads] {
        kiv::setWorkerCountForTesting(threads);
        // The result is held in a local so that the worker count can be set back to 0 before
        // returning, whether or not the conversion succeeded.
        const bool ok = records->run();
        kiv::setWorkerCountForTesting(0);
        return ok;
    };
}

// One libyuv route to the wanted layout: the name to report and a call that converts only the rows
// [a, b) it is given.
struct Candidate {
    const char* name;
    BandCall call;
};

// The trial of one conversion: ours against the fastest of libyuv's calls that make the same
// layout, both on `threads` threads, with the copy line of the bytes read and written.
Trial conversion(Scene& scene, const Bytes& source, unsigned from, unsigned to, std::vector<Candidate> candidates,
                 int threads, std::shared_ptr<TwinTargets> targets) {
    const int h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.threads = threads;
    const double written = double(PXImage_requiredSize(scene.width(), h, to));
    // A memcpy of n bytes reads n and writes n, so the equivalent copy is the mean of both sides.
    // With 4 bytes per pixel in and 1.5 out, that is 2.75 bytes per pixel.
    trial.copyBytes = (double(source.size()) + written) / 2;
    trial.ours = ours(source, from, to, scene, threads, std::move(targets));
    // On several threads the anchor at its best is the faster of the whole-frame call and the
    // call banded by hand: on a small frame waking threads costs libyuv more than it gains.
    double best = 1e30;
    for (const Candidate& c : candidates) {
        for (const int t : {1, threads}) {
            auto run = banded(c.call, h, t);
            // The race takes place while the trial is being built, and each run overwrites the
            // same anchor half of the targets.
            const double seconds = fastestOf(run);
            // The strict comparison keeps the earlier entry on a tie, and the huge starting value
            // lets the first timing win.
            if (seconds < best) {
                best = seconds;
                trial.anchor = run;
                // With threads at 7, the t = 1 run is labelled "whole frame" and the t = 7 run
                // "banded by hand"; with threads at 1 there is nothing to tell apart, so no suffix
                // is added.
                trial.anchorName = std::string(c.name) + (t > 1         ? ", banded by hand"
                                                          : threads > 1 ? ", whole frame"
                                                                        : "");
            }
            // With one thread the list is {1, 1}, and going on would time the same call again.
            if (threads == 1) break;
        }
    }
    return trial;
}

Trial rgbaToNv21(Scene& scene, int threads) {
    const int w = scene.width(), h = scene.height();
    auto planes = std::make_shared<Planes>(w, h);
    auto out = targetsOf(scene, PX_FORMAT_NV21);
    const uint8_t* src = scene.rgba().data();
    // Luma goes straight to the output, while chroma passes through the scratch planes. Bands
    // share that scratch without overlapping as long as they start and end on even rows, because a
    // / 2 picks the chroma row. With w = 640 and a = 120, luma starts at 76800, scratch chroma at
    // 60 * 320 = 19200 and interleaved chroma at 60 * 640 = 38400.
    BandCall twoPass = [=](int a, int b) {
        uint8_t* y = out->anchor();
        uint8_t* vu = y + size_t(w) * h;
        libyuv::ABGRToJ420(src + size_t(a) * w * 4, w * 4, y + size_t(a) * w, w, planes->u() + size_t(a / 2) * (w / 2),
                           w / 2, planes->v() + size_t(a / 2) * (w / 2), w / 2, w, b - a);
        // V is passed in the U position because NV21 stores each pair as V, U.
        libyuv::MergeUVPlane(planes->v() + size_t(a / 2) * (w / 2), w / 2, planes->u() + size_t(a / 2) * (w / 2), w / 2,
                             vu + size_t(a / 2) * w, w, w / 2, (b - a) / 2);
    };
    BandCall onePass = [=](int a, int b) {
        uint8_t* y = out->anchor();
        uint8_t* vu = y + size_t(w) * h;
        libyuv::ABGRToNV21(src + size_t(a) * w * 4, w * 4, y + size_t(a) * w, w, vu + size_t(a / 2) * w, w, w, b - a);
    };
    return conversion(scene, scene.rgba(), PX_FORMAT_RGBA, PX_FORMAT_NV21,
                      {{"ABGRToNV21", onePass}, {"ABGRToJ420 + MergeUVPlane", twoPass}}, threads, out);
}

Trial bgraToNv12(Scene& scene, int threads) {
    const int w = scene.width(), h = scene.height();
    auto planes = std::make_shared<Planes>(w, h);
    auto out = targetsOf(scene, PX_FORMAT_NV12);
    const uint8_t* src = scene.bgra().data();
    BandCall twoPass = [=](int a, int b) {
        uint8_t* y = out->anchor();
        uint8_t* uv = y + size_t(w) * h;
        libyuv::ARGBToJ420(src + size_t(a) * w * 4, w * 4, y + size_t(a) * w, w, planes->u() + size_t(a / 2) * (w / 2),
                           w / 2, planes->v() + size_t(a / 2) * (w / 2), w / 2, w, b - a);
        // U goes first here, the NV12 pair order, unlike the merge in rgbaToNv21.
        libyuv::MergeUVPlane(planes->u() + size_t(a / 2) * (w / 2), w / 2, planes->v() + size_t(a / 2) * (w / 2), w / 2,
                             uv + size_t(a / 2) * w, w, w / 2, (b - a) / 2);
    };
    BandCall onePass = [=](int a, int b) {
        uint8_t* y = out->anchor();
        uint8_t* uv = y + size_t(w) * h;
        libyuv::ARGBToNV12(src + size_t(a) * w * 4, w * 4, y + size_t(a) * w, w, uv + size_t(a / 2) * w, w, w, b - a);
    };
    return conversion(scene, scene.bgra(), PX_FORMAT_BGRA, PX_FORMAT_NV12,
                      {{"ARGBToNV12", onePass}, {"ARGBToJ420 + MergeUVPlane", twoPass}}, threads, out);
}

Trial nv21ToRgba(Scene& scene, int threads) {
    const int w = scene.width(), h = scene.height();
    auto out = targetsOf(scene, PX_FORMAT_RGBA);
    const uint8_t* src = scene.nv21().data();
    BandCall call = [=](int a, int b) {
        // The interleaved chroma has w / 2 pairs of two bytes, so its stride is w, and it starts
        // right after the w * h luma bytes. The JPEG constants select full-range BT.601.
        libyuv::NV21ToABGRMatrix(src + size_t(a) * w, w, src + size_t(w) * h + size_t(a / 2) * w, w,
                                 out->anchor() + size_t(a) * w * 4, w * 4, &libyuv::kYuvJPEGConstants, w, b - a);
    };
    return conversion(scene, scene.nv21(), PX_FORMAT_NV21, PX_FORMAT_RGBA,
                      {{"NV21ToABGRMatrix kYuvJPEGConstants", call}}, threads, out);
}

Trial nv12ToBgra(Scene& scene, int threads) {
    const int w = scene.width(), h = scene.height();
    auto out = targetsOf(scene, PX_FORMAT_BGRA);
    const uint8_t* src = scene.nv12().data();
    BandCall call = [=](int a, int b) {
        libyuv::NV12ToARGBMatrix(src + size_t(a) * w, w, src + size_t(w) * h + size_t(a / 2) * w, w,
                                 out->anchor() + size_t(a) * w * 4, w * 4, &libyuv::kYuvJPEGConstants, w, b - a);
    };
    return conversion(scene, scene.nv12(), PX_FORMAT_NV12, PX_FORMAT_BGRA,
                      {{"NV12ToARGBMatrix kYuvJPEGConstants", call}}, threads, out);
}

// libyuv has no YUY2 to NV21; YUY2ToNV12 does the same work with the pair order swapped.
Trial yuyvToNv21(Scene& scene, int threads) {
    const int w = scene.width(), h = scene.height();
    auto out = targetsOf(scene, PX_FORMAT_NV21);
    const uint8_t* src = scene.yuyv().data();
    BandCall call = [=](int a, int b) {
        // YUYV packs two bytes per pixel and carries chroma on every row, while the output has one
        // chroma row per two rows, so a band must not split a row pair.
        libyuv::YUY2ToNV12(src + size_t(a) * w * 2, w * 2, out->anchor() + size_t(a) * w, w,
                           out->anchor() + size_t(w) * h + size_t(a / 2) * w, w, w, b - a);
    };
    return conversion(scene, scene.yuyv(), PX_FORMAT_YUYV, PX_FORMAT_NV21, {{"YUY2ToNV12", call}}, threads, out);
}

Trial nv21ToYuvp(Scene& scene, int threads) {
    const int w = scene.width(), h = scene.height();
    auto out = targetsOf(scene, PX_FORMAT_YUVP);
    const uint8_t* src = scene.nv21().data();
    BandCall call = [=](int a, int b) {
        uint8_t* y = out->anchor();
        uint8_t* u = y + size_t(w) * h;
        uint8_t* v = u + size_t(w / 2) * (h / 2);
        // Offset of the band's first chroma row, the same in both planes since each has rows of w
        // / 2 bytes: for w = 640 and a = 120 it is 60 * 320 = 19200.
        const size_t c = size_t(a / 2) * (w / 2);
        libyuv::NV21ToI420(src + size_t(a) * w, w, src + size_t(w) * h + size_t(a / 2) * w, w, y + size_t(a) * w, w,
                           u + c, w / 2, v + c, w / 2, w, b - a);
    };
    return conversion(scene, scene.nv21(), PX_FORMAT_NV21, PX_FORMAT_YUVP, {{"NV21ToI420", call}}, threads, out);
}

Trial rgb8ToBgra(Scene& scene, int threads) {
    const int w = scene.width();
    auto out = targetsOf(scene, PX_FORMAT_BGRA);
    const uint8_t* src = scene.rgb8().data();
    BandCall call = [=](int a, int b) {
        // RAW is libyuv's name for bytes in R, G, B order. With no subsampled chroma, a band may
        // start on any row here.
        libyuv::RAWToARGB(src + size_t(a) * w * 3, w * 3, out->anchor() + size_t(a) * w * 4, w * 4, w, b - a);
    };
    return conversion(scene, scene.rgb8(), PX_FORMAT_RGB8, PX_FORMAT_BGRA, {{"RAWToARGB", call}}, threads, out);
}

using ConversionMaker = Trial (*)(Scene&, int);

// Each conversion on one thread and on seven, against the anchor on as many.
struct ConversionPairs {
    ConversionPairs(const char* operation, ConversionMaker make)
        : one("convert", std::string(operation) + ", 1 thread", "fastest libyuv call", 1.0,
              [make](Scene& s) { return make(s, 1); }),
          seven("convert", std::string(operation) + ", 7 threads", "fastest libyuv call, 7 threads", 1.0,
                [make](Scene& s) { return make(s, 7); }) {}
    Register one, seven;
};

// These are namespace-scope objects, so their constructors do the registering during static
// initialisation and nothing needs to call them by name. A new conversion needs a maker and one
// more object here.
ConversionPairs pair1("PXImage_convert RGBA to NV21", rgbaToNv21);
ConversionPairs pair2("PXImage_convert BGRA to NV12", bgraToNv12);
ConversionPairs pair3("PXImage_convert NV21 to RGBA", nv21ToRgba);
ConversionPairs pair4("PXImage_convert NV12 to BGRA", nv12ToBgra);
ConversionPairs pair5("PXImage_convert YUYV to NV21", yuyvToNv21);
ConversionPairs pair6("PXImage_convert NV21 to YUVP", nv21ToYuvp);
ConversionPairs pair7("PXImage_convert RGB8 to BGRA", rgb8ToBgra);

}  // namespace
}  // namespace kivbench
