#include "codec/kivcodec/orient.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PXImage.h"
#include "codec/kivcodec/layout.h"
#include "kernels/pixel_formats.h"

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

// dest (x, y) takes source (sx, sy) of a `w` x `h` source plane.
void sourceOf(int orientation, int x, int y, int w, int h, int& sx, int& sy) {
    switch (orientation) {
        case 2: sx = w - 1 - x, sy = y; return;
        case 3: sx = w - 1 - x, sy = h - 1 - y; return;
        case 4: sx = x, sy = h - 1 - y; return;
        case 5: sx = y, sy = x; return;
        case 6: sx = y, sy = h - 1 - x; return;
        case 7: sx = w - 1 - y, sy = h - 1 - x; return;
        case 8: sx = w - 1 - y, sy = x; return;
        default: sx = x, sy = y; return;
    }
}

void orientPlane(const uint8_t* from, std::ptrdiff_t fromStride, int w, int h, int bytes, int orientation, uint8_t* to,
                 std::ptrdiff_t toStride) {
    const bool swap = swapsSides(orientation);
    const int toW = swap ? h : w, toH = swap ? w : h;
    for (int y = 0; y < toH; ++y) {
        uint8_t* row = to + y * toStride;
        for (int x = 0; x < toW; ++x) {
            int sx, sy;
            sourceOf(orientation, x, y, w, h, sx, sy);
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * bytes, from + sy * fromStride + sx * bytes,
                        static_cast<std::size_t>(bytes));
        }
    }
}

}  // namespace

bool canOrient(uint32_t format) {
    const Family family = familyOf(format);
    return family != Family::None && family != Family::Yuv422Packed;
}

void orient(const kivcodec_planes& from, int orientation, const kivcodec_planes& to) {
    const LayoutPlanes planes = layoutPlanes(from.format, from.width, from.height);
    for (int p = 0; p < planes.count; ++p) {
        const int bytes = elementBytes(from.format, p);
        const int w = static_cast<int>(planes.rowBytes[p]) / bytes;
        orientPlane(from.data[p], from.stride[p], w, planes.rows[p], bytes, orientation, to.data[p], to.stride[p]);
    }
}

}  // namespace codec
}  // namespace kiv
