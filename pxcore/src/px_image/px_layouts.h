// A record's planes as a view, where the format table places them.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_LAYOUTS_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_LAYOUTS_H

#include <cstdint>

#include "PXImage.h"
#include "kernels/plane_view.h"
#include "pxcore/src/px_image/px_formats.h"

namespace kiv {
namespace pxcore {

inline uint32_t pixelCount(const PXImage* img) {
    return static_cast<uint32_t>(img->width) * static_cast<uint32_t>(img->height);
}

// Offset of the first chroma byte of a 4:2:0 record.
inline uint32_t chromaBase(const PXImage* img) { return img->chromaOffset != 0 ? img->chromaOffset : pixelCount(img); }

// The record's pixels as planes, over its own buffer.
inline kiv::ConstPlaneView planeViewOf(const PXImage* img) {
    return kiv::packedPlanesOf<const uint8_t>(img->data, img->width, img->height, img->format,
                                              isYuv420(img->format) ? chromaBase(img) : 0);
}
inline kiv::PlaneView planeViewOf(PXImage* img) {
    return kiv::packedPlanesOf<uint8_t>(img->data, img->width, img->height, img->format,
                                        isYuv420(img->format) ? chromaBase(img) : 0);
}

}  // namespace pxcore
}  // namespace kiv

#endif
