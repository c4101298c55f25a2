// Where each pixel format keeps its samples: byte positions of R, G, B and A within a pixel
// of the RGB orders, and a record's planes as a view.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_LAYOUTS_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_LAYOUTS_H

#include <cstdint>

#include "PXImage.h"
#include "kernels/plane_view.h"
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

inline uint32_t pixelCount(const PXImage* img) {
    return static_cast<uint32_t>(img->width) * static_cast<uint32_t>(img->height);
}

// Offset of the first chroma byte of a 4:2:0 record.
inline uint32_t chromaBase(const PXImage* img) { return img->chromaOffset != 0 ? img->chromaOffset : pixelCount(img); }

// The record's pixels as planes, over its own buffer.
inline kiv::ConstPlaneView planeViewOf(const PXImage* img) {
    return kiv::packedPlanesOf<const uint8_t>(img->data, img->width, img->height, img->format,
                                              is420(img->format) ? chromaBase(img) : 0);
}
inline kiv::PlaneView planeViewOf(PXImage* img) {
    return kiv::packedPlanesOf<uint8_t>(img->data, img->width, img->height, img->format,
                                        is420(img->format) ? chromaBase(img) : 0);
}

}  // namespace pxcore
}  // namespace kiv

#endif
