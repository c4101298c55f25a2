/*
 * Measures how close two sets of samples are by adding up squared differences and handing the sum,
 * with the number of samples compared, to decibels. The variants differ in how they walk the
 * samples: by strided rows, straight through, or leaving out one byte in four. psnrRgb builds on
 * the last of these.
 */
#include "psnr.h"

#include <cmath>

namespace kivtest {
namespace {

// Sum of squared differences over `count` samples, as dB.
double decibels(double squared, double count) {
    // Identical samples would divide by zero below. An error of 1 in every sample gives 10 *
    // log10(65025), about 48.1 dB.
    if (squared == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * count / squared);
}

}  // namespace

double psnr(const unsigned char* expected, int expectedStride, const unsigned char* actual, int actualStride, int width,
            int height) {
    double squared = 0;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // The cast to size_t comes before the multiplication, so the row offset is not
            // computed in int.
            const double d = double(expected[static_cast<std::size_t>(row) * expectedStride + x]) -
                             actual[static_cast<std::size_t>(row) * actualStride + x];
            squared += d * d;
        }
    return decibels(squared, double(width) * height);
}

double psnr(const unsigned char* a, const unsigned char* b, std::size_t n) {
    double squared = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - b[i];
        squared += d * d;
    }
    return decibels(squared, double(n));
}

double psnr(const Bytes& a, const Bytes& b, int skipFrom) {
    // Two empty arrays score 0 rather than 99, so two pictures that both failed to decode do not
    // pass as a match.
    if (a.size() != b.size() || a.empty()) return 0;
    double squared = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (skipFrom >= 0 && static_cast<int>(i % 4) == skipFrom) continue;
        const double d = double(a[i]) - b[i];
        squared += d * d;
        // Skipped bytes must stay out of the count too, or they would raise the result.
        ++n;
    }
    return decibels(squared, double(n));
}

double psnrRgb(const RgbaImage& a, const RgbaImage& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    return psnr(a.pixels, b.pixels, 3);
}

}  // namespace kivtest
