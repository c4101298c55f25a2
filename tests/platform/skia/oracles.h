// Reference decoders and encoders for the 2D layer's tests: TurboJPEG for JPEG, libpng's
// simplified interface for PNG. Pixels are always 8-bit R, G, B, A, rows packed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivtest {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4
};

// TurboJPEG decode to RGBA; width 0 when it refuses the stream.
RgbaImage turboDecodeRgba(const uint8_t* data, size_t size);
// TurboJPEG encode of RGBA pixels, 4:2:0.
std::vector<uint8_t> turboEncodeRgba(const RgbaImage& image, int quality);

// libpng decode to RGBA (straight alpha, as stored); width 0 when it refuses the stream.
RgbaImage pngDecodeRgba(const uint8_t* data, size_t size);
// libpng encode of an image in one of libpng's simplified formats (PNG_FORMAT_*), from packed
// rows of that format's pixel size.
std::vector<uint8_t> pngEncode(int width, int height, unsigned format, const std::vector<uint8_t>& rows);

// Peak signal-to-noise ratio over R, G and B (alpha ignored), in dB; 99 for identical images.
double psnrRgb(const RgbaImage& a, const RgbaImage& b);

// A smooth test picture with some detail: gradients and a few hard edges.
RgbaImage syntheticPicture(int width, int height, bool withAlpha);

}  // namespace kivtest
