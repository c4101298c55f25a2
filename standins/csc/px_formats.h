// The toolkit's FourCC pixel formats as the converter modules see them, and the record the
// library hands to px_csc_convert (a table pointer, then the seven fields of an image record).
#ifndef KIV_STANDIN_PX_FORMATS_H
#define KIV_STANDIN_PX_FORMATS_H

#include <cstddef>
#include <cstdint>

#include "PXImage.h"

namespace kivcsc {

constexpr uint32_t kNV21 = PX_FORMAT_NV21;
constexpr uint32_t kNV12 = PX_FORMAT_NV12;
constexpr uint32_t kYV12 = PX_FORMAT_YV12;
constexpr uint32_t kYUVP = PX_FORMAT_YUVP;
constexpr uint32_t kYUYV = PX_FORMAT_YUYV;
constexpr uint32_t kYVYU = PX_FORMAT_YVYU;
constexpr uint32_t kGREY = PX_FORMAT_GREY;
constexpr uint32_t kRGB8 = PX_FORMAT_RGB8;
constexpr uint32_t kBGR8 = PX_FORMAT_BGR8;
constexpr uint32_t kRGBA = PX_FORMAT_RGBA;
constexpr uint32_t kBGRA = PX_FORMAT_BGRA;
constexpr uint32_t kARGB = PX_FORMAT_ARGB;
constexpr uint32_t kABGR = PX_FORMAT_ABGR;

// Byte positions within one RGB pixel; alpha < 0 when the format has none.
struct RgbLayout {
    int bytes;
    int r, g, b, a;
};

// Where the samples of a YUV layout lie: offsets of the first U and V from the chroma base
// (4:2:0) or within a four-byte group (4:2:2).
struct YuvAccess {
    bool quarter;      // 4:2:0
    bool packed;       // 4:2:2 in four-byte groups
    bool grey;
    bool planarChroma; // 4:2:0 with separate U and V planes
    int u, v;          // planar: 0 or 1 = which plane comes first; others: byte offsets
    int chromaStep;
};

bool rgbLayoutOf(uint32_t format, RgbLayout& layout);
bool yuvAccessOf(uint32_t format, YuvAccess& access);
// Bytes a w x h image needs (the toolkit's size rule); 0 when unknown or too large.
size_t requiredSize(int width, int height, uint32_t format);

// Mirror of the library's image record, read and written in place.
struct ImageRecord {
    const void* table;
    uint8_t* data;
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t wrapped;
    uint32_t size;
    uint32_t chromaOffset;
};

// A plain view of one image for the kernels.
struct ImageView {
    uint8_t* data;
    int width;
    int height;
    uint32_t format;
    uint8_t* chroma;    // first chroma plane of a 4:2:0 image
};

}  // namespace kivcsc

#endif
