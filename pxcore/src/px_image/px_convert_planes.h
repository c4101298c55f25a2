// The conversion of pixels between formats on plane views: what PXImage_convert runs once its
// checks pass, and what any caller with strided planes, a band or a region can run as well.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_CONVERT_PLANES_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_CONVERT_PLANES_H

#include <cstdint>

#include "kernels/plane_view.h"

namespace kiv {
namespace pxcore {

// Converts src's pixels into dst's format: YUV layouts (GREY included) to RGB orders, RGB orders
// to YUV layouts, between RGB orders and between YUV layouts. Two different known formats; dst
// is viewed at src's width and height, which suit both layouts (4:2:0 even sides, 4:2:2 an even
// width). Only the samples of each row are written: bytes between rows stay as they were.
void convertPlanes(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst);

// Between YUV layouts (GREY included), as above.
void convertYuvToYuv(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst);

// The debug line PXImage_convert writes first, for a source and a destination of these sizes and
// formats; also written by operations that give the bytes of a conversion without running one.
void logConversion(int srcWidth, int srcHeight, uint32_t srcFormat, int dstWidth, int dstHeight, uint32_t dstFormat);

}  // namespace pxcore
}  // namespace kiv

#endif
