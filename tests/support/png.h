// libpng's simplified interface, the PNG oracle: pictures read as 8-bit RGBA (straight alpha, as
// stored) and written from packed rows.
#ifndef KIV_TESTS_SUPPORT_PNG_H
#define KIV_TESTS_SUPPORT_PNG_H

#include <cstddef>
#include <string>

#include "pixels.h"

namespace kivtest {

// Width 0 when libpng refuses the stream or the file.
RgbaImage pngDecodeRgba(const unsigned char* png, std::size_t size);
RgbaImage pngDecodeRgba(const Bytes& png);
RgbaImage pngReadRgba(const std::string& path);

// A picture in one of libpng's simplified formats (PNG_FORMAT_*), from packed rows of that
// format's pixel size; empty when libpng refuses.
Bytes pngEncode(int width, int height, unsigned format, const Bytes& rows);
Bytes pngEncodeRgba(const Bytes& rgba, int width, int height);

}  // namespace kivtest

#endif
