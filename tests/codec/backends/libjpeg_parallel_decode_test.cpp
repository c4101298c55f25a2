// The libjpeg decoder spread over worker threads: restart-marked streams decode to the rows
// TurboJPEG gives, and every stream, damaged or not, gives the status, output, log lines and
// progress of the single-thread decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "frames.h"
#include "psnr.h"
#include "libjpeg_streams.h"
#include "spread_libjpeg_test.h"
#include "turbo.h"

using namespace android;
using Bytes = std::vector<std::uint8_t>;

namespace {

using kivtest::decodeOnThreads;
using kivtest::DecodeRun;
using kivtest::expectSameRun;
using kivtest::expectTurboPlanes;
using kivtest::ownStream;


// A stream from libjpeg's colour interface with the restart spacing and sampling asked for:
// `rows` restart rows, else `mcus` MCUs per interval.
Bytes libjpegStream(int width, int height, int vSamp, int rows, int mcus) {
    kivtest::JpegEncoding e;
    e.width = width;
    e.height = height;
    e.vLuma = vSamp;
    e.quality = 80;
    e.restartRows = rows;
    e.restartMcus = mcus;
    e.picture = kivtest::JpegPicture::Ramps;
    return kivtest::libjpegEncode(e);
}

class ParallelDecode : public kivtest::SpreadLibjpegTest {
protected:
    static void expectSameOnEveryThreadCount(const Bytes& jpeg, int format, int width, int height,
                                             const std::string& what) {
        const DecodeRun sequential = decodeOnThreads(jpeg, format, width, height, 1);
        for (int threads : {2, 3, 7, 16})
            expectSameRun(sequential, decodeOnThreads(jpeg, format, width, height, threads),
                          what + " on " + std::to_string(threads) + " threads");
    }
};

struct Size {
    int width, height;
};

TEST_F(ParallelDecode, OwnStreamsDecodeToTurboPlanesOnEveryThreadCount) {
    for (const Size& size :
         {Size{64, 48}, Size{96, 34}, Size{640, 480}, Size{1002, 750}, Size{1922, 1082}, Size{3000, 4000}}) {
        const Bytes jpeg = ownStream(size.width, size.height);
        ASSERT_FALSE(jpeg.empty());
        const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (int threads : {2, 7, 16})
            expectTurboPlanes(jpeg, decodeOnThreads(jpeg, RAW_NV12, size.width, size.height, threads), what);
        if (size.width * size.height < 4000000) {
            for (int format : {RAW_NV21, RAW_NV12, RAW_YUYV, RAW_YVYU})
                expectSameOnEveryThreadCount(jpeg, format, size.width, size.height,
                                             what + " format " + std::to_string(format));
        }
    }
}

TEST_F(ParallelDecode, PiecesOfEveryLength) {
    const Bytes jpeg = ownStream(328, 522, 95);
    const DecodeRun sequential = decodeOnThreads(jpeg, RAW_NV21, 328, 522, 1);
    ASSERT_EQ(sequential.status, 0);
    // Pieces starting on and off a multiple of eight intervals renumber their restart markers.
    for (int rows : {1, 2, 3, 4, 7, 8, 9, 33}) {
        kiv::libjpeg::setChunkRowsForTesting(rows);
        for (int threads : {2, 5})
            expectSameRun(sequential, decodeOnThreads(jpeg, RAW_NV21, 328, 522, threads),
                          "pieces of " + std::to_string(rows) + " rows on " + std::to_string(threads) + " threads");
    }
}

// Streams from elsewhere: restart intervals of whole rows are cut into pieces, others decode on
// one thread; both match TurboJPEG and the single-thread decode.
TEST_F(ParallelDecode, RestartSpacingsAndSamplingsFromLibjpeg) {
    struct Case {
        int width, height, vSamp, rows, mcus;
    };
    const Case cases[] = {
        {320, 250, 2, 1, 0},   // one row per interval
        {320, 250, 2, 3, 0},   // three rows per interval
        {320, 250, 1, 2, 0},   // 4:2:2, two rows per interval
        {320, 251, 1, 1, 0},   // 4:2:2 of an odd height: the last line's chroma stands alone
        {321, 251, 2, 1, 0},   // odd width and height: chroma rows of whole pairs only
        {322, 250, 2, 0, 7},   // seven MCUs: intervals straddle rows
        {320, 256, 2, 0, 40},  // two rows of twenty MCUs in MCUs
        {320, 250, 2, 0, 0},   // no restart markers
    };
    for (const Case& c : cases) {
        const Bytes jpeg = libjpegStream(c.width, c.height, c.vSamp, c.rows, c.mcus);
        const std::string what = "v" + std::to_string(c.vSamp) + " rows " + std::to_string(c.rows) + " mcus " +
                                 std::to_string(c.mcus);
        if (c.vSamp == 2) expectTurboPlanes(jpeg, decodeOnThreads(jpeg, RAW_NV12, c.width, c.height, 7), what);
        for (int format : {RAW_NV12, RAW_YUYV}) expectSameOnEveryThreadCount(jpeg, format, c.width, c.height, what);
    }
}

// Damaged streams give what the single-thread decode gives, whatever the damage.
TEST_F(ParallelDecode, DamagedRestartStreamsDecodeAsOnOneThread) {
    const int width = 320, height = 240;
    const Bytes good = ownStream(width, height);
    const std::vector<std::size_t> markers = kivtest::restartMarkerOffsets(good);
    ASSERT_EQ(markers.size(), 14u);
    struct Damage {
        const char* name;
        Bytes stream;
    };
    std::vector<Damage> damages;
    {
        Bytes s = good;  // a missing marker
        s.erase(s.begin() + static_cast<long>(markers[5]) - 1, s.begin() + static_cast<long>(markers[5]) + 1);
        damages.push_back({"missing", s});
    }
    {
        Bytes s = good;  // the same marker twice
        s.insert(s.begin() + static_cast<long>(markers[5]) + 1, {0xFF, good[markers[5]]});
        damages.push_back({"duplicated", s});
    }
    {
        Bytes s = good;  // numbered out of turn
        s[markers[9]] = static_cast<std::uint8_t>(0xD0 + ((s[markers[9]] - 0xD0 + 3) & 7));
        damages.push_back({"renumbered", s});
    }
    {
        Bytes s(good.begin(), good.begin() + static_cast<long>(markers[7]) + 40);  // cut inside an interval
        damages.push_back({"cut", s});
    }
    {
        Bytes s = good;  // corrupt entropy-coded data, markers intact
        for (std::size_t i = markers[3] + 20; i < markers[3] + 60; ++i)
            if (s[i] != 0xFF && s[i - 1] != 0xFF) s[i] = static_cast<std::uint8_t>(s[i] ^ 0x5A);
        damages.push_back({"corrupt data", s});
    }
    {
        Bytes s = good;  // bytes that belong to no code before a marker
        s.insert(s.begin() + static_cast<long>(markers[2]) - 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01, 0x23, 0x45});
        damages.push_back({"extraneous bytes", s});
    }
    // A few such bytes, which libjpeg's bit reader may already hold when its last MCU is done (it
    // reads up to seven bytes ahead), before the marker that ends a piece and one inside a piece.
    for (int count : {1, 2, 5, 8}) {
        for (int marker : {2, 3}) {
            Bytes s = good;
            const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01, 0x23};
            s.insert(s.begin() + static_cast<long>(markers[marker]) - 1, junk.begin(), junk.begin() + count);
            damages.push_back({"few extraneous bytes", s});
        }
    }
    {
        Bytes s(good.begin(), good.end() - 2);  // no end-of-image marker
        damages.push_back({"no EOI", s});
    }
    {
        Bytes s = good;  // fill bytes before a marker are allowed
        s.insert(s.begin() + static_cast<long>(markers[4]) - 1, {0xFF, 0xFF, 0xFF});
        damages.push_back({"fill bytes", s});
    }
    // Pieces of one interval, and of three.
    for (int rows : {1, 3}) {
        kiv::libjpeg::setChunkRowsForTesting(rows);
        for (const Damage& d : damages)
            for (int format : {RAW_NV21, RAW_YUYV})
                expectSameOnEveryThreadCount(d.stream, format, width, height,
                                             std::string(d.name) + ", pieces of " + std::to_string(rows) + " rows");
    }
}

// Bytes that belong to no code before the end-of-image marker: the single-thread decode warns of
// them when it finishes, so the last piece must hand the stream back. The last interval is whole
// or cut short by the picture's end, in pieces of one interval and of several.
TEST_F(ParallelDecode, ExtraneousBytesBeforeTheEndDecodeAsOnOneThread) {
    struct Case {
        int height, intervalRows;
    };
    const int width = 320;
    for (const Case& c : {Case{240, 1}, Case{240, 2}, Case{256, 2}, Case{240, 4}}) {
        const Bytes good = libjpegStream(width, c.height, 2, c.intervalRows, 0);
        for (int count : {1, 3, 9}) {
            Bytes s = good;
            const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01, 0x23, 0x45};
            s.insert(s.end() - 2, junk.begin(), junk.begin() + count);
            for (int rows : {1, 4, 8}) {
                kiv::libjpeg::setChunkRowsForTesting(rows);
                const std::string what = std::to_string(c.height) + " lines, intervals of " +
                                         std::to_string(c.intervalRows) + " rows, " + std::to_string(count) +
                                         " bytes, pieces of " + std::to_string(rows) + " rows";
                const DecodeRun sequential = decodeOnThreads(s, RAW_NV21, width, c.height, 1);
                expectSameRun(sequential, decodeOnThreads(s, RAW_NV21, width, c.height, 7), what);
            }
        }
    }
}

// One to seven such bytes before a marker inside a piece of several intervals: the bit reader has
// them already, so libjpeg counts them at the restart and warns of the count only at a later
// marker, in another piece or at the piece's end.
TEST_F(ParallelDecode, BytesHeldAtARestartInsideAPieceDecodeAsOnOneThread) {
    const int width = 1400, height = 1000;
    const Bytes good = libjpegStream(width, height, 2, 1, 0);
    const std::vector<std::size_t> markers = kivtest::restartMarkerOffsets(good);
    ASSERT_GT(markers.size(), 3u);
    const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01};
    kiv::libjpeg::setChunkRowsForTesting(4);
    for (int marker : {0, 2}) {
        for (int count : {1, 4, 7}) {
            Bytes s = good;
            s.insert(s.begin() + static_cast<long>(markers[marker]) - 1, junk.begin(), junk.begin() + count);
            expectSameRun(decodeOnThreads(s, RAW_NV21, width, height, 1),
                          decodeOnThreads(s, RAW_NV21, width, height, 7),
                          std::to_string(count) + " bytes before marker " + std::to_string(marker));
        }
    }
}

// Where the first marker segment `marker` of the header, the scan header included, starts (its
// 0xFF), or 0.
std::size_t headerSegmentAt(const Bytes& jpeg, std::uint8_t marker) {
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        if (jpeg[pos + 1] == marker) return pos;
        if (jpeg[pos + 1] == 0xDA) return 0;
        pos += 2 + (static_cast<std::size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
    }
    return 0;
}

// Pieces of one interval are given a header without a restart interval: the one libjpeg takes,
// the last before the scan, wherever it stands, and no other.
TEST_F(ParallelDecode, PiecesDropTheRestartIntervalLibjpegTakes) {
    const int width = 320, height = 240;
    const Bytes own = ownStream(width, height);
    const std::size_t dri = headerSegmentAt(own, 0xDD);
    const std::size_t sof = headerSegmentAt(own, 0xC0);
    ASSERT_GT(dri, 0u);
    ASSERT_GT(sof, 0u);
    const Bytes segment(own.begin() + static_cast<long>(dri), own.begin() + static_cast<long>(dri) + 6);
    const auto withoutDri = [&] {
        Bytes s = own;
        s.erase(s.begin() + static_cast<long>(dri), s.begin() + static_cast<long>(dri) + 6);
        return s;
    };
    struct Variant {
        const char* name;
        Bytes stream;
    };
    std::vector<Variant> variants;
    variants.push_back({"as written", own});
    {
        Bytes s = withoutDri();  // the interval before the frame header
        s.insert(s.begin() + 2, segment.begin(), segment.end());
        variants.push_back({"before the frame header", s});
    }
    {
        Bytes s = own;  // an earlier interval of one MCU, overridden by the stream's own
        const std::uint8_t early[6] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01};
        s.insert(s.begin() + 2, early, early + 6);
        variants.push_back({"overridden before the frame header", s});
    }
    {
        Bytes s = withoutDri();  // the stream's own before the frame header, overridden by an equal one after
        s.insert(s.begin() + 2, segment.begin(), segment.end());
        const std::size_t at = headerSegmentAt(s, 0xDA);
        ASSERT_GT(at, 0u);
        s.insert(s.begin() + static_cast<long>(at), segment.begin(), segment.end());
        variants.push_back({"twice", s});
    }
    for (const Variant& v : variants) {
        const DecodeRun sequential = decodeOnThreads(v.stream, RAW_NV12, width, height, 1);
        ASSERT_EQ(sequential.status, 0) << v.name;
        const unsigned long before = kiv::libjpeg::pieceDecodesForTesting();
        const DecodeRun spread = decodeOnThreads(v.stream, RAW_NV12, width, height, 7);
        EXPECT_EQ(kiv::libjpeg::pieceDecodesForTesting(), before + 1) << v.name << ": not decoded in pieces";
        expectSameRun(sequential, spread, v.name);
        expectTurboPlanes(v.stream, spread, v.name);
    }
}

TEST_F(ParallelDecode, WrongAnnouncedSizeIsCorrectedAsOnOneThread) {
    const Bytes jpeg = ownStream(640, 480);
    expectSameOnEveryThreadCount(jpeg, RAW_NV21, 320, 240, "announced 320x240");
}

}  // namespace
