// The toolkit's FourCC pixel formats as the converter modules see them, and the record the
// library hands to px_csc_convert (a table pointer, then the seven fields of an image record).
#ifndef KIV_STANDIN_PX_FORMATS_H
#define KIV_STANDIN_PX_FORMATS_H

#include <cstddef>
#include <cstdint>

namespace kivcsc {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kNV21 = fourcc('N', 'V', '2', '1');
constexpr uint32_t kNV12 = fourcc('N', 'V', '1', '2');
constexpr uint32_t kYV12 = fourcc('Y', 'V', '1', '2');
constexpr uint32_t kYUVP = fourcc('Y', 'U', 'V', 'P');
constexpr uint32_t kYUYV = fourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t kYVYU = fourcc('Y', 'V', 'Y', 'U');
constexpr uint32_t kGREY = fourcc('G', 'R', 'E', 'Y');
constexpr uint32_t kRGB8 = fourcc('R', 'G', 'B', '8');
constexpr uint32_t kBGR8 = fourcc('B', 'G', 'R', '8');
constexpr uint32_t kRGBA = fourcc('R', 'G', 'B', 'A');
constexpr uint32_t kBGRA = fourcc('B', 'G', 'R', 'A');
constexpr uint32_t kARGB = fourcc('A', 'R', 'G', 'B');
constexpr uint32_t kABGR = fourcc('A', 'B', 'G', 'R');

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
