// JPEG streams made and decoded by TurboJPEG, the oracle of the one-call tests.
#pragma once

#include <cstdint>
#include <vector>

#include "psnr.h"

namespace kivtest {

using Bytes = std::vector<unsigned char>;

// A smooth colour picture with some detail, RGB, rows packed.
Bytes syntheticRgb(int width, int height);
// TurboJPEG's JPEG of syntheticRgb at the given chroma subsampling (TJSAMP_*) and quality.
Bytes turboJpeg(int width, int height, int subsampling, int quality = 90);

// TurboJPEG's raw decode: the Y, Cb and Cr planes at their coded resolution.
struct Planes {
    int width = 0;
    int height = 0;
    int subsampling = -1;
    int chromaWidth = 0;
    int chromaHeight = 0;
    Bytes y, cb, cr;
};
bool turboDecodePlanes(const unsigned char* jpeg, std::size_t size, Planes* planes);

// An NV21 frame (Y plane, then Cr Cb pairs) made from syntheticRgb, and its planes.
struct Nv21Frame {
    Bytes data;
    Bytes y, cb, cr;  // cb/cr at half resolution
};
Nv21Frame syntheticNv21(int width, int height);

}  // namespace kivtest
