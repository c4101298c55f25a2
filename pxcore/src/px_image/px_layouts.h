// Where each pixel format keeps its samples: byte positions of R, G, B and A within a pixel
// of the RGB orders, and the luma and chroma positions of the YUV layouts.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_LAYOUTS_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_LAYOUTS_H

#include <cstdint>

#include "PXImage.h"
#include "kernels/rgb_orders.h"
#include "pxcore/src/px_image/px_formats.h"

namespace kiv {
namespace pxcore {

// RGB byte positions, shared with the row kernels.
using kiv::rgbA;
using kiv::rgbB;
using kiv::rgbBytes;
using kiv::rgbG;
using kiv::rgbR;

// YUV access of one record: luma at data, then per layout the first U and V samples and the
// distance from one chroma sample to the next. For the 4:2:2 layouts the positions are within
// each four-byte group of a row.
struct YuvAccess {
    const uint8_t* u;  // first U sample (4:2:0), or U position in a group (4:2:2)
    const uint8_t* v;
    int chromaStep;      // bytes between successive U (or V) samples
    int chromaRowBytes;  // bytes of one chroma row (4:2:0)
};

inline uint32_t pixelCount(const PXImage* img) {
    return static_cast<uint32_t>(img->width) * static_cast<uint32_t>(img->height);
}

// Offset of the first chroma byte of a 4:2:0 record.
inline uint32_t chromaBase(const PXImage* img) { return img->chromaOffset != 0 ? img->chromaOffset : pixelCount(img); }

// Chroma of a 4:2:0 record, or the group positions of a 4:2:2 one (relative to data).
inline YuvAccess yuvAccess(const PXImage* img) {
    const uint8_t* data = img->data;
    const uint32_t quarter = pixelCount(img) / 4;
    const uint8_t* c = data + (is420(img->format) ? chromaBase(img) : 0);
    switch (img->format) {
        case PX_FORMAT_NV21: return {c + 1, c, 2, img->width};
        case PX_FORMAT_NV12: return {c, c + 1, 2, img->width};
        case PX_FORMAT_YV12: return {c + quarter, c, 1, img->width / 2};
        case PX_FORMAT_YUVP: return {c, c + quarter, 1, img->width / 2};
        case PX_FORMAT_YUYV: return {data + 1, data + 3, 4, 0};
        case PX_FORMAT_YVYU: return {data + 3, data + 1, 4, 0};
        default: return {nullptr, nullptr, 0, 0};
    }
}

}  // namespace pxcore
}  // namespace kiv

#endif
