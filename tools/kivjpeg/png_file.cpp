#include "png_file.h"

#include <png.h>

#include <cstring>

#include "kivcodec.h"

namespace kivjpeg {
namespace {

struct MemoryReader {
    const std::vector<uint8_t>* data;
    size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->data->size() - r->at) png_error(png, "data ends early");
    memcpy(out, r->data->data() + r->at, length);
    r->at += length;
}

void reportError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

std::string colourName(int type) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY: return "grey";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "grey+alpha";
        case PNG_COLOR_TYPE_RGB: return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        case PNG_COLOR_TYPE_PALETTE: return "palette";
        default: return "unknown";
    }
}

}  // namespace

bool readPngHeader(const std::vector<uint8_t>& data, PngHeader& header, std::string& error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, reportError, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    MemoryReader reader{&data, 0};
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    header.width = static_cast<int>(png_get_image_width(png, info));
    header.height = static_cast<int>(png_get_image_height(png, info));
    header.bitDepth = png_get_bit_depth(png, info);
    header.colour = colourName(png_get_color_type(png, info));
    header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP) {
        header.icc = true;
        header.iccProfile.assign(profile, profile + length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool writePng(const PXImage* image, const PngChoices& choices, ByteSink& out, std::string& error) {
    const uint32_t format = image->format;
    if (format != PX_FORMAT_RGB8 && format != PX_FORMAT_RGBA) {
        error = "PNG is written from RGB or RGBA pixels";
        return false;
    }
    const int pixelBytes = format == PX_FORMAT_RGB8 ? 3 : 4;
    kivcodec_planes planes{};
    planes.format = format;
    planes.width = image->width;
    planes.height = image->height;
    planes.stride[0] = image->width * pixelBytes;
    planes.data[0] = image->data;
    kivcodec_png_options options;
    kivcodec_png_options_init(&options);
    options.level = choices.level;
    // Photographs: the Paeth predictor on every row with a low zlib level gives files as small
    // as libpng's defaults (level 6, the best of five filters per row) in a quarter of the time.
    options.filter = choices.level == 0 ? KIVCODEC_PNG_FILTER_NONE : KIVCODEC_PNG_FILTER_PAETH;
    options.flags = choices.grey ? KIVCODEC_PNG_GREY : KIVCODEC_PNG_OPAQUE_RGB;
    if (choices.iccProfile && !choices.iccProfile->empty() && !choices.grey) {
        options.icc_profile = choices.iccProfile->data();
        options.icc_length = static_cast<uint32_t>(choices.iccProfile->size());
    }
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) {
        error = "out of memory";
        return false;
    }
    void* png = nullptr;
    size_t size = 0;
    const int status = kivcodec_encode_png(ctx, &planes, &options, &png, &size);
    if (status != KIVCODEC_OK) error = kivcodec_last_error(ctx);
    kivcodec_destroy(ctx);
    const bool written = status == KIVCODEC_OK && out.write(png, size);
    if (status == KIVCODEC_OK && !written) error = out.error();
    kivcodec_free(png);
    return written;
}

}  // namespace kivjpeg
