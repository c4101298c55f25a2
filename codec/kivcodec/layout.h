// The planes of each pixel layout as the codec interface lays them out: how many, how many bytes
// a row of each takes, how many rows, and the tight arrangement of a buffer the library allocates.
#ifndef KIV_CODEC_KIVCODEC_LAYOUT_H
#define KIV_CODEC_KIVCODEC_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "kivcodec.h"

namespace kiv {
namespace codec {

enum class Family { None, Rgb, Grey, Yuv420, Yuv422Packed };

struct LayoutPlanes {
    Family family = Family::None;
    int count = 0;                 // planes in use
    std::size_t rowBytes[3] = {};  // bytes of pixels in one row of each plane
    int rows[3] = {};
};

// The planes of a width x height image in `format`; family None for a format the interface does
// not know or a size below 1.
LayoutPlanes layoutPlanes(uint32_t format, int width, int height);

Family familyOf(uint32_t format);
// Bytes per pixel of an RGB order (3 or 4), 0 for anything else.
int rgbPixelBytes(uint32_t format);

// Checks that `image` names a known layout of a positive size with a pointer per plane and
// strides that hold each row. Returns KIVCODEC_OK or KIVCODEC_ERROR_INVALID_ARGUMENT with the
// reason in `reason`.
int checkPlanes(const kivcodec_planes& image, const char*& reason);

// Total bytes of the tight arrangement, 0 when it would not fit in memory arithmetic.
std::size_t tightBytes(const LayoutPlanes& planes);
// Points `image` at the tight arrangement of `planes` in `buffer`.
void pointTight(kivcodec_planes& image, uint32_t format, int width, int height, uint8_t* buffer);

// Copies `rows` rows of `rowBytes` bytes between strided planes.
void copyRows(const uint8_t* from, std::ptrdiff_t fromStride, uint8_t* to, std::ptrdiff_t toStride,
              std::size_t rowBytes, int rows);

}  // namespace codec
}  // namespace kiv

#endif
