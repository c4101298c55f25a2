// The command-line tool's own steps against the libraries they stand beside. The PNG writer (Paeth
// rows, zlib level 2, in bands on the pool's threads) on the scene's RGB pixels against libpng at
// the same settings and at its own defaults (level 6, the best of five filters per row), all into
// memory; libpng writes one zlib stream and cannot be banded. Both files' sizes are in the
// anchor's name.
#include <libyuv/scale_argb.h>
#include <png.h>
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

Trial toolPng(Scene& scene, bool sameSettings) {
    struct State {
        ~State() { PXImage_destroy(image); }
        PXImage* image = nullptr;
        MemorySink ours;
        Bytes anchor;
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
        return state->image && kivjpeg::writePng(state->image, kivjpeg::PngChoices(), state->ours, error);
    };
    if (sameSettings)
        trial.anchor = [=] { return libpngWith(rgb, w, h, 3, 2, PNG_FILTER_PAETH, state->anchor); };
    else
        trial.anchor = [=] { return libpngDefaults(rgb, w, h, 3, state->anchor); };
    if (trial.ours() && trial.anchor()) {
        char name[160];
        std::snprintf(name, sizeof name, "%s (files: ours %zu bytes, libpng %zu)",
                      sameSettings ? "libpng, level 2 + Paeth" : "libpng defaults (level 6)", state->ours.out.size(),
                      state->anchor.size());
        trial.anchorName = name;
    }
    return trial;
}

Register toolPngPair("tool", "kivjpeg PNG write RGB (Paeth, level 2)", "libpng, level 2 + Paeth", 1.0,
                     [](Scene& s) { return toolPng(s, true); });
Register toolPngDefaultsPair("tool", "kivjpeg PNG write RGB (Paeth, level 2)", "libpng defaults (level 6)", 1.0,
                             [](Scene& s) { return toolPng(s, false); });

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
