/*
 * Runs pixels through TurboJPEG and libpng directly, giving tests results that don't depend on the
 * code they check. The codec functions exchange RgbaImage values or byte vectors and keep no state
 * between calls. Failure has no error code: a decoder returns an image of width 0, an encoder an
 * empty vector. Typically a picture is generated or decoded here, passed through the code being
 * tested, decoded again here and compared by psnrRgb.
 */
#include "oracles.h"

#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>

namespace kivtest {

RgbaImage turboDecodeRgba(const uint8_t* data, size_t size) {
    RgbaImage image;
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr) return image;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colorspace) ==
        0) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        // Pitch 0 means packed rows. The image is filled in only after this succeeds, so a stream
        // with a good header and bad data still yields width 0.
        if (tjDecompress2(tj, data, static_cast<unsigned long>(size), pixels.data(), width, 0, height, TJPF_RGBA, 0) ==
            0) {
            image.width = width;
            image.height = height;
            image.pixels = std::move(pixels);
        }
    }
    tjDestroy(tj);
    return image;
}

std::vector<uint8_t> turboEncodeRgba(const RgbaImage& image, int quality) {
    std::vector<uint8_t> out;
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) return out;
    // With a null buffer and size 0, TurboJPEG allocates the output itself, so tjFree has to
    // release it after the copy.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, image.pixels.data(), image.width, 0, image.height, TJPF_RGBA, &jpeg, &size, TJSAMP_420,
                    quality, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

RgbaImage pngDecodeRgba(const uint8_t* data, size_t size) {
    RgbaImage image;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) return image;
    // Set after the header is read, since that call stores the file's own format here. Asking for
    // RGBA makes libpng convert.
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return image;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels = std::move(pixels);
    return image;
}

std::vector<uint8_t> pngEncode(int width, int height, unsigned format, const std::vector<uint8_t>& rows) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = format;
    png_alloc_size_t size = 0;
    // A libpng macro that takes png and size by name and stores the needed length in size.
    if (!png_image_write_get_memory_size(png, size, 0, rows.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rows.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

double psnrRgb(const RgbaImage& a, const RgbaImage& b) {
    // Also keeps the loop below from indexing past the shorter image.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a.pixels[i + c]) - double(b.pixels[i + c]);
            sum += d * d;
            ++count;
        }
    }
    if (sum == 0) return 99;
    const double mse = sum / double(count);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

RgbaImage syntheticPicture(int width, int height, bool withAlpha) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Red runs from 0 at the left to 255 at the right: with width 61, x = 30 gives 30 *
            // 255 / 60 = 127. Width 1 divides by 1, not 0.
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) ? 200 : 40);
            p[3] = withAlpha ? static_cast<uint8_t>((x * 7 + y * 13) & 0xFF) : 255;
        }
    }
    return image;
}

}  // namespace kivtest
