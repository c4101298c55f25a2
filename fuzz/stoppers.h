// The header probe and the decode estimate read without a length. A copy of the data followed by
// a run of end-of-image markers longer than any segment skip (2 + 65535 bytes) bounds the walk:
// wherever a skip lands in the run, the next marker ends it.
#ifndef KIV_FUZZ_STOPPERS_H
#define KIV_FUZZ_STOPPERS_H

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

}  // namespace kivfuzz

#endif
