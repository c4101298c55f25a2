// The per-pixel conversions the codec interface does itself, where libjpeg offers none: Adobe's
// inverted CMYK to RGB (as libjpeg's own programs write it), RGB to full-range YCbCr and luma
// (the JFIF equations in libjpeg's fixed point), and RGB triplets into an RGB order.
#ifndef KIV_CODEC_KIVCODEC_PIXEL_MATH_H
#define KIV_CODEC_KIVCODEC_PIXEL_MATH_H

#include <cstddef>
#include <cstdint>

namespace kiv {
namespace codec {

// `count` pixels of C, M, Y, K (stored inverted, as Adobe writes them) to R, G, B.
void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb, std::size_t count);

// `count` pixels of `pixelBytes`-byte R, G, B(, X) to separate Y, Cb and Cr rows.
void rgbToYcc(const uint8_t* rgb, int pixelBytes, uint8_t* y, uint8_t* cb, uint8_t* cr, std::size_t count);
void rgbToLuma(const uint8_t* rgb, int pixelBytes, uint8_t* y, std::size_t count);

// R, G, B triplets into the byte order of an RGB layout (alpha 0xFF).
void rgbToOrder(const uint8_t* rgb, uint32_t format, uint8_t* out, std::size_t count);
// Grey samples into the byte order of an RGB layout, each in R, G and B (alpha 0xFF).
void greyToOrder(const uint8_t* grey, uint32_t format, uint8_t* out, std::size_t count);
// Pixels of an RGB layout as R, G, B triplets, or B, G, R ones when `blueFirst`.
void orderToTriplets(const uint8_t* in, uint32_t format, bool blueFirst, uint8_t* out, std::size_t count);

}  // namespace codec
}  // namespace kiv

#endif
