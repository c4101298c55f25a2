/*
 * Works out which planes a pixel format has and the bytes and rows of each, and builds the buffer
 * arithmetic on that. layoutPlanes is the one place where the sizes are derived. checkPlanes holds
 * a caller's image against it, while tightBytes and pointTight size a buffer and divide it with
 * the planes back to back, so a format added to layoutPlanes and familyOf reaches them all.
 */
#include "codec/kivcodec/layout.h"

#include <cstring>

#include "PXImage.h"
#include "kernels/pixel_formats.h"

namespace kiv {
namespace codec {

Family familyOf(uint32_t format) {
    if (isRgbFamily(format)) return Family::Rgb;
    if (isGrey(format)) return Family::Grey;
    if (isYuv420(format)) return Family::Yuv420;
    if (isPacked422(format)) return Family::Yuv422Packed;
    return Family::None;
}

int rgbPixelBytes(uint32_t format) { return rgbBytes(format); }

LayoutPlanes layoutPlanes(uint32_t format, int width, int height) {
    LayoutPlanes p;
    // The untouched record has family None and a count of 0, so loops over its planes do nothing.
    if (width < 1 || height < 1) return p;
    const std::size_t w = static_cast<std::size_t>(width);
    // Chroma rounds up so that an odd last column or row keeps a sample: width 5 gives 3.
    const std::size_t halfW = (w + 1) / 2;
    const int halfH = (height + 1) / 2;
    p.family = familyOf(format);
    switch (p.family) {
        case Family::None: return p;
        case Family::Rgb:
            p.count = 1;
            p.rowBytes[0] = w * static_cast<std::size_t>(rgbPixelBytes(format));
            break;
        case Family::Grey:
            p.count = 1;
            p.rowBytes[0] = w;
            break;
        case Family::Yuv422Packed:
            p.count = 1;
            // Two pixels share a group of four bytes, and an odd last pixel still takes a whole
            // group: width 5 needs 12 bytes.
            p.rowBytes[0] = 4 * halfW;
            break;
        case Family::Yuv420:
            p.rowBytes[0] = w;
            if (isSemiPlanar420(format)) {
                p.count = 2;
                p.rowBytes[1] = 2 * halfW;
            } else {
                p.count = 3;
                p.rowBytes[1] = p.rowBytes[2] = halfW;
            }
            break;
    }
    p.rows[0] = height;
    for (int i = 1; i < p.count; ++i) p.rows[i] = halfH;
    return p;
}

int checkPlanes(const kivcodec_planes& image, const char*& reason) {
    const LayoutPlanes p = layoutPlanes(image.format, image.width, image.height);
    if (p.family == Family::None) {
        // Family None stands for a bad size as well as an unknown format, so the size is tested
        // again to pick the reason.
        reason = image.width < 1 || image.height < 1 ? "the image has no pixels" : "unknown pixel layout";
        return KIVCODEC_ERROR_INVALID_ARGUMENT;
    }
    for (int i = 0; i < p.count; ++i) {
        if (!image.data[i]) {
            reason = "a plane of the layout has no pointer";
            return KIVCODEC_ERROR_INVALID_ARGUMENT;
        }
        // The sign is tested first, because a negative stride cast to size_t would become huge and
        // pass.
        if (image.stride[i] < 0 || static_cast<std::size_t>(image.stride[i]) < p.rowBytes[i]) {
            reason = "a plane's stride is shorter than its rows";
            return KIVCODEC_ERROR_INVALID_ARGUMENT;
        }
    }
    return KIVCODEC_OK;
}

std::size_t tightBytes(const LayoutPlanes& planes) {
    std::size_t total = 0;
    for (int i = 0; i < planes.count; ++i) {
        const std::size_t rows = static_cast<std::size_t>(planes.rows[i]);
        // Dividing what is left of SIZE_MAX finds an overflow before the multiplication below
        // could wrap.
        if (planes.rowBytes[i] != 0 && rows > (SIZE_MAX - total) / planes.rowBytes[i]) return 0;
        total += planes.rowBytes[i] * rows;
    }
    return total;
}

void pointTight(kivcodec_planes& image, uint32_t format, int width, int height, uint8_t* buffer) {
    const LayoutPlanes p = layoutPlanes(format, width, height);
    // Clearing the record leaves the planes the layout does not use with null pointers and zero
    // strides.
    std::memset(&image, 0, sizeof image);
    image.format = format;
    image.width = width;
    image.height = height;
    uint8_t* at = buffer;
    for (int i = 0; i < p.count; ++i) {
        image.data[i] = at;
        image.stride[i] = static_cast<int32_t>(p.rowBytes[i]);
        at += p.rowBytes[i] * static_cast<std::size_t>(p.rows[i]);
    }
}

void copyRows(const uint8_t* from, std::ptrdiff_t fromStride, uint8_t* to, std::ptrdiff_t toStride,
              std::size_t rowBytes, int rows) {
    for (int r = 0; r < rows; ++r) std::memcpy(to + r * toStride, from + r * fromStride, rowBytes);
}

}  // namespace codec
}  // namespace kiv
