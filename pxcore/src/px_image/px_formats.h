// The size rule and the buffer check shared by the record, the conversion and the image
// operations. What each format is comes from the one table in kernels/pixel_formats.h.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_FORMATS_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_FORMATS_H

#include <cstdint>

#include "PXImage.h"
#include "kernels/pixel_formats.h"

namespace kiv {
namespace pxcore {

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
    // Whole bytes per pixel multiply; a half byte per pixel rounds the total up.
    const bool halfBytes = twice % 2 != 0;
    const int64_t product = halfBytes ? twice * pixels : (twice / 2) * pixels;
    if (product + (halfBytes ? 1 : 0) > INT32_MAX) return 0;
    return halfBytes ? (product + 1) >> 1 : product;
}

// The bytes PXImage_allocate gives a record without a buffer: the size it records, else what its
// header needs (`width`, `height` and `format` standing for the header). 0 when that is none or
// more than the int result can carry.
inline uint32_t allocationAmount(uint32_t recordedSize, int64_t width, int64_t height, uint32_t format) {
    const int64_t amount = recordedSize != 0 ? recordedSize : requiredSize64(width, height, format);
    return amount > INT32_MAX ? 0 : static_cast<uint32_t>(amount);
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
    if (isYuv420(img->format) && img->chromaOffset != 0) {
        const int64_t luma = static_cast<int64_t>(img->width) * img->height;
        const int64_t chromaEnd = static_cast<int64_t>(img->chromaOffset) + (required - luma);
        reached = chromaEnd > luma ? chromaEnd : luma;
    }
    return reached <= extent;
}

// The bytes from `data` that the record may be read or written at: its recorded size, or what
// its header reaches (chroma at an offset included) when that is more.
inline int64_t extentOf(const PXImage* img) {
    const int64_t required = requiredSize64(img->width, img->height, img->format);
    int64_t reached = required;
    if (isYuv420(img->format) && img->chromaOffset != 0) {
        const int64_t luma = static_cast<int64_t>(img->width) * img->height;
        const int64_t chromaEnd = static_cast<int64_t>(img->chromaOffset) + (required - luma);
        if (chromaEnd > reached) reached = chromaEnd;
    }
    const int64_t recorded = static_cast<int64_t>(img->size);
    return recorded > reached ? recorded : reached;
}

// Whether two records' buffers share a byte. In 64 bits, so that a buffer near the top of a
// 32-bit address space does not wrap.
inline bool recordsOverlap(const PXImage* a, const PXImage* b) {
    const uint64_t aStart = reinterpret_cast<uintptr_t>(a->data);
    const uint64_t bStart = reinterpret_cast<uintptr_t>(b->data);
    return aStart < bStart + static_cast<uint64_t>(extentOf(b)) && bStart < aStart + static_cast<uint64_t>(extentOf(a));
}

}  // namespace pxcore
}  // namespace kiv

#endif
