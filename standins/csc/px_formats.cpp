/*
 * Maps pixel format codes to byte and sample positions, and from these works out how many bytes an
 * image needs. Each of the two lookups fills its output and returns true for its own family of
 * formats, and leaves the output untouched otherwise. requiredSize relies on that split: it tries
 * RGB first, then YUV, and reports 0 when both refuse.
 */
#include "px_formats.h"

#include <climits>

namespace kiv {
namespace csc {

bool rgbLayoutOf(uint32_t format, RgbLayout& l) {
    // The values are the pixel size, then the byte positions of red, green, blue and alpha. BGRA
    // is {4, 2, 1, 0, 3}: red in byte 2, alpha in byte 3.
    switch (format) {
        case PX_FORMAT_RGB8: l = {3, 0, 1, 2, -1}; return true;
        case PX_FORMAT_BGR8: l = {3, 2, 1, 0, -1}; return true;
        case PX_FORMAT_RGBA: l = {4, 0, 1, 2, 3}; return true;
        case PX_FORMAT_BGRA: l = {4, 2, 1, 0, 3}; return true;
        case PX_FORMAT_ARGB: l = {4, 1, 2, 3, 0}; return true;
        case PX_FORMAT_ABGR: l = {4, 3, 2, 1, 0}; return true;
        default: return false;
    }
}

bool yuvAccessOf(uint32_t format, YuvAccess& a) {
    switch (format) {
        case PX_FORMAT_NV21: a = {true, false, false, false, 1, 0, 2}; return true;
        case PX_FORMAT_NV12: a = {true, false, false, false, 0, 1, 2}; return true;
        case PX_FORMAT_YV12: a = {true, false, false, true, 1, 0, 1}; return true;
        case PX_FORMAT_YUVP: a = {true, false, false, true, 0, 1, 1}; return true;
        case PX_FORMAT_YUYV: a = {false, true, false, false, 1, 3, 4}; return true;
        case PX_FORMAT_YVYU: a = {false, true, false, false, 3, 1, 4}; return true;
        case PX_FORMAT_GREY: a = {false, false, true, false, 0, 0, 0}; return true;
        default: return false;
    }
}

size_t requiredSize(int width, int height, uint32_t format) {
    if (width < 1 || height < 1) return 0;
    // Widened before multiplying, so that a large image reaches the limit check below instead of
    // overflowing int. The 4:2:0 size rounds up: 3 x 3 pixels give (27 + 1) >> 1 = 14 bytes.
    const long long px = static_cast<long long>(width) * height;
    long long bytes;
    RgbLayout rgb;
    YuvAccess yuv;
    if (rgbLayoutOf(format, rgb))
        bytes = px * rgb.bytes;
    else if (!yuvAccessOf(format, yuv))
        return 0;
    else if (yuv.quarter)
        bytes = (3 * px + 1) >> 1;
    else if (yuv.packed)
        bytes = 2 * px;
    else
        bytes = px;
    return bytes > INT_MAX ? 0 : static_cast<size_t>(bytes);
}

}  // namespace csc
}  // namespace kiv
