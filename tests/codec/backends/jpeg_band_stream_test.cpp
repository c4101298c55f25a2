// A band's entropy data written for a stream of its own is the walked bits, the re-coded DC value
// and ones up to the byte, stuffed after every 0xFF byte, then an end-of-image marker, whatever the
// bit the band starts at and however dense the 0xFF bytes of the data are.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "codec/backends/jpeg_band_stream.h"
#include "codec/backends/jpeg_scan_map.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kiv::jpegscan::BandStart;
using kiv::jpegscan::DcCoder;
using kiv::jpegscan::EntropyBits;
using kiv::jpegscan::ScanShape;

int bitAt(const Bytes& bytes, std::uint64_t bit) { return (bytes[bit >> 3] >> (7 - (bit & 7))) & 1; }

// One bit at a time, as the format describes it.
Bytes expectedStream(const Bytes& data, std::uint64_t first, std::uint64_t dcStart, std::uint64_t dcEnd,
                     std::uint64_t end, std::uint32_t code, int codeLength) {
    std::vector<int> bits;
    for (std::uint64_t b = first; b < dcStart; ++b) bits.push_back(bitAt(data, b));
    for (int i = codeLength - 1; i >= 0; --i) bits.push_back(static_cast<int>((code >> i) & 1));
    for (std::uint64_t b = dcEnd; b < end; ++b) bits.push_back(bitAt(data, b));
    while (bits.size() % 8) bits.push_back(1);
    Bytes out;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (int j = 0; j < 8; ++j) byte = byte << 1 | bits[i + j];
        out.push_back(static_cast<std::uint8_t>(byte));
        if (byte == 0xFF) out.push_back(0);
    }
    out.push_back(0xFF);
    out.push_back(JPEG_EOI);
    return out;
}

// The usual luminance DC table: category 0 is "00".
DcCoder luminanceDcCoder() {
    JHUFF_TBL table{};
    const std::uint8_t counts[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int l = 0; l <= 16; ++l) table.bits[l] = counts[l];
    for (int i = 0; i < 12; ++i) table.huffval[i] = static_cast<UINT8>(i);
    DcCoder coder;
    kiv::jpegscan::buildDcCoder(table, coder);
    return coder;
}

// Data of `bytes` bytes of which about one in `ffEvery` is 0xFF (0: none but by chance).
Bytes makeData(std::size_t bytes, int ffEvery, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes data(bytes + kiv::jpegscan::kTailPadding, 0);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<std::uint8_t>(rng());
        if (ffEvery > 0 && rng() % static_cast<unsigned>(ffEvery) == 0) data[i] = 0xFF;
    }
    return data;
}

struct Case {
    const char* what;
    int ffEvery;
    std::uint64_t length;  // bits of the band
};

TEST(BandEntropy, MatchesTheBitByBitStreamAtEveryStartingBit) {
    const Case cases[] = {
        {"no 0xFF but by chance", 0, 20000},
        {"0xFF every few bytes", 5, 20000},
        {"every byte 0xFF", 1, 4000},
        {"shorter than one wide step", 3, 50},
        {"exactly one wide step after the code", 0, 56 + 37},
    };
    const DcCoder coder = luminanceDcCoder();
    const DcCoder* coders[1] = {&coder};
    ScanShape shape;
    shape.components = 1;
    for (const Case& c : cases) {
        const Bytes data = makeData(static_cast<std::size_t>(c.length / 8) + 64, c.ffEvery, 7);
        EntropyBits bits;
        bits.bytes = const_cast<std::uint8_t*>(data.data());
        bits.bits = (data.size() - kiv::jpegscan::kTailPadding) * 8;
        for (std::uint64_t first = 0; first < 16; ++first) {
            BandStart start;
            start.firstBit = first;
            // The first DC code lies a few bits in and is replaced by category 0.
            start.blocks.dcStart[0] = first + 3 + first % 5;
            start.blocks.dcEnd[0] = start.blocks.dcStart[0] + 4 + first % 3;
            start.value[0] = 0;
            start.endBit = first + c.length;
            std::vector<std::uint8_t> out(kiv::jpegscan::bandEntropyRoom(start), 0xAA);
            const std::size_t written = kiv::jpegscan::writeBandEntropy(bits, shape, coders, start, out.data());
            const Bytes expected = expectedStream(data, first, start.blocks.dcStart[0], start.blocks.dcEnd[0],
                                                  start.endBit, coder.code[0], coder.length[0]);
            ASSERT_EQ(written, expected.size()) << c.what << ", from bit " << first;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(written)), expected)
                << c.what << ", from bit " << first;
        }
    }
}

}  // namespace
