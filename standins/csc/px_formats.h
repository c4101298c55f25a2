// How the converter modules read the toolkit's FourCC pixel formats (PX_FORMAT_* of PXImage.h):
// byte positions, sample positions and the size rule. The size rule is this file's own
// arithmetic, a second implementation kept on purpose: the modules stand for the platform's and
// check the toolkit's sizes rather than share them.
#ifndef KIV_STANDIN_PX_FORMATS_H
#define KIV_STANDIN_PX_FORMATS_H

#include <cstddef>
#include <cstdint>

#include "PXImage.h"

namespace kiv {
namespace csc {

// Byte positions within one RGB pixel; alpha < 0 when the format has none.
struct RgbLayout {
    int bytes;
    int r, g, b, a;
};

// Where the samples of a YUV layout lie: offsets of the first U and V from the chroma base
// (4:2:0) or within a four-byte group (4:2:2).
struct YuvAccess {
    bool quarter;  // 4:2:0
    bool packed;   // 4:2:2 in four-byte groups
    bool grey;
    bool planarChroma;  // 4:2:0 with separate U and V planes
    int u, v;           // planar: 0 or 1 = which plane comes first; others: byte offsets
    int chromaStep;
};

bool rgbLayoutOf(uint32_t format, RgbLayout& layout);
bool yuvAccessOf(uint32_t format, YuvAccess& access);
// Bytes a w x h image needs (the toolkit's size rule); 0 when unknown or too large.
size_t requiredSize(int width, int height, uint32_t format);

// A plain view of one image for the kernels.
struct ImageView {
    uint8_t* data;
    int width;
    int height;
    uint32_t format;
    uint8_t* chroma;  // first chroma plane of a 4:2:0 image
};

}  // namespace csc
}  // namespace kiv

#endif
