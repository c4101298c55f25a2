/*
 * Computes where each sample of a raw image lies and how many bytes the image takes.
 * describeYuvLayout reduces a format to offsets, pitches and steps, and the address methods do
 * plain arithmetic on them without checking bounds, so coordinates must lie inside the described
 * image. Rows follow each other without padding, and rawImageSize counts bytes on the same basis.
 */
#include "raw_layout.h"

#include <climits>

namespace kiv {
namespace standin {

size_t YuvLayout::lumaAt(int x, int y) const {
    if (!packed) return static_cast<size_t>(y) * width + x;
    // Two pixels share four bytes. In a YUYV image 4 wide, pixel (3, 1) lies at 8 for the row,
    // plus 4 for the second group, plus 2 for its second luma: byte 14.
    return static_cast<size_t>(y) * width * 2 + (x / 2) * 4 + (x & 1) * 2 + lumaOffset;
}

size_t YuvLayout::uAt(int cx, int cy) const {
    // Packed rows take two bytes per pixel and repeat chroma every four bytes, so chromaPitch and
    // chromaStep play no part here.
    if (packed) return static_cast<size_t>(cy) * width * 2 + cx * 4 + uOffset;
    return uOffset + static_cast<size_t>(cy) * chromaPitch + static_cast<size_t>(cx) * chromaStep;
}

size_t YuvLayout::vAt(int cx, int cy) const {
    if (packed) return static_cast<size_t>(cy) * width * 2 + cx * 4 + vOffset;
    return vOffset + static_cast<size_t>(cy) * chromaPitch + static_cast<size_t>(cx) * chromaStep;
}

static void describePacked(YuvLayout& l, int y0, int u, int v) {
    l.packed = true;
    l.subX = 2;
    l.subY = 1;
    l.chromaCols = l.width / 2;
    l.chromaRows = l.height;
    l.lumaOffset = y0;
    l.uOffset = u;
    l.vOffset = v;
}

static void describeQuarter(YuvLayout& l, bool interleaved, bool vFirst) {
    // An int product, so callers must have bounded the image size before they describe it.
    const int luma = l.width * l.height;
    l.subX = 2;
    l.subY = 2;
    l.chromaCols = l.width / 2;
    l.chromaRows = l.height / 2;
    if (interleaved) {
        // U and V alternate in one plane. For NV12 at 4 x 2 the luma ends at 8, so U lies at 8 and
        // 10 and V at 9 and 11; vFirst swaps the two.
        l.chromaPitch = l.chromaCols * 2;
        l.chromaStep = 2;
        l.uOffset = luma + (vFirst ? 1 : 0);
        l.vOffset = luma + (vFirst ? 0 : 1);
    } else {
        l.chromaPitch = l.chromaCols;
        l.chromaStep = 1;
        l.uOffset = luma;
        // V follows the whole U plane: at 4 x 4, U starts at 16 and V at 20.
        l.vOffset = luma + l.chromaCols * l.chromaRows;
    }
}

bool describeYuvLayout(int format, int width, int height, YuvLayout& layout) {
    // Clears what an earlier call left, since each helper sets only the fields its kind of layout
    // uses.
    layout = YuvLayout{};
    layout.width = width;
    layout.height = height;
    switch (format) {
        case android::RAW_YUYV: describePacked(layout, 0, 1, 3); return true;
        case android::RAW_YVYU: describePacked(layout, 0, 3, 1); return true;
        case android::RAW_UYVY: describePacked(layout, 1, 0, 2); return true;
        case android::RAW_NV12: describeQuarter(layout, true, false); return true;
        case android::RAW_NV21: describeQuarter(layout, true, true); return true;
        case android::RAW_YUV420P: describeQuarter(layout, false, false); return true;
        default: return false;
    }
}

bool inputHoldsImage(int format, int width, int height, int statedSize) {
    const size_t need = rawImageSize(format, width, height);
    // A needed size of 0 means an unknown format or an impossible size, and that fails even when
    // no size is stated.
    return need > 0 && (statedSize == 0 || static_cast<size_t>(statedSize) >= need);
}

bool isRgbFormat(int format) { return format == android::RAW_BGRA || format == android::RAW_ARGB8888; }

size_t rawImageSize(int format, int width, int height) {
    if (width < 1 || height < 1) return 0;
    const long long pixels = static_cast<long long>(width) * height;
    long long bytes = 0;
    switch (format) {
        case android::RAW_YUYV:
        case android::RAW_YVYU:
        case android::RAW_UYVY: bytes = pixels * 2; break;
        case android::RAW_NV12:
        case android::RAW_NV21:
        // Each dimension is halved on its own, rounding down, to match describeQuarter: 5 x 3
        // gives 15 + 2 * 2 * 1 = 19 bytes.
        case android::RAW_YUV420P: bytes = pixels + 2LL * (width / 2) * (height / 2); break;
        case android::RAW_BGRA:
        case android::RAW_ARGB8888: bytes = pixels * 4; break;
        default: return 0;
    }
    return bytes > INT_MAX ? 0 : static_cast<size_t>(bytes);
}

}  // namespace standin
}  // namespace kiv
