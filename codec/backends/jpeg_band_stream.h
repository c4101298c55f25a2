// One band of MCU rows of a baseline stream made into a stream of its own: the header of the
// whole stream with the band's height, the band's entropy-coded bits with the first DC
// difference of each component re-coded as the absolute value it decodes to, stuffing redone,
// then an end-of-image marker. libjpeg decodes it to the rows it decodes in the whole stream.
//
// A DC table that cannot code a value needed at a band's start gets a copy that keeps every code
// of the table and adds the missing categories at the longest length, sent in the band's header.
#ifndef KIV_CODEC_BACKENDS_JPEG_BAND_STREAM_H
#define KIV_CODEC_BACKENDS_JPEG_BAND_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "codec/backends/jpeg_scan_map.h"

namespace kiv {
namespace jpegscan {

// Where the parts of a stream lie, from its SOI to the end of its one scan header.
struct StreamParts {
    std::size_t heightAt = 0;   // the frame header's height field
    std::size_t restartAt = 0;  // the interval field of the last restart interval segment, 0: none
    std::size_t scanAt = 0;     // the SOS marker
    std::size_t dataStart = 0;  // first byte after the scan header
};

// False for anything but plain length-prefixed segments with one frame header before the first
// scan header, inside `size` bytes.
bool locateStreamParts(const std::uint8_t* data, std::size_t size, StreamParts& parts);

// What codes the absolute DC values in one DC table.
struct DcCoder {
    std::uint16_t code[16];
    std::uint8_t length[16];  // 0: the category has no code, even in the extended table
    bool inStream[16];        // the category is coded by the stream's own table
    // The extended table, valid when a category was added.
    std::uint8_t bits[17];
    std::uint8_t huffval[256];
    int symbols;
};

void buildDcCoder(const JHUFF_TBL& table, DcCoder& coder);

// Bits of the value (category, then one's-complement bits for a negative value); false when it
// is out of every category's reach.
bool dcCategory(std::int32_t value, int& category, std::uint32_t& bits);

// The DHT segment of an extended table in slot `slot`; returns its size (at most kMostDhtBytes).
constexpr std::size_t kMostDhtBytes = 4 + 1 + 16 + 16;
std::size_t writeDcTable(const DcCoder& coder, int slot, std::uint8_t* out);

// The re-coded start of one band stream, or of one stretch of it: a band cut from a stream with
// restart markers is written segment by segment without them, each segment's first DC values
// re-coded as differences from the predictors the segment before leaves.
struct BandStart {
    std::uint64_t firstBit = 0;                // of the band's (or stretch's) first MCU
    std::uint64_t endBit = 0;                  // after its last
    FirstBlocks blocks{};                      // of the first MCU
    std::int32_t value[kMostComponents] = {};  // DC difference coded for each component's first block
};

// Bytes the band's entropy data can take, end-of-image marker included, when `start` spans the
// band and it is written in `stretches` stretches.
std::size_t bandEntropyRoom(const BandStart& start, std::uint64_t stretches = 1);

// Writes the band's entropy-coded data and an end-of-image marker into `out` (bandEntropyRoom
// bytes); returns the bytes written. `coders` gives each scan component's DC coder, and every
// value of `start` has a code there.
std::size_t writeBandEntropy(const EntropyBits& data, const ScanShape& shape, const DcCoder* const* coders,
                             const BandStart& start, std::uint8_t* out);

// The same for a band of stretches, which `next` gives in order until it returns false.
using NextStretch = bool (*)(void* context, BandStart& stretch);
std::size_t writeBandEntropy(const EntropyBits& data, const ScanShape& shape, const DcCoder* const* coders,
                             NextStretch next, void* context, std::uint8_t* out);

}  // namespace jpegscan
}  // namespace kiv

#endif
