// The 2D layer's JPEG and PNG decoders under the decode limits, set through the limits' test
// hook: an image over a limit is refused before its bitmap is made, the bitmap left reset and the
// refusal left for the toolkit to name; its bounds alone are still given; an image at a limit
// decodes.
#include <gtest/gtest.h>

#include <string>

#include "costly_streams.h"
#include "diag/decode_limits.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageDecoder.h"

namespace {

using kiv::skia::SkBitmap;
using kiv::skia::SkImageDecoder;
using kivtest::JpegCoding;
using kivtest::Stream;

// Limits for one test: 1024 x 1024 pixels, 2 MiB of working memory, 20 scans.
class LowLimits : public ::testing::Test {
protected:
    void SetUp() override {
        const kiv::DecodeLimits low{1 << 20, 2 << 20, 20};
        kiv::setDecodeLimitsForTesting(&low);
        kiv::takeDecodeRefusal();
    }
    void TearDown() override { kiv::setDecodeLimitsForTesting(nullptr); }

    static bool decode(const Stream& stream, SkBitmap* bitmap, SkImageDecoder::Mode mode) {
        return SkImageDecoder::DecodeMemory(stream.data(), stream.size(), bitmap, SkBitmap::kNo_Config, mode);
    }
};

struct Case {
    const char* what;
    Stream stream;
    kiv::DecodeLimit refusedBy;  // None: decodes
};

TEST_F(LowLimits, EachLimitRefusesBeforeTheBitmapAndTheRefusalIsNoted) {
    const Case cases[] = {
        {"JPEG of 1025x1024", kivtest::jpegClaiming(1025, 1024, JpegCoding::Baseline), kiv::DecodeLimit::Pixels},
        {"JPEG of 1024x1024", kivtest::jpegClaiming(1024, 1024, JpegCoding::Baseline), kiv::DecodeLimit::None},
        {"arithmetic JPEG of 2048x1024", kivtest::jpegClaiming(2048, 1024, JpegCoding::Arithmetic),
         kiv::DecodeLimit::Pixels},
        {"progressive JPEG of 1024x1024", kivtest::jpegClaiming(1024, 1024, JpegCoding::Progressive),
         kiv::DecodeLimit::Memory},
        {"progressive JPEG of 256x256", kivtest::jpegClaiming(256, 256, JpegCoding::Progressive),
         kiv::DecodeLimit::None},
        {"JPEG of 21 scans", kivtest::jpegWithScans(64, 64, 21), kiv::DecodeLimit::Scans},
        {"JPEG of 20 scans", kivtest::jpegWithScans(64, 64, 20), kiv::DecodeLimit::None},
        {"PNG of 1025x1024", kivtest::pngClaiming(1025, 1024), kiv::DecodeLimit::Pixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkBitmap bitmap;
        const bool decoded = decode(c.stream, &bitmap, SkImageDecoder::kDecodePixels_Mode);
        const kiv::DecodeRefusal refusal = kiv::takeDecodeRefusal();
        EXPECT_EQ(refusal.limit, c.refusedBy);
        if (c.refusedBy == kiv::DecodeLimit::None) {
            EXPECT_TRUE(decoded);
            EXPECT_NE(bitmap.getPixels(), nullptr);
        } else {
            EXPECT_FALSE(decoded);
            EXPECT_EQ(bitmap.getPixels(), nullptr);
            EXPECT_EQ(bitmap.config(), SkBitmap::kNo_Config);
        }
    }
}

TEST_F(LowLimits, BoundsOfAnImageOverThePixelLimitAreStillGiven) {
    for (const Stream& stream :
         {kivtest::jpegClaiming(4000, 3000, JpegCoding::Baseline), kivtest::pngClaiming(4000, 3000)}) {
        SkBitmap bitmap;
        ASSERT_TRUE(decode(stream, &bitmap, SkImageDecoder::kDecodeBounds_Mode));
        EXPECT_EQ(bitmap.width(), 4000);
        EXPECT_EQ(bitmap.height(), 3000);
        EXPECT_EQ(bitmap.getPixels(), nullptr);
        EXPECT_EQ(kiv::takeDecodeRefusal().limit, kiv::DecodeLimit::None);
    }
}

}  // namespace
