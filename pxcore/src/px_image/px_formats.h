// Pixel format groups and the size rule, shared by the record, the conversion and the image
// operations.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_FORMATS_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_FORMATS_H

#include <cstdint>

#include "PXImage.h"

namespace kiv {
namespace pxcore {

constexpr bool is420(uint32_t f) {
    return f == PX_FORMAT_NV21 || f == PX_FORMAT_NV12 || f == PX_FORMAT_YV12 || f == PX_FORMAT_YUVP;
}
constexpr bool is422(uint32_t f) { return f == PX_FORMAT_YUYV || f == PX_FORMAT_YVYU; }
constexpr bool isYuvFamily(uint32_t f) { return is420(f) || is422(f) || f == PX_FORMAT_GREY; }
constexpr bool isRgb3(uint32_t f) { return f == PX_FORMAT_RGB8 || f == PX_FORMAT_BGR8; }
constexpr bool isRgb4(uint32_t f) {
    return f == PX_FORMAT_RGBA || f == PX_FORMAT_BGRA || f == PX_FORMAT_ARGB || f == PX_FORMAT_ABGR;
}
constexpr bool isRgbFamily(uint32_t f) { return isRgb3(f) || isRgb4(f); }
constexpr bool isKnownFormat(uint32_t f) { return isYuvFamily(f) || isRgbFamily(f); }

// Bytes per pixel doubled, so that 4:2:0's one and a half bytes stay an integer; 0 if unknown.
constexpr int64_t twiceBytesPerPixel(uint32_t f) {
    if (is420(f)) return 3;
    if (is422(f)) return 4;
    if (f == PX_FORMAT_GREY) return 2;
    if (isRgb3(f)) return 6;
    if (isRgb4(f)) return 8;
    return 0;
}

// The size rule, in 64-bit arithmetic: 0 when the image is empty, the format unknown, or when
// any product of the rule would not fit a signed 32-bit integer (refused rather than wrapped).
inline int64_t requiredSize64(int64_t width, int64_t height, uint32_t format) {
    if (width < 1 || height < 1) return 0;
    const int64_t twice = twiceBytesPerPixel(format);
    if (twice == 0) return 0;
    const int64_t pixels = width * height;  // both below 2^31: no 64-bit overflow
    // Every format takes at least a byte a pixel; past this the products below could leave
    // even 64 bits.
    if (pixels > INT32_MAX) return 0;
    const int64_t product = is420(format) ? 3 * pixels : (twice / 2) * pixels;
    if (product + (is420(format) ? 1 : 0) > INT32_MAX) return 0;
    return is420(format) ? (product + 1) >> 1 : product;
}

// Whether a record that records the size of its buffer holds every byte its header reaches: the
// whole image and, for a 4:2:0 record with a chroma offset, the chroma at that offset. A record
// that records no size is taken at its header's word, chroma offset included: that is how a
// camera buffer with aligned chroma planes and no known size is wrapped. Operations that read or
// write a record's pixels test this first, so that a header larger than its buffer is refused,
// not followed.
inline bool holdsItsPixels(const PXImage* img) {
    const int64_t required = requiredSize64(img->width, img->height, img->format);
    if (required == 0) return false;
    if (img->size == 0) return true;
    const int64_t extent = static_cast<int64_t>(img->size);
    int64_t reached = required;
    if (is420(img->format) && img->chromaOffset != 0) {
        const int64_t luma = static_cast<int64_t>(img->width) * img->height;
        const int64_t chromaEnd = static_cast<int64_t>(img->chromaOffset) + (required - luma);
        reached = chromaEnd > luma ? chromaEnd : luma;
    }
    return reached <= extent;
}

}  // namespace pxcore
}  // namespace kiv

#endif
