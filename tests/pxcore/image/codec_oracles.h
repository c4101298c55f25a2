// Encoders and decoders that nobody here wrote, to make test streams and to read back what the
// library wrote: TurboJPEG for JPEG, libpng for PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/psnr.h"

namespace imagetest {

using Bytes = std::vector<unsigned char>;

// A colourful picture of smooth gradients and waves, RGBA with the given alpha rule
// (opaque, or alpha varying over the picture).
Bytes syntheticRgba(int width, int height, bool varyingAlpha = false);

// TurboJPEG's JPEG of RGBA pixels, 4:2:0 unless `subsampling` names another TJSAMP_* value.
Bytes turboEncodeRgba(const Bytes& rgba, int width, int height, int quality = 90, int subsampling = 2);
// TurboJPEG's decode into a TJPF_* pixel format; false when it cannot decode.
bool turboDecode(const unsigned char* jpeg, size_t size, int pixelFormat, Bytes* pixels, int* width, int* height);

// libpng: RGBA pixels as a PNG stream, and any PNG file or stream read as 8-bit RGBA.
Bytes pngEncodeRgba(const Bytes& rgba, int width, int height);
bool pngDecodeRgba(const Bytes& png, Bytes* rgba, int* width, int* height);

using kivtest::psnr;

}  // namespace imagetest
