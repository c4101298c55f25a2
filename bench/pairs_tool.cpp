// The command-line tool's PNG writer (Paeth rows, zlib level 2) on the scene's RGB pixels
// against libpng with its own defaults (level 6, the best of five filters per row), both into
// memory. The file sizes of the two are printed once per scene size.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/harness.h"
#include "bench/scene.h"
#include "tools/kivjpeg/png_file.h"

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

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

bool libpngDefaults(const uint8_t* rgb, int width, int height, Bytes& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    out.clear();
    png_set_write_fn(png, &out, appendPng, noFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * width * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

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
    trial.anchor = [=] { return libpngDefaults(rgb, w, h, state->anchor); };
    return trial;
}

Register toolPngPair("tool", "kivjpeg PNG write RGB (Paeth, level 2)", "libpng defaults (level 6)", 1.0, toolPng);

}  // namespace
}  // namespace kivbench
