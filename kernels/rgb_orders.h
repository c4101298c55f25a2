// Byte positions of R, G, B and A within a pixel of each RGB order, constant per format so that
// row kernels can take them as template arguments.
#ifndef KIV_KERNELS_RGB_ORDERS_H
#define KIV_KERNELS_RGB_ORDERS_H

#include <cstdint>

#include "PXImage.h"

namespace kiv {

constexpr int rgbBytes(uint32_t f) { return (f == PX_FORMAT_RGB8 || f == PX_FORMAT_BGR8) ? 3 : 4; }
constexpr int rgbR(uint32_t f) {
    return f == PX_FORMAT_RGB8 || f == PX_FORMAT_RGBA   ? 0
           : f == PX_FORMAT_BGR8 || f == PX_FORMAT_BGRA ? 2
           : f == PX_FORMAT_ARGB                        ? 1
                                                        : 3;
}
constexpr int rgbG(uint32_t f) { return f == PX_FORMAT_ARGB || f == PX_FORMAT_ABGR ? 2 : 1; }
constexpr int rgbB(uint32_t f) {
    return f == PX_FORMAT_RGB8 || f == PX_FORMAT_RGBA   ? 2
           : f == PX_FORMAT_BGR8 || f == PX_FORMAT_BGRA ? 0
           : f == PX_FORMAT_ARGB                        ? 3
                                                        : 1;
}
// -1: no alpha byte.
constexpr int rgbA(uint32_t f) { return rgbBytes(f) == 3 ? -1 : (f == PX_FORMAT_ARGB || f == PX_FORMAT_ABGR ? 0 : 3); }

// The YUV layouts as the kernels see them.
constexpr bool isPlanar420(uint32_t f) { return f == PX_FORMAT_YV12 || f == PX_FORMAT_YUVP; }
constexpr bool isSemiPlanar420(uint32_t f) { return f == PX_FORMAT_NV21 || f == PX_FORMAT_NV12; }
constexpr bool isYuv420(uint32_t f) { return isPlanar420(f) || isSemiPlanar420(f); }
constexpr bool isPacked422(uint32_t f) { return f == PX_FORMAT_YUYV || f == PX_FORMAT_YVYU; }

}  // namespace kiv

#endif
