// The decode limits as the environment sets them: each limit refuses what is just over it, with
// one line naming it, and lets through what is at it, on every decode entry point.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "costly_streams.h"
#include "decode_entry_points.h"

namespace {

// Set before the first call into the library, which reads them once: as a program (the kivjpeg
// tool among them) that wants other limits does.
const bool kLimitsSet = setenv("KIV_MAX_PIXELS", "1048576", 1) == 0 && setenv("KIV_MAX_MEMORY", "2097152", 1) == 0 &&
                        setenv("KIV_MAX_SCANS", "20", 1) == 0;

using kivtest::Entry;
using kivtest::JpegCoding;
using kivtest::Stream;

struct Case {
    const char* what;
    Stream stream;
    const char* refusal;  // the line naming the limit, or null when the stream decodes
};

std::vector<Case> cases() {
    return {
        {"1025x1024 baseline", kivtest::jpegClaiming(1025, 1024, JpegCoding::Baseline),
         "Image of 1025x1024 pixels is over the decode limit of 1048576 pixels (KIV_MAX_PIXELS)"},
        {"1024x1024 baseline", kivtest::jpegClaiming(1024, 1024, JpegCoding::Baseline), nullptr},
        // Coefficients of a progressive 4:2:0 frame: 3 bytes a pixel, 3 MiB here.
        {"1024x1024 progressive", kivtest::jpegClaiming(1024, 1024, JpegCoding::Progressive),
         "Image needs more working memory than the decode limit of 2097152 bytes (KIV_MAX_MEMORY)"},
        {"256x256 progressive", kivtest::jpegClaiming(256, 256, JpegCoding::Progressive), nullptr},
        {"21 scans", kivtest::jpegWithScans(64, 64, 21),
         "Image has more scans than the decode limit of 20 (KIV_MAX_SCANS)"},
        {"20 scans", kivtest::jpegWithScans(64, 64, 20), nullptr},
    };
}

TEST(DecodeLimitSettings, EachLimitRefusesJustOverItAndTakesWhatIsAtIt) {
    ASSERT_TRUE(kLimitsSet);
    for (const Case& c : cases()) {
        for (const Entry entry : kivtest::jpegEntries()) {
            if (!kivtest::reachesADecoder(entry)) continue;
            SCOPED_TRACE(std::string(c.what) + " through " + kivtest::nameOf(entry));
            const kivtest::Outcome outcome = kivtest::decodeThrough(entry, c.stream);
            EXPECT_EQ(outcome.decoded, c.refusal == nullptr) << outcome.dump();
            EXPECT_EQ(outcome.countContaining("(KIV_MAX_"), c.refusal ? 1 : 0) << outcome.dump();
            if (c.refusal) {
                EXPECT_EQ(outcome.countContaining(c.refusal), 1) << outcome.dump();
            }
        }
    }
}

// A PNG is refused by the pixel limit as a JPEG is.
TEST(DecodeLimitSettings, PngOverThePixelLimit) {
    const Stream png = kivtest::pngClaiming(2048, 1024);
    for (const Entry entry : kivtest::toolkitEntries()) {
        SCOPED_TRACE(kivtest::nameOf(entry));
        const kivtest::Outcome outcome = kivtest::decodeThrough(entry, png);
        EXPECT_FALSE(outcome.decoded);
        EXPECT_EQ(outcome.countContaining("Image of 2048x1024 pixels is over the decode limit of 1048576 pixels"), 1)
            << outcome.dump();
    }
}

}  // namespace
