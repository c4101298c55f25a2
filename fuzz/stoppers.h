// The header probe and the decode estimate read without a length. A copy of the data followed by
// a run of end-of-image markers longer than any segment skip (2 + 65535 bytes) bounds the walk:
// wherever a skip lands in the run, the next marker ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivfuzz {

inline std::vector<unsigned char> withStoppers(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kStopperPairs = 40000;
    std::vector<unsigned char> bounded;
    bounded.reserve(size + 2 * kStopperPairs);
    bounded.insert(bounded.end(), data, data + size);
    for (std::size_t i = 0; i < kStopperPairs; ++i) {
        bounded.push_back(0xFF);
        bounded.push_back(0xD9);
    }
    return bounded;
}

}  // namespace kivfuzz
