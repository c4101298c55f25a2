// Peak signal-to-noise ratio, the closeness measure of the codec suites. Every variant gives dB,
// 99 for identical samples.
#ifndef KIV_TESTS_SUPPORT_PSNR_H
#define KIV_TESTS_SUPPORT_PSNR_H

#include <cstddef>

#include "pixels.h"

namespace kivtest {

// Over a width x height region of two planes with the given strides.
double psnr(const unsigned char* expected, int expectedStride, const unsigned char* actual, int actualStride, int width,
            int height);
// Over n bytes.
double psnr(const unsigned char* a, const unsigned char* b, std::size_t n);
// Over equal-sized arrays, skipping every fourth byte from `skipFrom` (an alpha channel) when it
// is 0 to 3; 0 when the sizes differ or both are empty.
double psnr(const Bytes& a, const Bytes& b, int skipFrom = -1);
// Over R, G and B of two pictures (alpha ignored); 0 when their sizes differ.
double psnrRgb(const RgbaImage& a, const RgbaImage& b);

}  // namespace kivtest

#endif
