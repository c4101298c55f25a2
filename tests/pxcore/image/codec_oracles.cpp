/*
 * Builds a predictable RGBA picture and passes pixels through TurboJPEG and libpng, so that tests
 * can compare against codecs independent of the library. Pixel buffers are tightly packed, rows
 * from the top. Encoding and decoding share no state: each call sets up its own codec object. PNG
 * failures come back as an empty result or false, and a failed JPEG decode as false.
 */
#include "codec_oracles.h"

#include <png.h>
#include <turbojpeg.h>

#include "../../support/turbo_compress.h"

#include <cmath>
#include <cstring>

namespace imagetest {

Bytes syntheticRgba(int width, int height, bool varyingAlpha) {
    Bytes out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &out[(static_cast<size_t>(y) * width + x) * 4];
            // Red runs from 0 to 255 across the row: width 5 gives 0, 63, 127, 191, 255. The
            // divisor falls back to 1 so that a single column does not divide by zero.
            p[0] = static_cast<unsigned char>(255 * x / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<unsigned char>(255 * y / (height > 1 ? height - 1 : 1));
            // The wave stays within 38..218, so the cast never wraps.
            p[2] = static_cast<unsigned char>(128 + 90 * std::sin((x + 2 * y) / 6.0));
            p[3] = varyingAlpha ? static_cast<unsigned char>((x * 7 + y * 13) & 255) : 255;
        }
    }
    return out;
}

Bytes turboEncodeRgba(const Bytes& rgba, int width, int height, int quality, int subsampling) {
    return kivtest::turboCompress(rgba.data(), width, height, TJPF_RGBA, subsampling, quality);
}

bool turboDecode(const unsigned char* jpeg, size_t size, int pixelFormat, Bytes* pixels, int* width, int* height) {
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &w, &h, &subsampling,
                                  &colorspace) == 0;
    if (ok) {
        // The buffer can only be sized once the header has given the dimensions. Pitch 0 below
        // means rows without padding.
        pixels->assign(static_cast<size_t>(w) * h * tjPixelSize[pixelFormat], 0);
        ok = tjDecompress2(handle, jpeg, static_cast<unsigned long>(size), pixels->data(), w, 0, h, pixelFormat, 0) ==
             0;
    }
    tjDestroy(handle);
    *width = w;
    *height = h;
    return ok;
}

Bytes pngEncodeRgba(const Bytes& rgba, int width, int height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call writes, and the
    // resize trims to what was written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

bool pngDecodeRgba(const Bytes& png, Bytes* rgba, int* width, int* height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    // Must be set between the two read calls: it asks libpng to convert to RGBA, and
    // PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGBA;
    rgba->assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    png_image_free(&image);
    return ok;
}

}  // namespace imagetest
