// Raw test frames in the codec's layouts, cut from a real photograph.
#pragma once

#include <cstdint>
#include <vector>

namespace kivtest {

// 4:2:0 planes; chroma is (width + 1) / 2 x (height + 1) / 2.
struct Planes420 {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, cb, cr;
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

// A width x height crop (tiled when larger) of testorig.jpg's planes, as TurboJPEG decodes them.
Planes420 photoPlanes(int width, int height);

// The planes in a RAW_FORMAT layout (0 YUYV, 1 NV12, 2 NV21, 5 YVYU, 8 UYVY). Packed layouts
// carry each 4:2:0 chroma row on both lines of its pair.
std::vector<std::uint8_t> toRawFrame(const Planes420& planes, int format);

}  // namespace kivtest
