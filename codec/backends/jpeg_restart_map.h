// Where the MCU rows of a baseline Huffman scan with restart markers start, found on several
// threads.
//
// A restart marker resets the DC predictors and begins its segment on a byte of its own, so every
// segment can be walked by itself, with no resynchronising: the walks give the first bit and the
// DC predictors of each MCU row's first MCU, and each segment's first DC values and its predictors
// at its end, from which a band's stream recodes the segments it crosses without their markers.
// A segment must decode exactly its MCUs and end in its last byte, which is when libjpeg reads it
// without a warning.
#ifndef KIV_CODEC_BACKENDS_JPEG_RESTART_MAP_H
#define KIV_CODEC_BACKENDS_JPEG_RESTART_MAP_H

#include <cstddef>
#include <cstdint>

#include "codec/backends/jpeg_scan_map.h"

namespace kiv {
namespace jpegscan {

// One restart interval as the walk found it.
struct Segment {
    std::uint64_t firstBit;
    std::uint64_t endBit;                   // after its last MCU, before its padding
    std::int32_t firstDc[kMostComponents];  // of each component's first block: its value
    std::uint32_t endDc[kMostComponents];   // the predictors after its last MCU
    // Where the DC code of each component's first block starts and its value bits end, from the
    // first bit (an MCU takes at most 10 blocks of 64 codes of 31 bits, an interval at most 65535
    // MCUs: these fit).
    std::uint32_t dcStart[kMostComponents];
    std::uint32_t dcEnd[kMostComponents];
};

class RestartMap {
public:
    RestartMap() = default;
    ~RestartMap();
    RestartMap(const RestartMap&) = delete;
    RestartMap& operator=(const RestartMap&) = delete;

    // Unstuffs the entropy-coded data starting at `data` (just after the scan header) into `bits`
    // (as unstuffSegments() does: the caller frees it) and walks its segments of `interval` MCUs on up to
    // `threads` threads, recording the start of every `mcusPerRow`-th MCU. True when every
    // restart marker is there in turn before the end-of-image marker and every segment decodes
    // as libjpeg decodes it without a warning. `memoryLimit` bounds the records' memory, checked
    // before they are allocated. The walks are given up when the caller has walked alone for
    // `aloneAfter`.
    bool build(const std::uint8_t* data, std::size_t size, const ScanShape& shape, std::uint64_t interval,
               std::uint64_t mcusPerRow, int threads, std::int64_t memoryLimit, EntropyBits& bits,
               std::chrono::nanoseconds aloneAfter = kLongestWalkAlone);

    // The start of MCU `mcu`, the first of a row or the scan's MCU count (the end of the data);
    // its predictors are those of its segment. Only after a successful build.
    McuStart start(std::uint64_t mcu) const;

    std::uint64_t interval() const { return mInterval; }
    const Segment& segment(std::uint64_t index) const { return mSegments[index]; }
    std::uint64_t segmentCount() const { return mSegmentCount; }

private:
    void release();
    bool fit(std::uint64_t segments, std::uint64_t rows);

    // Kept from one build to the next, so that a map of the same stream's size allocates nothing.
    Segment* mSegments = nullptr;
    std::uint64_t* mStarts = nullptr;
    std::uint64_t mSegmentCapacity = 0;
    std::uint64_t mSegmentCount = 0;
    McuStart* mRows = nullptr;
    std::uint64_t mRowCapacity = 0;
    std::uint64_t mRowCount = 0;
    std::uint64_t mInterval = 0;
    std::uint64_t mMcusPerRow = 0;
    std::uint64_t mMcus = 0;
};

}  // namespace jpegscan
}  // namespace kiv

#endif
