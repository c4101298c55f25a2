// Byte buffers and packed pictures: what the oracles take and give.
#ifndef KIV_TESTS_SUPPORT_PIXELS_H
#define KIV_TESTS_SUPPORT_PIXELS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kivtest {

using Bytes = std::vector<unsigned char>;

// 8-bit R, G, B, A, rows packed.
struct RgbaImage {
    int width = 0;
    int height = 0;
    Bytes pixels;  // width * height * 4
};

// The four characters of a FourCC code, for test names and traces.
inline std::string fourccName(std::uint32_t code) { return std::string(reinterpret_cast<const char*>(&code), 4); }

}  // namespace kivtest

#endif
