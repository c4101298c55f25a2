/*
 * Converts runs of pixels between CMYK, RGB, YCbCr, grey and the RGB byte orders, in integer
 * arithmetic. The functions keep no state, and the caller advances the row pointers. Those that
 * take a format look up its byte positions once, before the loop.
 */
#include "codec/kivcodec/pixel_math.h"

#include "PXImage.h"
#include "kernels/pixel_formats.h"

namespace kiv {
namespace codec {
namespace {

// Fixed point with 16 fraction bits; kHalf added before the shift rounds to nearest.
constexpr int kScaleBits = 16;
constexpr int32_t kHalf = 1 << (kScaleBits - 1);
constexpr int32_t kChromaOffset = 128 << kScaleBits;

// 0.299 becomes 19595, 0.587 becomes 38470 and 0.114 becomes 7471. They add up to exactly 65536,
// so white keeps a luma of 255.
constexpr int32_t fix(double x) { return static_cast<int32_t>(x * (1L << kScaleBits) + 0.5); }

inline uint8_t luma(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + kHalf) >> kScaleBits);
}

}  // namespace

void cmykToRgb(const uint8_t* cmyk, uint8_t* rgb, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
        // The values are inverted, so k = 255 leaves a colour as it is and k = 0 gives black. With
        // c = 200 and k = 130, 52255 / 510 gives 102.
        const unsigned k = cmyk[3];
        // round(c * k / 255), exactly
        rgb[0] = static_cast<uint8_t>((2 * cmyk[0] * k + 255) / 510);
        rgb[1] = static_cast<uint8_t>((2 * cmyk[1] * k + 255) / 510);
        rgb[2] = static_cast<uint8_t>((2 * cmyk[2] * k + 255) / 510);
    }
}

void rgbToYcc(const uint8_t* rgb, int pixelBytes, uint8_t* y, uint8_t* cb, uint8_t* cr, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, rgb += pixelBytes) {
        const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
        y[i] = luma(r, g, b);
        // The 1 taken off keeps the top in range: pure blue sums to 16777215, which shifts to 255,
        // where one more would give 256 and wrap to 0.
        cb[i] = static_cast<uint8_t>(
            (-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + kChromaOffset + kHalf - 1) >> kScaleBits);
        cr[i] = static_cast<uint8_t>((fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + kChromaOffset + kHalf - 1) >>
                                     kScaleBits);
    }
}

void rgbToLuma(const uint8_t* rgb, int pixelBytes, uint8_t* y, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, rgb += pixelBytes) y[i] = luma(rgb[0], rgb[1], rgb[2]);
}

void rgbToOrder(const uint8_t* rgb, uint32_t format, uint8_t* out, std::size_t count) {
    const int r = rgbR(format), g = rgbG(format), b = rgbB(format), a = rgbA(format), bytes = rgbBytes(format);
    if (bytes == 0) return;  // no RGB order: nothing to write
    for (std::size_t i = 0; i < count; ++i, rgb += 3, out += bytes) {
        out[r] = rgb[0];
        out[g] = rgb[1];
        out[b] = rgb[2];
        // A negative position means the order has no alpha byte to fill.
        if (a >= 0) out[a] = 0xFF;
    }
}

void greyToOrder(const uint8_t* grey, uint32_t format, uint8_t* out, std::size_t count) {
    const int r = rgbR(format), g = rgbG(format), b = rgbB(format), a = rgbA(format), bytes = rgbBytes(format);
    if (bytes == 0) return;  // no RGB order: nothing to write
    for (std::size_t i = 0; i < count; ++i, out += bytes) {
        out[r] = out[g] = out[b] = grey[i];
        if (a >= 0) out[a] = 0xFF;
    }
}

void orderToTriplets(const uint8_t* in, uint32_t format, bool blueFirst, uint8_t* out, std::size_t count) {
    const int r = rgbR(format), g = rgbG(format), b = rgbB(format), bytes = rgbBytes(format);
    if (bytes == 0) return;  // no RGB order: nothing to read
    // Choosing the outer two positions here leaves the loop without a branch.
    const int first = blueFirst ? b : r, last = blueFirst ? r : b;
    for (std::size_t i = 0; i < count; ++i, in += bytes, out += 3) {
        out[0] = in[first];
        out[1] = in[g];
        out[2] = in[last];
    }
}

}  // namespace codec
}  // namespace kiv
