// The header probe and the decode estimate read without a length. A copy of the data followed by
// a run of end-of-image markers longer than any segment skip (2 + 65535 bytes) bounds the walk:
// wherever a skip lands in the run, the next marker ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivfuzz {

inline std::vector<unsigned char> withStoppers(const std::uint8_t* data, std::size_t size) {
    static const std::vector<unsigned char> stoppers = [] {
        std::vector<unsigned char> run;
        for (std::size_t i = 0; i < 40000; ++i) run.insert(run.end(), {0xFF, 0xD9});
        return run;
    }();
    std::vector<unsigned char> bounded;
    bounded.reserve(size + stoppers.size());
    bounded.insert(bounded.end(), data, data + size);
    bounded.insert(bounded.end(), stoppers.begin(), stoppers.end());
    return bounded;
}

// Whether a JPEG (frame header) or PNG (IHDR) stream claims an image of more than `limit` pixels.
// Decoding such an image is legitimate but takes gigabytes and seconds; the refusal of sizes that
// do not fit is the hostile-input suite's part, so the fuzz targets pass these inputs by.
inline bool claimsHugeImage(const std::uint8_t* data, std::size_t size, std::int64_t limit = 16 << 20) {
    std::int64_t w = 0, h = 0;
    if (size >= 24 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') {
        w = (std::int64_t{data[16]} << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
        h = (std::int64_t{data[20]} << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
        return w > limit || h > limit || w * h > limit;
    }
    // Any 0xFF 0xC0..0xCF (less DHT, JPG, DAC) may be taken as a frame header by one decoder or
    // another: each one that claims a huge frame counts.
    for (std::size_t i = 0; i + 9 <= size; ++i) {
        if (data[i] != 0xFF || data[i + 1] < 0xC0 || data[i + 1] > 0xCF) continue;
        if (data[i + 1] == 0xC4 || data[i + 1] == 0xC8 || data[i + 1] == 0xCC) continue;
        h = (data[i + 5] << 8) | data[i + 6];
        w = (data[i + 7] << 8) | data[i + 8];
        if (w * h > limit) return true;
    }
    return false;
}

}  // namespace kivfuzz
