// libjpeg's colour space for a layout of the format table: the RGB orders by where their R, G
// and B bytes lie (libjpeg names the same orders), grey as grey; JCS_UNKNOWN for an order libjpeg
// has no name for, so that libjpeg refuses it rather than reading or writing other bytes.
#ifndef KIV_CODEC_KIVCODEC_LIBJPEG_SPACE_H
#define KIV_CODEC_KIVCODEC_LIBJPEG_SPACE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "kernels/pixel_formats.h"

namespace kiv {
namespace codec {

// `padding`: the fourth byte is taken as filler (what an encode reads) rather than alpha (what a
// decode writes as 255); libjpeg treats both alike but names them apart.
inline J_COLOR_SPACE libjpegSpaceOfLayout(uint32_t format, bool padding) {
    if (isGrey(format)) return JCS_GRAYSCALE;
    const int r = rgbR(format), g = rgbG(format), b = rgbB(format);
    if (rgbBytes(format) == 3) {
        if (r == 0 && g == 1 && b == 2) return JCS_EXT_RGB;
        if (r == 2 && g == 1 && b == 0) return JCS_EXT_BGR;
        return JCS_UNKNOWN;
    }
    if (rgbBytes(format) != 4) return JCS_UNKNOWN;
    if (r == 0 && g == 1 && b == 2) return padding ? JCS_EXT_RGBX : JCS_EXT_RGBA;
    if (r == 2 && g == 1 && b == 0) return padding ? JCS_EXT_BGRX : JCS_EXT_BGRA;
    if (r == 1 && g == 2 && b == 3) return padding ? JCS_EXT_XRGB : JCS_EXT_ARGB;
    if (r == 3 && g == 2 && b == 1) return padding ? JCS_EXT_XBGR : JCS_EXT_ABGR;
    return JCS_UNKNOWN;
}

}  // namespace codec
}  // namespace kiv

#endif
