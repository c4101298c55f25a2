/*
 * Encodes packed 8-bit rows as a PNG in a byte vector: both entry points share one libpng write
 * sequence, whose output callback appends each piece to the caller's vector.
 */
#include "bench/libpng_anchor.h"

#include <png.h>

#include <csetjmp>

namespace kivbench {
namespace {

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed because a null flush callback makes libpng use its stdio one, which would treat the
// vector as a FILE.
void noFlush(png_structp) {}

}  // namespace

bool libpngDefaults(const uint8_t* pixels, int width, int height, int channels, Bytes& out) {
    // Negative values skip both setters; 0 would not, since zlib level 0 means stored data.
    return libpngWith(pixels, width, height, channels, -1, -1, out);
}

bool libpngWith(const uint8_t* pixels, int width, int height, int channels, int level, int filters, Bytes& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng errors below jump back here, so a failed call can leave a partial file in `out`.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    out.clear();
    png_set_write_fn(png, &out, appendPng, noFlush);
    if (level >= 0) png_set_compression_level(png, level);
    if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    const int colourType = channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows have no padding: 640 RGBA pixels give 2560 bytes, so row 2 starts at byte 5120.
    const size_t stride = size_t(width) * size_t(channels);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + size_t(y) * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace kivbench
