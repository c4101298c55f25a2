// Buffer estimates, the header probe and the millisecond timer.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "KivJpegCodec.h"
#include "codec/jpeg_header_probe.h"
#include "diag/raw_image_size.h"
#include "test_files.h"

using namespace android;

// The estimate is a bits-per-pixel figure that grows in steps with quality. 640x480 is 307200
// pixels: quality 85 at 8.84 bits gives 339456 bytes, already a multiple of 16. Qualities of 50
// and below, negative ones included, give the same size, as do those from 96 up, at 12 bits. For
// 3x3 at quality 100, 13.5 bytes are cut to 13 and rounded up to 16. A zero or negative side gives
// 0.
TEST(Estimates, EncodeBufferByQuality) {
    struct Case {
        int width, height, quality, bytes;
    };
    // bytes = trunc(w * h * bits / 8) rounded up to 16, in single precision
    for (const Case c : {Case{640, 480, 85, 339456}, Case{640, 480, 50, 240384}, Case{640, 480, 0, 240384},
                         Case{640, 480, -20, 240384}, Case{640, 480, 51, 249216}, Case{640, 480, 95, 433920},
                         Case{640, 480, 96, 460800}, Case{640, 480, 100, 460800}, Case{640, 480, 1000, 460800},
                         Case{0, 480, 85, 0}, Case{3, 3, 100, 16}, Case{-1, 10, 90, 0}})
        EXPECT_EQ(KivJpegEncoder::estimateEncodeBufSize(c.width, c.height, c.quality), c.bytes)
            << c.width << "x" << c.height << " q" << c.quality;
}

// 4097 x 4097 is 16785409 pixels, which a float rounds to 16785408. At 12 bits that is exactly
// 25178112 bytes, a multiple of 16, while the exact count would give 25178113 and round up to
// 25178128.
TEST(Estimates, EncodeBufferTakesThePixelCountAsASinglePrecisionNumber) {
    struct Case {
        int width, height, quality, bytes;
    };
    // Above 2^24 pixels the count loses bits as a float; multiplying the exact count (as the x87
    // unit of 32-bit builds does unless told otherwise) gives one step of 16 more or less.
    for (const Case c :
         {Case{4097, 4097, 100, 25178112}, Case{8191, 4099, 85, 37100272}, Case{13222, 8413, 100, 166855040}})
        EXPECT_EQ(KivJpegEncoder::estimateEncodeBufSize(c.width, c.height, c.quality), c.bytes)
            << c.width << "x" << c.height << " q" << c.quality;
}

TEST(Estimates, EncodeBufferRefusesSizesBeyondAnInt) {
    // 65535 x 65535 pixels at 12 bits: 6.4 GB; a 32-bit product would wrap into a small size.
    EXPECT_EQ(KivJpegEncoder::estimateEncodeBufSize(65535, 65535, 100), 0);
    // 4900000000 pixels would wrap in 32 bits to 605032704, a positive and plausible count, so a
    // check for a negative product alone would miss this case.
    EXPECT_EQ(KivJpegEncoder::estimateEncodeBufSize(70000, 70000, 50), 0);
    // The byte size, about 1.68 billion, would still fit an int; it is the pixel count of
    // 2147488281 that is refused.
    EXPECT_EQ(KivJpegEncoder::estimateEncodeBufSize(46341, 46341, 50), 0);  // product above INT_MAX
    EXPECT_GT(KivJpegEncoder::estimateEncodeBufSize(16384, 16384, 50), 0);
}

// These sizes depend on the raw layout instead of the quality. The cast to RAW_FORMAT in the call
// picks this overload; a plain int as third argument would be taken as a quality.
TEST(Estimates, RawBufferForEncodingRoundsToSixteen) {
    struct Case {
        int width, height, format, bytes;
    };
    // 3x3 takes 13.5 bytes at one and a half bytes a pixel, 18 at two and 36 at four, which round
    // up to 16, 32 and 48. Formats 10 and -1 give 0. 40000 x 40000 has a pixel count that fits an
    // int, but twice that does not, so it gives 0 as well.
    for (const Case c : {Case{3, 3, RAW_NV21, 16}, Case{3, 3, RAW_YUV420P, 16}, Case{640, 480, RAW_NV12, 460800},
                         Case{3, 3, RAW_YUYV, 32}, Case{3, 3, 3, 32}, Case{3, 3, 6, 32}, Case{5, 5, RAW_UYVY, 64},
                         Case{3, 3, RAW_BGRA, 48}, Case{3, 3, RAW_ARGB8888, 48}, Case{3, 3, 10, 0}, Case{3, 3, -1, 0},
                         Case{40000, 40000, RAW_YUYV, 0}})
        EXPECT_EQ(KivJpegEncoder::estimateEncodeBufSize(c.width, c.height, static_cast<RAW_FORMAT>(c.format)), c.bytes)
            << c.width << "x" << c.height << " format " << c.format;
}

namespace {

// A minimal stream: SOI, an optional segment, SOF0 of the given size, EOI.
std::vector<unsigned char> stream(int width, int height, std::vector<unsigned char> before = {},
                                  unsigned char frameMarker = 0xC0) {
    std::vector<unsigned char> data = {0xFF, 0xD8};
    for (unsigned char byte : before) data.push_back(byte);
    // The height comes before the width, high byte first, as in a JPEG frame header. The segment
    // claims 17 bytes but stops after the component count, so these streams suit header walks and
    // not a decode. The cast to int gives the braced list a single element type, without which the
    // loop would not compile.
    for (unsigned char byte : {0xFF, static_cast<int>(frameMarker), 0x00, 0x11, 0x08, height >> 8, height & 0xFF,
                               width >> 8, width & 0xFF, 0x03, 0xFF, 0xD9})
        data.push_back(byte);
    return data;
}

}  // namespace

TEST(Estimates, DecodeBufferFromTheFrameHeader) {
    const std::vector<unsigned char> jpeg = stream(641, 481);
    int width = 0, height = 0;
    // 308321 pixels at one and a half bytes are 462481.5, cut to 462481; unlike the encoding
    // estimates, this one is not rounded up to 16.
    EXPECT_EQ(KivJpegDecoder::estimateDecodeBufSize(jpeg.data(), RAW_NV21, &width, &height), 462481);
    EXPECT_EQ(width, 641);
    EXPECT_EQ(height, 481);
    // Format 12 counts three bytes a pixel, 308321 * 3, and both size pointers may be null.
    EXPECT_EQ(KivJpegDecoder::estimateDecodeBufSize(jpeg.data(), static_cast<RAW_FORMAT>(12), nullptr, nullptr),
              924963);
    EXPECT_EQ(KivJpegDecoder::estimateDecodeBufSize(jpeg.data(), RAW_YUYV, nullptr, &height), 641 * 481 * 2);
    EXPECT_EQ(KivJpegDecoder::estimateDecodeBufSize(nullptr, RAW_NV21, &width, &height), 0);
    // 65535 x 65535 at four bytes a pixel does not fit an int.
    EXPECT_EQ(KivJpegDecoder::estimateDecodeBufSize(stream(65535, 65535).data(), RAW_BGRA, nullptr, nullptr), 0);
}

TEST(HeaderProbe, WalksMarkersAsSpecifiedForEachLayout) {
    struct Case {
        const char* name;
        std::vector<unsigned char> jpeg;
        int found, width, height;
    };
    // In the APP1 and DQT cases the length 0x000B counts its own two bytes, leaving nine that look
    // like a frame header of height 0x0102 and width 0x0304. The same nine bytes are skipped after
    // E1 and believed after DB.
    const std::vector<Case> cases = {
        {"plain", stream(227, 149), 1, 227, 149},
        {"APP1 holding FF C0 is skipped whole",
         stream(10, 20, {0xFF, 0xE1, 0x00, 0x0B, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04}), 1, 10, 20},
        {"DQT holding FF C0 is scanned and read there",
         stream(10, 20, {0xFF, 0xDB, 0x00, 0x0B, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04}), 1, 0x0304,
         0x0102},
        {"progressive", stream(33, 44, {}, 0xC2), 1, 33, 44},
        {"lossless is not a frame it knows", stream(33, 44, {}, 0xC3), 0, -1, -1},
        {"arithmetic is not a frame it knows", stream(33, 44, {}, 0xC9), 0, -1, -1},
        {"fill byte before the frame marker", stream(7, 8, {0xFF}), 0, -1, -1},
        {"end of image first", {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xC0, 0, 17, 8, 0, 1, 0, 1}, 0, -1, -1},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that a failed probe leaves both outputs untouched.
        int width = -1, height = -1;
        EXPECT_EQ(KivJpegDecoder::get_WH(c.jpeg.data(), width, height), c.found) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        // The bounded walk agrees on every complete stream.
        width = height = -1;
        EXPECT_EQ(kiv::probeJpegSize(c.jpeg.data(), c.jpeg.size(), &width, &height), c.found == 1) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
    }
}

// The fill-byte case: FF FF is stepped over as a pair and the scan resumes at C0, which is no
// marker on its own; the probe runs on to the end of image.
TEST(HeaderProbe, BoundedWalkNeverReadsPastTheGivenLength) {
    const std::vector<unsigned char> real = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    // The segment claims 64 bytes in a stream of 18, so skipping it leads past the end and the
    // frame header behind it must not be found.
    const std::vector<unsigned char> app =
        stream(10, 20, {0xFF, 0xE1, 0x00, 0x40});  // an APP segment that claims more than there is
    for (const std::vector<unsigned char>* source : {&real, &app}) {
        bool foundBefore = false;
        // Each length from zero up is tried, so the data ends once inside every marker, length and
        // size field within the first 2000 bytes.
        for (std::size_t size = 0; size <= std::min<std::size_t>(source->size(), 2000); ++size) {
            // Exactly `size` bytes on the heap: ASan reports any read beyond them.
            std::vector<unsigned char> prefix(source->begin(), source->begin() + size);
            int width = -1, height = -1;
            const bool found = kiv::probeJpegSize(prefix.data(), prefix.size(), &width, &height);
            // The exported form of the bounded walk gives the same answer.
            int publicWidth = -1, publicHeight = -1;
            EXPECT_EQ(found ? 1 : 0,
                      KivJpegDecoder::get_WH(prefix.data(), static_cast<int>(prefix.size()), publicWidth, publicHeight))
                << size;
            EXPECT_EQ(width, publicWidth) << size;
            if (found) {
                EXPECT_EQ(width, 227);
                EXPECT_EQ(height, 149);
            } else {
                EXPECT_EQ(width, -1) << "stored on failure";
            }
            // Once a prefix is long enough to show the frame, each longer one must show it too.
            EXPECT_TRUE(found || !foundBefore) << "a longer prefix lost the frame at " << size;
            foundBefore = found;
        }
        // After the loop this holds the answer for the longest prefix: found in the real file, not
        // in the overlong segment.
        EXPECT_EQ(foundBefore, source == &real);
    }
    int width = 0, height = 0;
    EXPECT_FALSE(kiv::probeJpegSize(nullptr, 0, &width, &height));
}

TEST(HeaderProbe, AgreesWithTheFrameOfRealFiles) {
    struct Case {
        const char* file;
        int width, height;
    };
    // Width and height differ in each file, so swapped values would fail.
    for (const Case c : {Case{"ijg/testorig.jpg", 227, 149}, Case{"reftest/mjpeg.jpg", 960, 720},
                         Case{"reftest/progressive3.jpg", 650, 470}, Case{"reftest/grayscale_long.jpg", 1, 1000}}) {
        const std::vector<unsigned char> jpeg = kivtest::readFile(kivtest::testdataPath(c.file));
        int width = 0, height = 0;
        EXPECT_TRUE(kiv::probeJpegSize(jpeg.data(), jpeg.size(), &width, &height)) << c.file;
        EXPECT_EQ(width, c.width) << c.file;
        EXPECT_EQ(height, c.height) << c.file;
    }
}

TEST(Estimates, DecodedImageBytesCoverWholePairsAndTheLastChromaRow) {
    EXPECT_EQ(kiv::decodedImageBytes(640, 480, RAW_NV21), 460800);
    // 481 lines need 241 chroma rows, the last serving a single luma line.
    EXPECT_EQ(kiv::decodedImageBytes(640, 481, RAW_NV12), 640 * 481 + 241 * 640);
    // Interleaved chroma rows hold whole pairs only: 227 pixels give 113 pairs, or 226 bytes, in
    // each of 75 rows.
    EXPECT_EQ(kiv::decodedImageBytes(227, 149, RAW_NV12), 227 * 149 + 75 * 226);
    // Packed rows round the other way: 227 pixels take 114 pairs of four bytes, so the odd last
    // pixel gets a full pair.
    EXPECT_EQ(kiv::decodedImageBytes(227, 149, RAW_YUYV), 149 * 114 * 4);
    EXPECT_EQ(kiv::decodedImageBytes(640, 480, RAW_YVYU), 614400);
    EXPECT_EQ(kiv::decodedImageBytes(640, 480, RAW_YUV420P), 0);
    // About 8.6 billion bytes, so the result must be wider than 32 bits; the LL keeps the expected
    // product from overflowing too.
    EXPECT_EQ(kiv::decodedImageBytes(65500, 65500, RAW_YUYV), 65500LL * 65500 * 2);
}

TEST(MeasureTime, WholeMillisecondsBetweenTwoTimes) {
    struct Case {
        long fromSec, fromUsec, toSec, toUsec;
        unsigned long millis;
    };
    // The first case borrows across the second: 2000 microseconds make 2 ms. 999 microseconds are
    // cut to 0. A time running backwards by 1000 ms wraps at 32 bits, 4294967296 - 1000, even
    // where unsigned long has 64.
    for (const Case c : {Case{10, 999000, 11, 1000, 2}, Case{5, 0, 5, 999, 0}, Case{5, 0, 7, 500000, 2500},
                         Case{0, 0, 0, 0, 0}, Case{6, 0, 5, 0, 4294966296UL}}) {
        timeval from{c.fromSec, c.fromUsec};
        timeval to{c.toSec, c.toUsec};
        EXPECT_EQ(measure_time(&from, &to), c.millis) << c.fromSec << "." << c.fromUsec;
    }
}
