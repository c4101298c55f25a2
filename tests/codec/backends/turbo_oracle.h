// libjpeg-turbo's own view of a stream, through the TurboJPEG API: the oracle of these tests.
#pragma once

#include <cstdint>
#include <vector>

namespace kivtest {

struct TurboPlanes {
    int width = 0;
    int height = 0;
    int subsampling = -1;  // TJSAMP_*
    int chromaWidth = 0;
    int chromaHeight = 0;
    std::vector<std::uint8_t> y;       // width x height
    std::vector<std::uint8_t> cb, cr;  // chromaWidth x chromaHeight
    int lumaStride = 0;                // the Y plane is padded to whole chroma pairs
};

// Decodes `jpeg` to its Y, Cb and Cr planes with the accurate DCT; false when TurboJPEG cannot.
bool turboDecodePlanes(const std::vector<std::uint8_t>& jpeg, TurboPlanes& planes);
bool turboDecodePlanes(const std::uint8_t* jpeg, std::size_t size, TurboPlanes& planes);

// Compresses planar Y, Cb, Cr (4:2:0 or 4:2:2 per `subsampling`) with TurboJPEG.
std::vector<std::uint8_t> turboEncodePlanes(const std::vector<std::uint8_t>& y, const std::vector<std::uint8_t>& cb,
                                            const std::vector<std::uint8_t>& cr, int width, int height,
                                            int subsampling, int quality);

// Peak signal-to-noise ratio in dB of `actual` against `expected` over a width x height region
// of two planes with the given strides.
double psnr(const std::uint8_t* expected, int expectedStride, const std::uint8_t* actual, int actualStride, int width,
            int height);

}  // namespace kivtest
