// PXImage_convert against the libyuv call (or pair of calls) that makes the same layout change,
// full-range where libyuv has it. libyuv's ARGB is bytes B,G,R,A and its ABGR bytes R,G,B,A.
#include <libyuv.h>

#include <memory>
#include <stdexcept>

#include "PXImage.h"
#include "bench/harness.h"
#include "bench/scene.h"

namespace kivbench {
namespace {

// One packed 4:2:0 buffer: luma, then U, then V, each chroma plane a quarter of the luma. For
// 1920x1080, luma is 2073600 bytes, U starts there, V at 2592000, and the whole is 3110400. Both
// sides must be even, since the callers use w / 2 as the chroma stride.
struct Planes {
    Planes(int width, int height) : luma(size_t(width) * height), buffer(luma * 3 / 2) {}
    uint8_t* y() { return buffer.data(); }
    uint8_t* u() { return buffer.data() + luma; }
    uint8_t* v() { return buffer.data() + luma + luma / 4; }
    // Must stay declared ahead of buffer: members are initialised in declaration order, and
    // buffer's size is computed from this.
    size_t luma;
    Bytes buffer;
};

// Output of one conversion, owned by the trial.
struct Target {
    explicit Target(size_t size) : bytes(size) {}
    Bytes bytes;
};

// Records wrapping the scene's pixels and an output buffer of our own; PXImage_convert runs
// between them.
struct Records {
    // The source is passed on by pointer, so the scene has to outlive the records. The output
    // vector is sized before dst takes its address and must not be resized afterwards, or dst
    // would point at freed memory.
    Records(const Bytes& source, unsigned from, unsigned to, int width, int height)
        : out(size_t(PXImage_requiredSize(width, height, to))) {
        src = PXImage_createWrap(const_cast<uint8_t*>(source.data()), width, height, from, int(source.size()), 0);
        dst = PXImage_createWrap(out.data(), width, height, to, int(out.size()), 0);
        if (!src || !dst) throw std::runtime_error("cannot wrap the conversion's records");
    }
    ~Records() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    bool run() { return PXImage_convert(src, dst) == 0; }
    Bytes out;
    PXImage* src;
    PXImage* dst;
};

// The records sit behind a shared_ptr because std::function copies its callable: a copied Records
// would destroy the same two images twice. The pointer captured in the lambda also keeps them
// alive after this function returns.
std::function<bool()> ours(const Bytes& source, unsigned from, unsigned to, Scene& scene) {
    auto records = std::make_shared<Records>(source, from, to, scene.width(), scene.height());
    return [records] { return records->run(); };
}

Trial rgbaToNv21(Scene& scene) {
    const int w = scene.width(), h = scene.height();
    auto planes = std::make_shared<Planes>(w, h);
    auto out = std::make_shared<Target>(size_t(w) * h * 3 / 2);
    // A plain pointer into the scene's own RGBA, captured by value below. The trial does not keep
    // the scene alive, so the scene must last as long as the trial runs.
    const uint8_t* src = scene.rgba().data();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = ours(scene.rgba(), PX_FORMAT_RGBA, PX_FORMAT_NV21, scene);
    trial.anchor = [=] {
        // Luma goes straight to its final place in the output. Only the chroma takes a detour
        // through the scratch planes, because this call writes U and V apart while NV21 wants them
        // interleaved.
        libyuv::ABGRToJ420(src, w * 4, out->bytes.data(), w, planes->u(), w / 2, planes->v(), w / 2, w, h);
        // V is given first because NV21 stores its pairs as V,U. The width counts pairs: w / 2
        // pairs fill w bytes, hence the destination stride of w.
        libyuv::MergeUVPlane(planes->v(), w / 2, planes->u(), w / 2, out->bytes.data() + size_t(w) * h, w, w / 2,
                             h / 2);
        return true;
    };
    return trial;
}

Trial bgraToNv12(Scene& scene) {
    const int w = scene.width(), h = scene.height();
    auto planes = std::make_shared<Planes>(w, h);
    auto out = std::make_shared<Target>(size_t(w) * h * 3 / 2);
    const uint8_t* src = scene.bgra().data();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = ours(scene.bgra(), PX_FORMAT_BGRA, PX_FORMAT_NV12, scene);
    trial.anchor = [=] {
        libyuv::ARGBToJ420(src, w * 4, out->bytes.data(), w, planes->u(), w / 2, planes->v(), w / 2, w, h);
        // Same merge as for NV21 but with U first, the pair order of NV12. Exchanging the two
        // arguments would swap the colour channels without any error.
        libyuv::MergeUVPlane(planes->u(), w / 2, planes->v(), w / 2, out->bytes.data() + size_t(w) * h, w, w / 2,
                             h / 2);
        return true;
    };
    return trial;
}

Trial nv21ToRgba(Scene& scene) {
    const int w = scene.width(), h = scene.height();
    auto out = std::make_shared<Target>(size_t(w) * h * 4);
    const uint8_t* src = scene.nv21().data();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = ours(scene.nv21(), PX_FORMAT_NV21, PX_FORMAT_RGBA, scene);
    trial.anchor = [=] {
        // The JPEG constants select the full-range matrix; the plain NV21ToABGR assumes limited
        // range and would do different arithmetic. The interleaved chroma begins right after w * h
        // luma bytes and has rows as long as the luma's.
        return libyuv::NV21ToABGRMatrix(src, w, src + size_t(w) * h, w, out->bytes.data(), w * 4,
                                        &libyuv::kYuvJPEGConstants, w, h) == 0;
    };
    return trial;
}

Trial nv12ToBgra(Scene& scene) {
    const int w = scene.width(), h = scene.height();
    auto out = std::make_shared<Target>(size_t(w) * h * 4);
    const uint8_t* src = scene.nv12().data();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = ours(scene.nv12(), PX_FORMAT_NV12, PX_FORMAT_BGRA, scene);
    trial.anchor = [=] {
        return libyuv::NV12ToARGBMatrix(src, w, src + size_t(w) * h, w, out->bytes.data(), w * 4,
                                        &libyuv::kYuvJPEGConstants, w, h) == 0;
    };
    return trial;
}

// libyuv has no YUY2 to NV21; YUY2ToNV12 does the same work with the pair order swapped.
Trial yuyvToNv21(Scene& scene) {
    const int w = scene.width(), h = scene.height();
    auto out = std::make_shared<Target>(size_t(w) * h * 3 / 2);
    const uint8_t* src = scene.yuyv().data();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = ours(scene.yuyv(), PX_FORMAT_YUYV, PX_FORMAT_NV21, scene);
    trial.anchor = [=] {
        // YUY2 packs two pixels into four bytes, so a source row is w * 2 bytes. Its chroma has
        // full vertical resolution and has to be brought down to half the rows for the 4:2:0
        // output.
        return libyuv::YUY2ToNV12(src, w * 2, out->bytes.data(), w, out->bytes.data() + size_t(w) * h, w, w, h) == 0;
    };
    return trial;
}

Trial nv21ToYuvp(Scene& scene) {
    const int w = scene.width(), h = scene.height();
    // Here the planes are the destination itself and not scratch: the anchor copies the luma and
    // splits the V,U pairs into the two chroma planes.
    auto out = std::make_shared<Planes>(w, h);
    const uint8_t* src = scene.nv21().data();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = ours(scene.nv21(), PX_FORMAT_NV21, PX_FORMAT_YUVP, scene);
    trial.anchor = [=] {
        return libyuv::NV21ToI420(src, w, src + size_t(w) * h, w, out->y(), w, out->u(), w / 2, out->v(), w / 2, w,
                                  h) == 0;
    };
    return trial;
}

Trial rgb8ToBgra(Scene& scene) {
    const int w = scene.width(), h = scene.height();
    auto out = std::make_shared<Target>(size_t(w) * h * 4);
    const uint8_t* src = scene.rgb8().data();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = ours(scene.rgb8(), PX_FORMAT_RGB8, PX_FORMAT_BGRA, scene);
    // libyuv's RAW is bytes R,G,B, so this reverses the three colour bytes and adds an opaque
    // alpha, giving the B,G,R,A that PX_FORMAT_BGRA is compared with.
    trial.anchor = [=] { return libyuv::RAWToARGB(src, w * 3, out->bytes.data(), w * 4, w, h) == 0; };
    return trial;
}

// Objects at namespace scope, constructed during static initialisation. They are handed the maker
// functions and not finished trials, as no scene exists at that point.
Register pair1("convert", "PXImage_convert RGBA to NV21", "ABGRToJ420 + MergeUVPlane", 1.0, rgbaToNv21);
Register pair2("convert", "PXImage_convert BGRA to NV12", "ARGBToJ420 + MergeUVPlane", 1.0, bgraToNv12);
Register pair3("convert", "PXImage_convert NV21 to RGBA", "NV21ToABGRMatrix kYuvJPEGConstants", 1.0, nv21ToRgba);
Register pair4("convert", "PXImage_convert NV12 to BGRA", "NV12ToARGBMatrix kYuvJPEGConstants", 1.0, nv12ToBgra);
Register pair5("convert", "PXImage_convert YUYV to NV21", "YUY2ToNV12", 1.0, yuyvToNv21);
Register pair6("convert", "PXImage_convert NV21 to YUVP", "NV21ToI420", 1.0, nv21ToYuvp);
Register pair7("convert", "PXImage_convert RGB8 to BGRA", "RAWToARGB", 1.0, rgb8ToBgra);

}  // namespace
}  // namespace kivbench
