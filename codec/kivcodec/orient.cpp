/*
 * Turns an image by treating each plane as a grid of whole elements and handing each grid, with
 * the map for the orientation, to mapElements. Only the element size differs between planes, so
 * one loop serves RGB, grey and 4:2:0.
 */
#include "codec/kivcodec/orient.h"

#include <cstddef>
#include <cstdint>

#include "PXImage.h"
#include "codec/kivcodec/layout.h"
#include "kernels/pixel_formats.h"
#include "kernels/plane_orient.h"

namespace kiv {
namespace codec {
namespace {

// Element of a plane: a pixel, or an interleaved chroma pair.
int elementBytes(uint32_t format, int plane) {
    const Family family = familyOf(format);
    if (family == Family::Rgb) return rgbPixelBytes(format);
    if (plane == 1 && isSemiPlanar420(format)) return 2;
    return 1;
}

}  // namespace

bool canOrient(uint32_t format) {
    const Family family = familyOf(format);
    return family != Family::None && family != Family::Yuv422Packed;
}

// Expects a format canOrient accepts, which is not tested here.
void orient(const kivcodec_planes& from, int orientation, const kivcodec_planes& to, int threads) {
    const LayoutPlanes planes = layoutPlanes(from.format, from.width, from.height);
    for (int p = 0; p < planes.count; ++p) {
        const int bytes = elementBytes(from.format, p);
        // A semi-planar chroma row for width 5 has 6 bytes, hence 3 pairs to move.
        const int w = static_cast<int>(planes.rowBytes[p]) / bytes;
        const int h = planes.rows[p];
        const bool swap = swapsSides(orientation);
        kiv::mapElements(kiv::ElementPlane{from.data[p], from.stride[p]},
                         kiv::ElementTarget{to.data[p], to.stride[p], swap ? h : w, swap ? w : h},
                         kiv::exifElementMap(orientation, w, h), bytes, threads);
    }
}

}  // namespace codec
}  // namespace kiv
