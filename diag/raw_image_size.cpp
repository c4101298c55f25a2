// Raw image sizes and the JPEG output estimate, in 64-bit arithmetic so that nothing wraps.
#include "diag/raw_image_size.h"

#include <climits>

namespace kiv {

namespace {

// Bits per pixel for qualities 51 to 99 in steps of five, indexed by (quality - 46) / 5.
constexpr float kBitsPerPixel[11] = {6.26f, 6.49f, 6.75f, 7.04f, 7.37f, 7.73f, 8.23f, 8.84f, 9.77f, 11.3f, 12.0f};

bool fitsInt(std::int64_t value) { return value >= INT_MIN && value <= INT_MAX; }

// The estimate is defined in single precision; the x87 unit of 32-bit builds would otherwise
// keep more bits between the steps and truncate to a different byte count.
float roundToFloat(float value) {
    volatile float stored = value;
    return stored;
}

}  // namespace

std::int64_t rawImageBytes(int width, int height, int format) {
    // Far beyond any 32-bit size either way; keeps the products below inside 64 bits when both
    // sides are near 2^31.
    constexpr std::int64_t kBeyond = std::int64_t{1} << 40;
    std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    if (pixels > kBeyond) pixels = kBeyond;
    if (pixels < -kBeyond) pixels = -kBeyond;
    switch (format) {
        case 0:
        case 3:
        case 5:
        case 6:
        case 8: return pixels * 2;
        case 7:
        case 9: return pixels * 4;
        case 1:
        case 2:
        case 4: return pixels * 3 / 2;  // rounds toward zero like int division
        default: return -1;
    }
}

int rawImageBytesChecked(int width, int height, int format) {
    if (static_cast<unsigned>(format) > 9) return 0;
    const std::int64_t bytes = rawImageBytes(width, height, format);
    if (!fitsInt(bytes)) return 0;
    return static_cast<int>(bytes);
}

std::int64_t decodedImageBytes(int width, int height, int format) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    switch (format) {
        case 0:
        case 5: return h * ((w + 1) / 2) * 4;
        case 1:
        case 2: return w * h + (h + 1) / 2 * (w / 2) * 2;
        default: return 0;
    }
}

float jpegBitsPerPixel(int quality) {
    if (quality >= 100) return kBitsPerPixel[10];
    if (quality <= 50) return kBitsPerPixel[0];
    return kBitsPerPixel[(quality - 46) / 5];
}

int jpegOutputEstimate(int width, int height, int quality) {
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    if (!fitsInt(pixels)) return 0;
    // The pixel count itself is rounded to single precision first: above 2^24 pixels it is not
    // exact in a float.
    const float pixelsAsFloat = roundToFloat(static_cast<float>(pixels));
    const float bits = roundToFloat(pixelsAsFloat * jpegBitsPerPixel(quality));
    const float bytes = roundToFloat(bits * 0.125f);
    const double wide = bytes;
    if (wide > INT_MAX - 15.0 || wide < INT_MIN) return 0;
    const int truncated = static_cast<int>(bytes);
    return (truncated + 15) & ~15;
}

}  // namespace kiv
