// The library's own codec interface against TurboJPEG on the same pixels and streams: RGB to
// JPEG at quality 85 4:2:0 (libjpeg's colour conversion and downsampling on both sides) on one
// thread and spread over seven, and JPEG to packed RGB; grey and 4:4:4 photographs against
// TurboJPEG's decode of the same stream to planes.
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "PXImage.h"
#include "bench/harness.h"
#include "bench/scene.h"
#include "kivcodec.h"

namespace kivbench {
namespace {

// Builds pairs of closures that do the same codec job on one scene: `ours` through kivcodec,
// `anchor` through TurboJPEG. Each maker function prepares handles, streams and buffers first,
// then returns a Trial whose closures hold that state by shared_ptr, so it lives as long as they
// do. Pixels and the 4:2:0 stream are borrowed from the Scene, which must therefore outlive the
// Trial. The thread count reaches only our side; the anchor is one plain TurboJPEG call. The
// Register objects at the end tie labels to makers. This quality applies to both encoders and to
// the streams made for the grey and 4:4:4 decodes.
constexpr int kQuality = 85;

struct Handle {
    Handle() : ctx(kivcodec_create()) {
        // Throwing here means the destructor never runs for a handle that was not created, and the
        // closures can use ctx unchecked.
        if (!ctx) throw std::runtime_error("kivcodec handle");
    }
    ~Handle() { kivcodec_destroy(ctx); }
    kivcodec_context* ctx;
};

// Describes the scene's own pixels without copying them. The cast is needed because the same
// struct also describes decode targets, whose data pointer must be writable.
kivcodec_planes rgbPlanes(Scene& scene) {
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_RGB8;
    planes.width = scene.width();
    planes.height = scene.height();
    // Strides are in bytes with no row padding: a width of 1920 gives 5760.
    planes.stride[0] = scene.width() * 3;
    planes.data[0] = const_cast<uint8_t*>(scene.rgb8().data());
    return planes;
}

// TurboJPEG from packed RGB into a buffer of the worst-case size, never reallocated.
struct RgbEncodeAnchor {
    explicit RgbEncodeAnchor(Scene& scene)
        : tj(tjInitCompress()), rgb(scene.rgb8().data()), width(scene.width()), height(scene.height()) {
        capacity = tjBufSize(width, height, TJSAMP_420);
        // TurboJPEG's allocator, to match tjFree in the destructor. One buffer serves every run.
        out = tjAlloc(int(capacity));
    }
    ~RgbEncodeAnchor() {
        tjFree(out);
        tjDestroy(tj);
    }
    bool run() {
        // A fresh local for each run, because the call overwrites it with the length of the
        // finished JPEG; capacity must keep the full buffer size.
        unsigned long size = capacity;
        // The 0 after the width is the pitch and means tightly packed rows, the same layout
        // rgbPlanes describes.
        return tjCompress2(tj, rgb, width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, kQuality,
                           TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) == 0;
    }
    tjhandle tj;
    const unsigned char* rgb;
    int width, height;
    unsigned long capacity;
    unsigned char* out;
};

Trial encodeRgb(Scene& scene, int threads) {
    auto handle = std::make_shared<Handle>();
    auto anchor = std::make_shared<RgbEncodeAnchor>(scene);
    const kivcodec_planes planes = rgbPlanes(scene);
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [handle, planes, threads] {
        // The init call comes first, so that fields not set below hold the library's defaults.
        kivcodec_encode_options options;
        kivcodec_encode_options_init(&options);
        options.quality = kQuality;
        options.threads = threads;
        void* jpeg = nullptr;
        size_t size = 0;
        const bool ok = kivcodec_encode(handle->ctx, &planes, &options, &jpeg, &size) == KIVCODEC_OK;
        // The output belongs to the caller and is released on each run, before the status is
        // returned. The anchor reuses its buffer instead.
        kivcodec_free(jpeg);
        return ok;
    };
    trial.anchor = [anchor] { return anchor->run(); };
    return trial;
}

// Both sides decode TurboJPEG's own stream (no restart markers) into packed RGB.
Trial decodeRgb(Scene& scene, int threads) {
    auto handle = std::make_shared<Handle>();
    const Bytes& jpeg = scene.jpeg420();
    // The cast comes first so that the product is computed in size_t: 40000 x 30000 x 3 is 3.6
    // billion, more than an int holds. Both closures write into this one buffer, so they must not
    // run at the same time.
    auto out = std::make_shared<Bytes>(static_cast<size_t>(scene.width()) * scene.height() * 3);
    const int w = scene.width(), h = scene.height();
    tjhandle tj = tjInitDecompress();
    // A tjhandle is a bare void pointer, so the deleter is what ties tjDestroy to the last copy of
    // the anchor closure.
    auto tjHolder = std::shared_ptr<void>(tj, [](void* p) { tjDestroy(p); });
    Trial trial;
    trial.pixels = scene.pixels();
    // Capturing `jpeg` by reference binds to the scene's stream itself, not to the local name, so
    // it stays valid after this function returns.
    trial.ours = [handle, &jpeg, out, w, h, threads] {
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.threads = threads;
        kivcodec_planes planes{};
        planes.format = PX_FORMAT_RGB8;
        planes.width = w;
        planes.height = h;
        planes.stride[0] = w * 3;
        planes.data[0] = out->data();
        return kivcodec_decode_into(handle->ctx, jpeg.data(), jpeg.size(), &options, &planes) == KIVCODEC_OK;
    };
    trial.anchor = [tjHolder, &jpeg, out, w, h] {
        return tjDecompress2(tjHolder.get(), jpeg.data(), jpeg.size(), out->data(), w, 0, h, TJPF_RGB,
                             TJFLAG_ACCURATEDCT) == 0;
    };
    return trial;
}

// TurboJPEG's stream of the scene at quality 85 with `subsampling` (TJSAMP_GRAY: of its luma).
Bytes turboStream(Scene& scene, int subsampling) {
    tjhandle tj = tjInitCompress();
    // A null buffer and zero size make TurboJPEG allocate the output, hence the copy into Bytes
    // and the tjFree below.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, scene.rgb8().data(), scene.width(), 0, scene.height(), TJPF_RGB, &jpeg, &size,
                               subsampling, kQuality, TJFLAG_ACCURATEDCT);
    // Destroyed before the result is checked, so the throw does not leak the compressor.
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("tjCompress2");
    Bytes stream(jpeg, jpeg + size);
    tjFree(jpeg);
    return stream;
}

// TurboJPEG decoding a stream to its own planes on one thread.
struct PlanesAnchor {
    PlanesAnchor(const Bytes& stream, int w, int h, int subsampling)
        : tj(tjInitDecompress()), jpeg(stream), width(w), height(h), grey(subsampling == TJSAMP_GRAY) {
        // Alignment 1 means unpadded rows, so the total equals the sum of the plane sizes added up
        // below.
        planes.resize(tjBufSizeYUV2(w, 1, h, subsampling));
        std::size_t at = 0;
        for (int p = 0; p < (grey ? 1 : 3); ++p) {
            dst[p] = planes.data() + at;
            // For a 5 x 3 picture in 4:4:4 each plane takes 15 bytes, so the planes start at 0, 15
            // and 30 of 45. A grey stream has just the first.
            at += static_cast<std::size_t>(tjPlaneWidth(p, w, subsampling)) * tjPlaneHeight(p, h, subsampling);
        }
    }
    ~PlanesAnchor() { tjDestroy(tj); }
    bool run() {
        // Null strides mean rows as wide as the plane, which is what the offsets in the
        // constructor assume.
        return tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), dst, width, nullptr, height, TJFLAG_ACCURATEDCT) ==
               0;
    }
    tjhandle tj;
    Bytes jpeg, planes;
    // Points into `planes`, which must not be resized after construction. Entries 1 and 2 stay
    // null for grey.
    unsigned char* dst[3] = {};
    int width, height;
    bool grey;
};

// The library decodes the grey stream to grey, the 4:4:4 one to packed RGB (libjpeg's colour
// conversion on top of what the anchor does).
Trial decodeStream(Scene& scene, int subsampling, int threads) {
    auto handle = std::make_shared<Handle>();
    const int w = scene.width(), h = scene.height();
    // The anchor owns the stream, and our closure reads it from there too, so both sides decode
    // identical bytes.
    auto anchor = std::make_shared<PlanesAnchor>(turboStream(scene, subsampling), w, h, subsampling);
    const bool grey = subsampling == TJSAMP_GRAY;
    // At 1920 x 1080 this is 2,073,600 bytes for grey and 6,220,800 for RGB. The format and stride
    // set below must follow the same choice.
    auto out = std::make_shared<Bytes>(static_cast<size_t>(w) * h * (grey ? 1 : 3));
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [handle, anchor, out, w, h, grey, threads] {
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.threads = threads;
        kivcodec_planes planes{};
        planes.format = grey ? PX_FORMAT_GREY : PX_FORMAT_RGB8;
        planes.width = w;
        planes.height = h;
        planes.stride[0] = w * (grey ? 1 : 3);
        planes.data[0] = out->data();
        return kivcodec_decode_into(handle->ctx, anchor->jpeg.data(), anchor->jpeg.size(), &options, &planes) ==
               KIVCODEC_OK;
    };
    trial.anchor = [anchor] { return anchor->run(); };
    return trial;
}

// The quality and thread count in a label are plain text; change them together with kQuality and
// the lambda's argument.
Register encodeRgb1("kivcodec", "kivcodec_encode RGB q85 4:2:0, 1 thread", "tjCompress2 TJPF_RGB 4:2:0", 1.0,
                    [](Scene& s) { return encodeRgb(s, 1); });
Register encodeRgb7("kivcodec", "kivcodec_encode RGB q85 4:2:0, 7 threads", "tjCompress2 TJPF_RGB 4:2:0, 1 thread", 4.0,
                    [](Scene& s) { return encodeRgb(s, 7); });
Register decodeRgb1("kivcodec", "kivcodec_decode_into RGB, 1 thread", "tjDecompress2 TJPF_RGB", 1.0,
                    [](Scene& s) { return decodeRgb(s, 1); });
Register decodeRgb7("kivcodec", "kivcodec_decode_into RGB, 7 threads", "tjDecompress2 TJPF_RGB, 1 thread", 0,
                    [](Scene& s) { return decodeRgb(s, 7); });

// The subsampling constant selects both the stream that is made and our output format, so it has
// to agree with the label.
Register decodeGrey1("kivcodec", "kivcodec_decode_into GREY, grey stream, 1 thread",
                     "tjDecompressToYUVPlanes ACCURATEDCT, grey stream, 1 thread", 0,
                     [](Scene& s) { return decodeStream(s, TJSAMP_GRAY, 1); });
Register decodeGrey2("kivcodec", "kivcodec_decode_into GREY, grey stream, 2 threads",
                     "tjDecompressToYUVPlanes ACCURATEDCT, grey stream, 1 thread", 0,
                     [](Scene& s) { return decodeStream(s, TJSAMP_GRAY, 2); });
Register decodeGrey7("kivcodec", "kivcodec_decode_into GREY, grey stream, 7 threads",
                     "tjDecompressToYUVPlanes ACCURATEDCT, grey stream, 1 thread", 0,
                     [](Scene& s) { return decodeStream(s, TJSAMP_GRAY, 7); });
Register decode4441("kivcodec", "kivcodec_decode_into RGB, 4:4:4 stream, 1 thread",
                    "tjDecompressToYUVPlanes ACCURATEDCT, 4:4:4 stream, 1 thread", 0,
                    [](Scene& s) { return decodeStream(s, TJSAMP_444, 1); });
Register decode4442("kivcodec", "kivcodec_decode_into RGB, 4:4:4 stream, 2 threads",
                    "tjDecompressToYUVPlanes ACCURATEDCT, 4:4:4 stream, 1 thread", 0,
                    [](Scene& s) { return decodeStream(s, TJSAMP_444, 2); });
Register decode4447("kivcodec", "kivcodec_decode_into RGB, 4:4:4 stream, 7 threads",
                    "tjDecompressToYUVPlanes ACCURATEDCT, 4:4:4 stream, 1 thread", 0,
                    [](Scene& s) { return decodeStream(s, TJSAMP_444, 7); });

}  // namespace
}  // namespace kivbench
