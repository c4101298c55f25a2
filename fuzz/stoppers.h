// The header probe and the decode estimate read without a length. A copy of the data followed by
// a run of end-of-image markers longer than any segment skip (2 + 65535 bytes) bounds the walk:
// wherever a skip lands in the run, the next marker ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kivfuzz {

inline std::vector<unsigned char> withStoppers(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kStopperPairs = 40000;
    std::vector<unsigned char> bounded(size + 2 * kStopperPairs);
    if (size) std::memcpy(bounded.data(), data, size);
    for (std::size_t i = 0; i < kStopperPairs; ++i) {
        bounded[size + 2 * i] = 0xFF;
        bounded[size + 2 * i + 1] = 0xD9;
    }
    return bounded;
}

}  // namespace kivfuzz
