// The command-line tool's own steps against the libraries they stand beside. The PNG writer (Paeth rows, zlib level 2) on the scene's RGB pixels
// against libpng with its own defaults (level 6, the best of five filters per row), both into
// memory. The file sizes of the two are printed once per scene size.
#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/harness.h"
#include "bench/libpng_anchor.h"
#include "bench/scene.h"
#include "fit_scale.h"
#include "jpeg_file.h"
#include "png_file.h"

namespace kivbench {
namespace {

struct MemorySink : kivjpeg::ByteSink {
    Bytes out;
    std::string none;
    bool write(const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + size);
        return true;
    }
    const std::string& error() const override { return none; }
};

Trial toolPng(Scene& scene) {
    struct State {
        ~State() { PXImage_destroy(image); }
        PXImage* image = nullptr;
        MemorySink ours;
        Bytes anchor;
        bool sizesShown = false;
    };
    auto state = std::make_shared<State>();
    const Bytes& pixels = scene.rgb8();
    state->image = PXImage_createWrap(const_cast<uint8_t*>(pixels.data()), scene.width(), scene.height(),
                                      PX_FORMAT_RGB8, int(pixels.size()), 0);
    const uint8_t* rgb = scene.rgb8().data();
    const int w = scene.width(), h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [state] {
        state->ours.out.clear();
        std::string error;
        const bool ok = state->image && kivjpeg::writePng(state->image, kivjpeg::PngChoices(), state->ours, error);
        if (ok && !state->sizesShown && !state->anchor.empty()) {
            state->sizesShown = true;
            fprintf(stderr, "  PNG %dx%d: kivjpeg %zu bytes, libpng defaults %zu bytes\n", state->image->width,
                    state->image->height, state->ours.out.size(), state->anchor.size());
        }
        return ok;
    };
    trial.anchor = [=] { return libpngDefaults(rgb, w, h, 3, state->anchor); };
    return trial;
}

Register toolPngPair("tool", "kivjpeg PNG write RGB (Paeth, level 2)", "libpng defaults (level 6)", 1.0, toolPng);

}  // namespace
}  // namespace kivbench

namespace kivbench {
namespace {

constexpr int kThumbBox = 320;

// The tool's thumbnail of the scene's JPEG (libjpeg's shrink on decode, then its Lanczos3 reduction)
// against TurboJPEG's scaled decode at the same factor followed by libyuv's box scale.
Trial toolThumbnail(Scene& scene) {
    const Bytes& jpeg = scene.jpeg420();
    int tw = 0, th = 0;
    kivjpeg::fitInside(scene.width(), scene.height(), kThumbBox, kThumbBox, tw, th);
    const int shrink = kivjpeg::shrinkOnLoad(scene.width(), scene.height(), tw, th);
    struct State {
        ~State() { tjDestroy(tj); }
        tjhandle tj = tjInitDecompress();
        Bytes scaled, thumb;
    };
    auto state = std::make_shared<State>();
    const int sw = (scene.width() + shrink - 1) / shrink, sh = (scene.height() + shrink - 1) / shrink;
    state->scaled.resize(size_t(sw) * sh * 4);
    state->thumb.resize(size_t(tw) * th * 4);
    Trial trial;
    trial.pixels = scene.pixels();
    const kivjpeg::Region covered{0, 0, scene.width() / double(shrink), scene.height() / double(shrink)};
    trial.ours = [&jpeg, shrink, covered, tw, th] {
        kivjpeg::Record image;
        kivjpeg::JpegWarnings warnings;
        bool grey = false;
        std::string error;
        if (!kivjpeg::decodeJpegFile(jpeg, shrink, image, grey, warnings, error)) return false;
        return kivjpeg::filteredScale(image.get(), covered, tw, th) != nullptr;
    };
    trial.anchor = [&jpeg, state, sw, sh, tw, th] {
        return tjDecompress2(state->tj, jpeg.data(), jpeg.size(), state->scaled.data(), sw, 0, sh, TJPF_RGBA, 0) == 0 &&
               libyuv::ARGBScale(state->scaled.data(), sw * 4, sw, sh, state->thumb.data(), tw * 4, tw, th,
                                 libyuv::kFilterBox) == 0;
    };
    return trial;
}

Register toolThumbnailPair("tool", "kivjpeg scale --fit 320x320 of a JPEG", "tjDecompress2 scaled + libyuv box", 0,
                           toolThumbnail);

}  // namespace
}  // namespace kivbench
