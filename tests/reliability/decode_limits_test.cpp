// Decode cost bounded by the library's limits (default settings), not by what a header claims:
// small streams that claim huge images, scan bombs and restart floods through every decode entry
// point, with the peak memory of the process and the log lines of each call bounded.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "costly_streams.h"
#include "decode_entry_points.h"

namespace {

using kivtest::Entry;
using kivtest::JpegCoding;
using kivtest::Stream;

// Far below what any of these streams would cost without the limits (gigabytes), far above what
// the refusals cost (a few megabytes, more under the sanitizers).
constexpr long long kPeakGrowthBound = 256LL << 20;

// Bytes the one-call function would allocate for the frame (0 for the other entry points); it
// refuses, silently, a frame whose buffer does not fit an int, or whose header its probe does not
// read, before it looks at the pixel limit.
long long oneCallBytes(Entry entry, long long width, long long height) {
    switch (entry) {
        case Entry::OneCallNV21:
        case Entry::ArcSoftNV21: return width * height * 3 / 2;
        case Entry::OneCallYUYV: return width * height * 2;
        case Entry::OneCallBGRA: return width * height * 4;
        default: return 0;
    }
}

struct Claim {
    const char* what;
    Stream stream;
    long long width, height;
    bool probed = true;  // the one-call functions' header probe reads the frame (not arithmetic)
};

std::vector<Claim> jpegClaims() {
    return {
        {"progressive 65500x21845", kivtest::jpegClaiming(65500, 21845, JpegCoding::Progressive), 65500, 21845},
        {"baseline 22000x22000", kivtest::jpegClaiming(22000, 22000, JpegCoding::Baseline), 22000, 22000},
        {"arithmetic 22000x22000", kivtest::jpegClaiming(22000, 22000, JpegCoding::Arithmetic), 22000, 22000, false},
        {"progressive 4:4:4 16385x16384", kivtest::jpegClaiming(16385, 16384, JpegCoding::Progressive, true), 16385,
         16384},
        {"baseline 65500x65500", kivtest::jpegClaiming(65500, 65500, JpegCoding::Baseline), 65500, 65500},
    };
}

TEST(DecodeLimits, JpegHeadersClaimingHugeImagesAreRefusedEverywhereWithOneLine) {
    const long long peakBefore = kivtest::peakResidentBytes();
    for (const Claim& claim : jpegClaims()) {
        for (const Entry entry : kivtest::jpegEntries()) {
            SCOPED_TRACE(std::string(claim.what) + " through " + kivtest::nameOf(entry));
            const kivtest::Outcome outcome = kivtest::decodeThrough(entry, claim.stream);
            EXPECT_FALSE(outcome.decoded);
            const bool oneCall = oneCallBytes(entry, 1, 1) != 0;
            const bool silentlyTooLarge = oneCall &&
                                          (!claim.probed || oneCallBytes(entry, claim.width, claim.height) > INT_MAX);
            EXPECT_EQ(outcome.countContaining("(KIV_MAX_PIXELS)"), silentlyTooLarge ? 0 : 1) << outcome.dump();
            if (!silentlyTooLarge) {
                const std::string size = std::to_string(claim.width) + "x" + std::to_string(claim.height);
                EXPECT_EQ(outcome.countContaining("Image of " + size + " pixels is over the decode limit of 268435456"),
                          1)
                    << outcome.dump();
            }
            EXPECT_LE(outcome.lines.size(), 20u) << outcome.dump();
        }
    }
    EXPECT_LT(kivtest::peakResidentBytes() - peakBefore, kPeakGrowthBound);
}

TEST(DecodeLimits, PngHeadersClaimingHugeImagesAreRefusedWithOneLine) {
    const long long peakBefore = kivtest::peakResidentBytes();
    const struct {
        std::uint32_t width, height;
    } claims[] = {{16385, 16384}, {30000, 30000}, {65535, 65535}, {1000000, 1000000}};
    for (const auto& claim : claims) {
        const Stream png = kivtest::pngClaiming(claim.width, claim.height);
        for (const Entry entry : kivtest::toolkitEntries()) {
            SCOPED_TRACE(std::to_string(claim.width) + "x" + std::to_string(claim.height) + " through " +
                         kivtest::nameOf(entry));
            const kivtest::Outcome outcome = kivtest::decodeThrough(entry, png);
            EXPECT_FALSE(outcome.decoded);
            EXPECT_EQ(outcome.countContaining("(KIV_MAX_PIXELS)"), 1) << outcome.dump();
            EXPECT_LE(outcome.lines.size(), 4u) << outcome.dump();
        }
    }
    EXPECT_LT(kivtest::peakResidentBytes() - peakBefore, kPeakGrowthBound);
}

// A scan bomb past the limit stops at the limit on every entry point that decodes it; a stream
// with fewer scans than the limit, as odd as it is, still decodes.
TEST(DecodeLimits, ProgressiveStreamsStopAtTheScanLimit) {
    struct Case {
        int scans;
        bool refused;
    };
    for (const Case c : {Case{600, true}, Case{5000, true}, Case{400, false}}) {
        const Stream bomb = kivtest::jpegWithScans(128, 128, c.scans);
        ASSERT_EQ(kivtest::countScans(bomb), c.scans);
        for (const Entry entry : kivtest::jpegEntries()) {
            SCOPED_TRACE(std::to_string(c.scans) + " scans through " + kivtest::nameOf(entry));
            const kivtest::Outcome outcome = kivtest::decodeThrough(entry, bomb);
            const bool decodes = kivtest::reachesADecoder(entry);
            EXPECT_EQ(outcome.decoded, decodes && !c.refused) << outcome.dump();
            EXPECT_EQ(outcome.countContaining("Image has more scans than the decode limit of 500 (KIV_MAX_SCANS)"),
                      decodes && c.refused ? 1 : 0)
                << outcome.dump();
            EXPECT_LE(outcome.lines.size(), 40u) << outcome.dump();
        }
    }
}

// Damaged restart markers under a claimed 2048x2048 frame make libjpeg resync at each of its
// 16384 restart intervals: each job logs the first hundred and then one line for the rest.
TEST(DecodeLimits, RestartFloodsLogAHundredResyncsAndOneSummary) {
    const Stream flood = kivtest::restartFlood(2048, 2048);
    for (const Entry entry : {Entry::LibjpegDecoder, Entry::OneCallNV21, Entry::OneCallYUYV, Entry::ToolkitDecodeNV21,
                              Entry::ToolkitLoadNV21}) {
        SCOPED_TRACE(kivtest::nameOf(entry));
        const kivtest::Outcome outcome = kivtest::decodeThrough(entry, flood);
        const int resyncs = outcome.countStartingWith("Resync to restart: ") -
                            outcome.countStartingWith("Resync to restart: ... ");
        EXPECT_EQ(resyncs, 100) << outcome.dump();
        EXPECT_EQ(outcome.countStartingWith("Resync to restart: ... "), 1) << outcome.dump();
        EXPECT_EQ(outcome.countContaining(" more resyncs"), 1) << outcome.dump();
        EXPECT_LE(outcome.lines.size(), 150u) << outcome.dump();
    }
}

}  // namespace
