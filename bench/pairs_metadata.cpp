// A decode that keeps the stream's metadata, of a JPEG carrying 160,000 empty APP5 segments
// before its frame, against TurboJPEG's decode of the same stream (which steps over them): the
// segments must cost time linear in their number, a small part of the picture's decode.
#include <turbojpeg.h>

#include <memory>
#include <stdexcept>

#include "PXImage.h"
#include "bench/harness.h"
#include "bench/scene.h"
#include "kivcodec.h"

namespace kivbench {
namespace {

constexpr int kSegments = 160000;

Bytes withEmptyApp5(const Bytes& jpeg) {
    Bytes many(jpeg.begin(), jpeg.begin() + 2);
    many.reserve(jpeg.size() + size_t(kSegments) * 4);
    for (int i = 0; i < kSegments; ++i) many.insert(many.end(), {0xFF, 0xE5, 0x00, 0x02});
    many.insert(many.end(), jpeg.begin() + 2, jpeg.end());
    return many;
}

struct Decoding {
    Decoding(Scene& scene)
        : stream(withEmptyApp5(scene.jpeg420())),
          out(size_t(scene.width()) * scene.height() * 3),
          ctx(kivcodec_create()),
          tj(tjInitDecompress()) {
        if (!ctx || !tj) throw std::runtime_error("cannot make the decoders");
    }
    ~Decoding() {
        kivcodec_destroy(ctx);
        tjDestroy(tj);
    }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;
    Bytes stream;
    Bytes out;
    kivcodec_context* ctx;
    tjhandle tj;
};

Trial decodeKeepingSegments(Scene& scene) {
    auto d = std::make_shared<Decoding>(scene);
    const int w = scene.width(), h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [d, w, h] {
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.flags = KIVCODEC_DECODE_METADATA;
        options.threads = 1;
        kivcodec_planes planes{};
        planes.format = PX_FORMAT_RGB8;
        planes.width = w;
        planes.height = h;
        planes.stride[0] = w * 3;
        planes.data[0] = d->out.data();
        return kivcodec_decode_into(d->ctx, d->stream.data(), d->stream.size(), &options, &planes) == KIVCODEC_OK;
    };
    trial.anchor = [d, w, h] {
        return tjDecompress2(d->tj, d->stream.data(), d->stream.size(), d->out.data(), w, 0, h, TJPF_RGB,
                             TJFLAG_ACCURATEDCT) == 0;
    };
    return trial;
}

// The goal: within a tenth of TurboJPEG, which keeps nothing.
Register decodeManySegments("kivcodec", "kivcodec_decode_into RGB keeping 160,000 APP5 segments, 1 thread",
                            "tjDecompress2 TJPF_RGB of the same stream", 0.9, decodeKeepingSegments);

}  // namespace
}  // namespace kivbench
