// TurboJPEG's own decode of a stream, the reference the stand-in results are checked against,
// and writers of raw job layouts from its planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standintest {

struct Planes {
    int width = 0, height = 0;
    int subsamp = -1;            // TJSAMP_*
    int sx = 1, sy = 1;          // pixels per chroma sample
    std::vector<uint8_t> y, u, v;
    int yStride = 0, cStride = 0;
    bool grey() const { return u.empty(); }
    uint8_t lumaAt(int x, int row) const { return y[static_cast<size_t>(row) * yStride + x]; }
    // Chroma under pixel (x, row); 128 for a greyscale stream.
    uint8_t uAt(int x, int row) const;
    uint8_t vAt(int x, int row) const;
};

bool decodePlanes(const std::vector<uint8_t>& jpeg, Planes& out);
// Pixels in a TurboJPEG pixel format (TJPF_*), `bytes` per pixel.
bool decodePixels(const std::vector<uint8_t>& jpeg, int pixelFormat, int bytes,
                  std::vector<uint8_t>& out, int& width, int& height);

// A w x h image (w, h even) in a RAW_FORMAT layout, from the planes of a 4:2:0 decode: luma
// as it is, chroma of each 2x2 (or 2x1) group the value under its top-left pixel.
std::vector<uint8_t> packRaw(const Planes& p, int format, int width, int height);

// Peak signal-to-noise ratio of two equally long byte sequences, in dB (99 when equal).
double psnr(const uint8_t* a, const uint8_t* b, size_t n);

// A few real photographs and shared test images of different kinds, that exist on this machine.
std::vector<std::string> photographs();
std::vector<std::string> testImages();

}  // namespace standintest
