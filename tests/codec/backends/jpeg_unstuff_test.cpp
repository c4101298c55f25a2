// Entropy-coded data unstuffed in pieces on several threads gives the bytes and segment starts of
// a plain byte-by-byte reading, and the same refusals, wherever the pieces are cut: stuffed pairs,
// restart markers and fill bytes across the cuts included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codec/backends/jpeg_scan_map.h"
#include "kernels/worker_pool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Unstuffed {
    bool ok = false;
    Bytes bytes;
    std::vector<std::uint64_t> starts;  // in bits
};

// The reading libjpeg makes of the data, one byte at a time.
Unstuffed readByteByByte(const Bytes& in, std::uint64_t segments) {
    Unstuffed r;
    r.starts.push_back(0);
    std::uint64_t markers = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != 0xFF) {
            r.bytes.push_back(in[i]);
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == 0) {
            r.bytes.push_back(0xFF);
            ++i;
            continue;
        }
        while (i + 1 < in.size() && in[i + 1] == 0xFF) ++i;
        if (i + 1 >= in.size()) break;
        const unsigned code = in[++i];
        if (markers + 1 < segments && code == JPEG_RST0 + (markers & 7)) {
            ++markers;
            r.starts.push_back(r.bytes.size() * 8);
            continue;
        }
        r.ok = markers + 1 == segments && code == JPEG_EOI;
        break;
    }
    if (!r.ok) r = Unstuffed{};
    return r;
}

Unstuffed unstuff(const Bytes& in, std::uint64_t segments, int threads) {
    Unstuffed r;
    std::vector<std::uint64_t> starts(segments, ~0ull);
    kiv::jpegscan::EntropyBits bits;
    r.ok = kiv::jpegscan::unstuffSegments(in.data(), in.size(), segments, starts.data(), bits, threads);
    if (!r.ok) {
        std::free(bits.bytes);  // the room stays with `bits` for another reading
        return r;
    }
    r.bytes.assign(bits.bytes, bits.bytes + bits.bits / 8);
    for (std::size_t i = 0; i < kiv::jpegscan::kTailPadding; ++i)
        if (bits.bytes[bits.bits / 8 + i] != 0) ADD_FAILURE() << "padding byte " << i << " not zero";
    std::free(bits.bytes);
    r.starts = starts;
    return r;
}

// Random entropy-coded bytes, every 0xFF stuffed, with `segments` segments: restart markers in
// turn, each after `fill` fill bytes, then the end-of-image marker and whatever follows it.
Bytes stuffedData(std::mt19937& random, int segments, std::size_t segmentBytes, int fill, const Bytes& after = {}) {
    Bytes out;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int s = 0; s < segments; ++s) {
        for (std::size_t i = 0; i < segmentBytes; ++i) {
            // Many 0xFF bytes, so that stuffed pairs fall on every cut.
            const std::uint8_t b = random() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(byte(random));
            out.push_back(b);
            if (b == 0xFF) out.push_back(0);
        }
        out.insert(out.end(), static_cast<std::size_t>(fill), 0xFF);
        out.push_back(0xFF);
        out.push_back(s + 1 < segments ? static_cast<std::uint8_t>(JPEG_RST0 + (s & 7)) : JPEG_EOI);
    }
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

class Unstuff : public testing::Test {
protected:
    void SetUp() override { kiv::setWorkerCountForTesting(7); }
    void TearDown() override {
        kiv::jpegscan::setFewestUnstuffPieceBytesForTesting(0);
        kiv::setWorkerCountForTesting(0);
    }
};

TEST_F(Unstuff, PiecesGiveTheBytesAndStartsOfOneReading) {
    std::mt19937 random(7);
    struct Case {
        std::string what;
        Bytes data;
        std::uint64_t segments;
    };
    std::vector<Case> cases = {
        {"one segment", stuffedData(random, 1, 200, 0), 1},
        {"restart markers", stuffedData(random, 12, 17, 0), 12},
        {"fill before markers", stuffedData(random, 9, 5, 3), 9},
        {"empty segments", stuffedData(random, 10, 0, 1), 10},
        {"bytes after the end", stuffedData(random, 3, 40, 0, {0xFF, 0xFF, 0xD9, 0xFF, 0x00, 0x12}), 3},
        {"markers wrapping past seven", stuffedData(random, 20, 3, 0), 20},
    };
    const Bytes good = stuffedData(random, 6, 11, 2);
    // What must be refused: a marker out of turn, one too many or too few, an unknown one, a
    // stream that ends in a marker's fill or without its end.
    Bytes outOfTurn = good;
    Bytes cut = good;
    cut.resize(cut.size() - 1);
    Bytes unknown = good;
    for (std::size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == JPEG_RST0 + 2) {
            outOfTurn[i + 1] = JPEG_RST0 + 3;
            unknown[i + 1] = 0xC4;
        }
    Bytes stuffedEnd = good;
    stuffedEnd.back() = 0;  // 0xFF00: no end-of-image marker at all
    cases.push_back({"good", good, 6});
    cases.push_back({"too many segments announced", good, 7});
    cases.push_back({"too few segments announced", good, 5});
    cases.push_back({"marker out of turn", outOfTurn, 6});
    cases.push_back({"unknown marker", unknown, 6});
    cases.push_back({"ends in fill", cut, 6});
    cases.push_back({"stuffed end", stuffedEnd, 6});
    cases.push_back({"nothing but the end", {0xFF, 0xD9}, 1});
    cases.push_back({"a stuffed zero at the start", {0x00, 0xFF, 0x00, 0xFF, 0xD9}, 1});
    for (const Case& c : cases) {
        const Unstuffed expected = readByteByByte(c.data, c.segments);
        // Pieces of every small size, so that the cuts fall on every kind of byte.
        for (std::size_t pieceBytes :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64}, std::size_t{100}}) {
            kiv::jpegscan::setFewestUnstuffPieceBytesForTesting(pieceBytes);
            for (int threads : {1, 2, 7, 0}) {
                const std::string where = c.what + ", pieces of " + std::to_string(pieceBytes) + " bytes on " +
                                          std::to_string(threads) + " threads";
                const Unstuffed got = unstuff(c.data, c.segments, threads);
                ASSERT_EQ(expected.ok, got.ok) << where;
                if (!expected.ok) continue;
                EXPECT_TRUE(got.bytes == expected.bytes) << where;
                EXPECT_EQ(got.starts, expected.starts) << where;
            }
        }
    }
    ASSERT_TRUE(readByteByByte(good, 6).ok);  // the refusals above refuse for their own reason
}

}  // namespace
