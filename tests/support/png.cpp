/*
 * Wraps libpng's simplified interface so that a whole read or write happens within one call on a
 * local png_image. The readers differ just in how they begin, from memory or from a path, and
 * share finishRead for the allocation, the decoding and the release. Encoding runs libpng twice,
 * first to learn the size and then to write. A refusal gives an empty result.
 */
#include "png.h"

#include <png.h>

#include <cstring>

namespace kivtest {
namespace {

// libpng refuses an image without its version, and the zeroed control pointer tells it that
// nothing is allocated yet.
png_image freshImage() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    return image;
}

// Finishes a read begun on `image`, as RGBA.
RgbaImage finishRead(png_image& image) {
    // Set before the allocation, because PNG_IMAGE_SIZE depends on the format: at 4 bytes a pixel,
    // 10 x 5 takes 200 bytes.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!ok) return RgbaImage{};
    // png_image_free releases libpng's private state but leaves the public width and height
    // readable.
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

}  // namespace

RgbaImage pngDecodeRgba(const unsigned char* png, std::size_t size) {
    png_image image = freshImage();
    if (!png_image_begin_read_from_memory(&image, png, size)) return RgbaImage{};
    return finishRead(image);
}

RgbaImage pngDecodeRgba(const Bytes& png) { return pngDecodeRgba(png.data(), png.size()); }

RgbaImage pngReadRgba(const std::string& path) {
    png_image image = freshImage();
    if (!png_image_begin_read_from_file(&image, path.c_str())) return RgbaImage{};
    return finishRead(image);
}

Bytes pngEncode(int width, int height, unsigned format, const Bytes& rows) {
    png_image image = freshImage();
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    // With a null target libpng just reports the size; the second pass may store a smaller one,
    // hence the final resize.
    if (!png_image_write_get_memory_size(image, size, 0, rows.data(), 0, nullptr)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rows.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

Bytes pngEncodeRgba(const Bytes& rgba, int width, int height) {
    return pngEncode(width, height, PNG_FORMAT_RGBA, rgba);
}

}  // namespace kivtest
