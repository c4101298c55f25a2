// The one-call functions with no plug-in and no Quram function in the process: encodes and
// decodes go through the built-in libjpeg backends, and TurboJPEG checks their results.
#include <gtest/gtest.h>
#include <malloc.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PXImage.h"
#include "android_log_capture.h"
#include "fastjpeg.h"
#include "fastjpeg_checks.h"
#include "test_files.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"

// Defined in a C source file, so the declaration needs C linkage for its name to match at link
// time.
extern "C" int kivtest_fastjpeg_from_c(void);

using namespace kivtest;

namespace {

// Each test is bracketed by two snapshots, so a call that keeps a shared libjpeg holder, a plug-in
// object or a loaded library fails the test that made it. The second snapshot is compared with the
// first, not with zero. JPEG and pixel buffers are not counted, so each test frees its own
// results.
class FastJpegBuiltin : public ::testing::Test {
protected:
    void SetUp() override { mBefore = leftovers(); }
    // GoogleTest runs this even when an ASSERT has ended the test body early, so the comparison is
    // made on failing paths too.
    void TearDown() override { expectSameLeftovers(mBefore, leftovers()); }
    Leftovers mBefore;
};

// Heap copy of exactly `size` bytes, so that a read past the end shows under ASan.
struct ExactBuffer {
    explicit ExactBuffer(const unsigned char* data, std::size_t size) : bytes(data, data + size) {}
    Bytes bytes;
    const void* data() const { return bytes.data(); }
    // The decode functions take the length as an int. The buffers built here are small enough for
    // the cast to keep the value.
    int size() const { return static_cast<int>(bytes.size()); }
};

// Offset of the 0xFF of the first baseline frame header in a TurboJPEG stream.
std::size_t frameHeaderOffset(const Bytes& jpeg) {
    // Written as `i + 1 < size` so that the second byte of the pair stays inside the data and an
    // empty vector does not wrap around, as `size - 1` would.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
    // Zero can mean "not found" because a JPEG stream starts with 0xFF 0xD8, so no frame header
    // can sit at offset 0. Callers have to check for it before using the offset.
    return 0;
}

// Uses TEST and not the fixture. The C function gives 1 only if all three of its calls, made with
// missing arguments, returned NULL.
TEST(FastJpegHeader, CompilesAndLinksAsC) { EXPECT_EQ(1, kivtest_fastjpeg_from_c()); }

// Follows one frame through the whole encode path: the order in which codecs are asked, the size
// of the buffer, the exact end of the stream, and the picture that TurboJPEG reads back.
TEST_F(FastJpegBuiltin, EncodeNV21ThroughLibjpegDecodesBackToTheFrame) {
    const int width = 640, height = 480;
    const Nv21Frame frame = syntheticNv21(width, height);
    // The capture has to exist before the call whose log lines are compared.
    AndroidLogCapture capture;
    int outSize = -1;
    void* jpeg = fastJpegEncodeNV21(&outSize, frame.data.data(), static_cast<int>(frame.data.size()), width, height, 0);
    ASSERT_NE(nullptr, jpeg) << capture.dump();

    // The lines are compared in order: the board plug-in is asked first and is missing, the
    // built-in libjpeg encoder takes the job, and only then does encoding start.
    EXPECT_EQ(formatLogLines({debug("fastJpegEncodeNV21: Calling fastJpegEncode"), debug("fastJpegEncode: Entering..."),
                              warn("System library libkivjpegboard.so was not found!"),
                              debug("Could not load HW codec. Trying libjpeg."),
                              debug("fastJpegEncode: Calling startEncodeSync")}),
              interfaceLines(capture));
    // Quality 0 stands for 85: 8.84 bits a pixel, 339456 bytes, kept whole in the result.
    EXPECT_GE(malloc_usable_size(jpeg), 339456u);
    // Starting from -1 makes a length that was never written fail here, before it is used as an
    // index below.
    ASSERT_GT(outSize, 0);
    // The returned length must be that of the stream, not the capacity of the buffer.
    ASSERT_LT(outSize, 339456);
    const auto* stream = static_cast<const unsigned char*>(jpeg);
    EXPECT_EQ(0xFF, stream[0]);
    EXPECT_EQ(0xD8, stream[1]);
    // The end marker has to be the last two bytes counted by outSize. A length that is too long or
    // too short would miss it.
    EXPECT_EQ(0xFF, stream[outSize - 2]);
    EXPECT_EQ(0xD9, stream[outSize - 1]);

    Planes planes;
    ASSERT_TRUE(turboDecodePlanes(stream, static_cast<std::size_t>(outSize), planes));
    EXPECT_EQ(width, planes.width);
    EXPECT_EQ(height, planes.height);
    // NV21 holds one Cr/Cb pair for each 2x2 block of pixels, which is 4:2:0, so the stream should
    // keep that layout.
    EXPECT_EQ(TJSAMP_420, planes.subsampling);
    // Quality 85 on a smooth picture: well above 35 dB in every plane.
    EXPECT_GT(psnr(frame.y, planes.y), 35.0);
    // Cb and Cr are compared plane by plane, so each is measured against its own original and not
    // as one mixed chroma figure.
    EXPECT_GT(psnr(frame.cb, planes.cb), 35.0);
    EXPECT_GT(psnr(frame.cr, planes.cr), 35.0);
    // The caller owns the result and releases it with free().
    std::free(jpeg);
}

// The length is optional for the caller: without a place to store it the encode must still succeed
// and hand over the stream.
TEST_F(FastJpegBuiltin, EncodeAcceptsANullLengthPointer) {
    const Nv21Frame frame = syntheticNv21(64, 32);
    AndroidLogCapture capture;
    void* jpeg = fastJpegEncodeNV21(nullptr, frame.data.data(), static_cast<int>(frame.data.size()), 64, 32, 90);
    ASSERT_NE(nullptr, jpeg);
    std::free(jpeg);
}

// Each row spoils one argument and leaves the others valid, so the expected error can come only
// from that one. No library line appears in the expected log, which shows that the check comes
// before the codecs are asked.
TEST_F(FastJpegBuiltin, EncodeChecksItsArgumentsBeforeAnyCodec) {
    const unsigned char pixels[16] = {};
    struct Case {
        const char* name;
        const void* in;
        int inBufSize, width, height;
        std::string line;
    };
    const Case cases[] = {
        {"no input", nullptr, 16, 2, 2, "fastJpegEncode: inBuffer is NULL"},
        {"input size 0", pixels, 0, 2, 2, "fastJpegEncode: Check failed: (!inBufSize || !width || !height)"},
        {"width 0", pixels, 16, 0, 2, "fastJpegEncode: Check failed: (!inBufSize || !width || !height)"},
        {"height 0", pixels, 16, 2, 0, "fastJpegEncode: Check failed: (!inBufSize || !width || !height)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AndroidLogCapture capture;
        // A value no row would produce: a refused call has to leave the caller's length as it was,
        // which the last check of the loop verifies.
        int outSize = 77;
        EXPECT_EQ(nullptr, fastJpegEncodeBGRA(&outSize, c.in, c.inBufSize, c.width, c.height, 90));
        EXPECT_EQ(formatLogLines({debug("fastJpegEncodeBGRA: Calling fastJpegEncode"),
                                  debug("fastJpegEncode: Entering..."), error(c.line)}),
                  interfaceLines(capture));
        EXPECT_EQ(77, outSize);
    }
}

// Sizes whose raw image or JPEG estimate would not fit an int are refused before anything is
// allocated or any codec is asked.
TEST_F(FastJpegBuiltin, EncodeRefusesImagesWhoseSizesDoNotFitAnInt) {
    // Only 16 bytes stand behind the huge dimensions, so a call that went on to read the picture
    // would run off the array. The size 16 is non-zero and passes the earlier argument check,
    // leaving the size calculation to refuse.
    const unsigned char pixels[16] = {};
    struct Case {
        int width, height, quality;
        bool bgra;
    };
    // 46341 * 46341 is 2147488281, just above the int maximum of 2147483647. For 30000x20000 at
    // quality 85 the estimate is 600000000 * 8.84 / 8 = 663000000 bytes, which fits, so only the
    // raw size of 4 bytes a pixel can refuse it. -640 * -480 gives 307200, so checking the sign of
    // the product alone would let it through.
    const Case cases[] = {
        {65536, 65536, 85, false},   // 2^32 pixels: the 32-bit product is 0
        {46341, 46341, 100, false},  // the product just passes 2^31
        {40000, 40000, 85, false},   // NV21 raw size 2.4e9
        {30000, 20000, 85, true},    // BGRA raw size 2.4e9, although the estimate would fit
        {-640, -480, 85, false},     // a positive product of two negative sides
        {-640, 480, 85, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        AndroidLogCapture capture;
        int outSize = 0;
        void* jpeg = c.bgra ? fastJpegEncodeBGRA(&outSize, pixels, 16, c.width, c.height, c.quality)
                            : fastJpegEncodeNV21(&outSize, pixels, 16, c.width, c.height, c.quality);
        EXPECT_EQ(nullptr, jpeg);
        const std::string name = c.bgra ? "fastJpegEncodeBGRA" : "fastJpegEncodeNV21";
        // All rows end in the same message. It prints the sides as they were passed, minus signs
        // included, and the quality after them.
        EXPECT_EQ(formatLogLines({debug(name + ": Calling fastJpegEncode"), debug("fastJpegEncode: Entering..."),
                                  error("fastJpegEncode: Check failed: (je.outBufSize <= 0). Image dims: " +
                                        std::to_string(c.width) + "x" + std::to_string(c.height) +
                                        " Q=" + std::to_string(c.quality))}),
                  interfaceLines(capture));
    }
}

// Without plug-ins no encoder accepts BGRA, so the job passes the board, libjpeg and Arcsoft in
// turn and ends at the missing encoder. The fixture and the log together cover the clean-up and
// the report.
TEST_F(FastJpegBuiltin, EncodeBGRAWithoutAnyCodecFreesItsBufferAndSaysSo) {
    const Bytes pixels(64 * 32 * 4, 0x80);
    AndroidLogCapture capture;
    int outSize = 0;
    EXPECT_EQ(nullptr, fastJpegEncodeBGRA(&outSize, pixels.data(), static_cast<int>(pixels.size()), 64, 32, 90));
    // All tags are compared here, not just the interface's, because the reason for libjpeg's
    // refusal is logged under its own tag. Format 7 is the number that BGRA has at the codec
    // interface.
    EXPECT_EQ(formatLogLines({debug("fastJpegEncodeBGRA: Calling fastJpegEncode"),
                              debug("fastJpegEncode: Entering..."),
                              warn("System library libkivjpegboard.so was not found!"),
                              debug("Could not load HW codec. Trying libjpeg."),
                              {6, "KivJpegLibjpeg", "Unsupported format in libjpeg encoder: 7"},
                              debug("Could not load any codec. Trying Skia."),
                              warn("System library libkivjpegarcsoft.so was not found!"),
                              error("fastJpegEncode: Check failed: (!encoder)")}),
              formatLogLines(capture.entries()));
}

TEST_F(FastJpegBuiltin, EncodeFailureOfTheCodecReturnsNull) {
    // Odd width: the libjpeg encoder refuses the job when it runs.
    const Bytes frame(63 * 32 * 3 / 2, 0x80);
    AndroidLogCapture capture;
    EXPECT_EQ(nullptr, fastJpegEncodeNV21(nullptr, frame.data(), static_cast<int>(frame.size()), 63, 32, 90));
    // The "Calling startEncodeSync" line shows that the encoder was chosen and the failure came
    // from running it. Lines that the encoder logs itself are left out by the tag filter.
    EXPECT_EQ(formatLogLines({debug("fastJpegEncodeNV21: Calling fastJpegEncode"), debug("fastJpegEncode: Entering..."),
                              warn("System library libkivjpegboard.so was not found!"),
                              debug("Could not load HW codec. Trying libjpeg."),
                              debug("fastJpegEncode: Calling startEncodeSync"),
                              error("fastJpegEncode: Check failed: (error != ERR_NONE)")}),
              interfaceLines(capture));
}

// This overload takes a fourcc and goes to Quram alone. Comparing the log of every tag shows that
// no plug-in or libjpeg encoder is tried in its place.
TEST_F(FastJpegBuiltin, QuramEncodeWithoutQuramFunctionsReturnsNull) {
    const Bytes pixels(16 * 16 * 4, 0x80);
    struct Case {
        const char* name;
        unsigned fourcc;
        std::vector<LogEntry> expected;
    };
    // A format that Quram does not take is turned down without a line. For the other three the
    // attempt is logged first and the call then ends in null, because the process has no Quram
    // function.
    const Case cases[] = {
        {"NV21 is no Quram format", PX_FORMAT_NV21, {}},
        {"GREY is no Quram format", PX_FORMAT_GREY, {}},
        {"RGBA", PX_FORMAT_RGBA, {debug("Trying to encode with Quram library: RGBA")}},
        {"BGRA", PX_FORMAT_BGRA, {debug("Trying to encode with Quram library: BGRA")}},
        {"YUVP", PX_FORMAT_YUVP, {debug("Trying to encode with Quram library: YUVP")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AndroidLogCapture capture;
        int outSize = 5;
        EXPECT_EQ(nullptr, fastJpegEncode(pixels.data(), 16, 16, c.fourcc, &outSize, 90));
        EXPECT_EQ(formatLogLines(c.expected), formatLogLines(capture.entries()));
    }
}

// One argument is missing in each call. Unlike the BGRA and NV21 encode calls, which log an error
// for bad arguments, this one must stay silent.
TEST_F(FastJpegBuiltin, QuramEncodeRefusesMissingArgumentsSilently) {
    const Bytes pixels(16 * 16 * 4, 0x80);
    int outSize = 0;
    AndroidLogCapture capture;
    EXPECT_EQ(nullptr, fastJpegEncode(nullptr, 16, 16, PX_FORMAT_RGBA, &outSize, 90));
    EXPECT_EQ(nullptr, fastJpegEncode(pixels.data(), 0, 16, PX_FORMAT_RGBA, &outSize, 90));
    EXPECT_EQ(nullptr, fastJpegEncode(pixels.data(), 16, 0, PX_FORMAT_RGBA, &outSize, 90));
    EXPECT_EQ(nullptr, fastJpegEncode(pixels.data(), 16, 16, 0, &outSize, 90));
    EXPECT_EQ(nullptr, fastJpegEncode(pixels.data(), 16, 16, PX_FORMAT_RGBA, nullptr, 90));
    // One capture spans all five calls, so an empty text proves the silence of each of them.
    EXPECT_EQ("", formatLogLines(capture.entries()));
}

// Every codec-path format decoded from TurboJPEG's 4:2:0 stream, checked sample by sample against
// TurboJPEG's own raw decode (both run libjpeg's accurate integer transform).
TEST_F(FastJpegBuiltin, DecodeThroughLibjpegMatchesTurboJpeg) {
    const int width = 320, height = 240;
    const Bytes jpeg = turboJpeg(width, height, TJSAMP_420);
    Planes oracle;
    ASSERT_TRUE(turboDecodePlanes(jpeg.data(), jpeg.size(), oracle));
    struct Case {
        const char* name;
        unsigned fourcc;
        int bytes;
    };
    // The last number is the least size of the output: 12 bits a pixel give 115200 bytes for
    // 320x240, 16 bits a pixel give 153600.
    const Case cases[] = {{"NV21", PX_FORMAT_NV21, width * height * 3 / 2},
                          {"NV12", PX_FORMAT_NV12, width * height * 3 / 2},
                          {"YUYV", PX_FORMAT_YUYV, width * height * 2},
                          {"YVYU", PX_FORMAT_YVYU, width * height * 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        AndroidLogCapture capture;
        auto* out = static_cast<unsigned char*>(
            fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, c.fourcc));
        ASSERT_NE(nullptr, out) << capture.dump();
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        // The allocator may round a request up, so the usable size can only be checked as a lower
        // bound.
        EXPECT_GE(malloc_usable_size(out), static_cast<std::size_t>(c.bytes));
        // Differences are counted and checked once, so a broken layout gives one failure per
        // format and not one for each of 76800 pixels.
        int mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Each chroma sample serves a 2x2 block unchanged: pixel (5, 3) uses chroma row 1,
                // column 2. The packed formats therefore repeat one chroma line on two picture
                // lines, and a decoder that smoothed chroma would not match.
                const std::size_t chroma = static_cast<std::size_t>(y / 2) * oracle.chromaWidth + x / 2;
                const unsigned char luma = oracle.lumaAt(x, y);
                const unsigned char cb = oracle.cb[chroma], cr = oracle.cr[chroma];
                if (c.fourcc == PX_FORMAT_NV21 || c.fourcc == PX_FORMAT_NV12) {
                    // The chroma plane follows width * height luma bytes and has half as many
                    // lines of the same length. For pixel (5, 3) the pair starts at 76800 + 1 *
                    // 320 + 2 * 2 = 77124.
                    const unsigned char* pair = out + width * height + (y / 2) * width + (x / 2) * 2;
                    const bool crFirst = c.fourcc == PX_FORMAT_NV21;
                    mismatches += out[y * width + x] != luma;
                    // NV21 stores Cr before Cb and NV12 the reverse. A wrong pair is counted once
                    // for each of the four pixels that share it.
                    mismatches += pair[0] != (crFirst ? cr : cb) || pair[1] != (crFirst ? cb : cr);
                } else {
                    // Two pixels share four bytes: luma, chroma, luma, chroma. Clearing the low
                    // bit of x finds the start of the pair: for (5, 3) that is (960 + 4) * 2 =
                    // 1928, with its luma at 1930 and the chroma at 1929 and 1931.
                    const unsigned char* pixelPair = out + (y * width + (x & ~1)) * 2;
                    const bool cbFirst = c.fourcc == PX_FORMAT_YUYV;
                    mismatches += pixelPair[(x & 1) * 2] != luma;
                    mismatches += pixelPair[1] != (cbFirst ? cb : cr) || pixelPair[3] != (cbFirst ? cr : cb);
                }
            }
        EXPECT_EQ(0, mismatches);
        std::free(out);
    }
}

// The expected log gives the order: Arcsoft, then the board, then libjpeg. There is no "Trying to
// decode with Quram library" line, which is how the test shows that Quram was left out.
TEST_F(FastJpegBuiltin, DecodeNV21AsksArcsoftThenTheUsualOrderAndNeverQuram) {
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    int w = 0, h = 0;
    AndroidLogCapture capture;
    void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_NV21);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(formatLogLines({warn("Jpeg engine could not load any codec. Fallback to Arcsoft codec."),
                              error("System library libkivjpegarcsoft.so was not found!"),
                              error("System library libkivjpegboard.so was not found!"),
                              warn("Jpeg engine could not load any codec. Fallback to libjpeg.")}),
              interfaceLines(capture));
    std::free(out);
}

// Real photographs: 4:2:0 chroma is taken as it is, 4:2:2 chroma as the floor of the mean of
// each line pair.
TEST_F(FastJpegBuiltin, DecodeRealPhotographsToNV21) {
    for (const char* photo : {"nature/GreenMeadow.jpg", "nature/Dune.jpg"}) {
        SCOPED_TRACE(photo);
        const Bytes jpeg = readFile(kivtest::debianPhoto(photo));
        // Stops here if the photograph could not be read, before an empty buffer reaches the
        // decoders.
        ASSERT_FALSE(jpeg.empty());
        Planes oracle;
        ASSERT_TRUE(turboDecodePlanes(jpeg.data(), jpeg.size(), oracle));
        int w = 0, h = 0;
        AndroidLogCapture capture;
        auto* out = static_cast<unsigned char*>(
            fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_NV21));
        ASSERT_NE(nullptr, out);
        // The dimensions are asserted first because the comparisons below use them to index both
        // the output and the reference planes.
        ASSERT_EQ(oracle.width, w);
        ASSERT_EQ(oracle.height, h);
        // Luma has to match exactly, as one run of bytes with no padding between lines.
        EXPECT_EQ(0, std::memcmp(out, oracle.y.data(), oracle.y.size()));
        const bool fourTwoTwo = oracle.subsampling == TJSAMP_422;
        int mismatches = 0;
        // Halving rounds down, so the chroma of an odd last line or column is not compared.
        for (int row = 0; row < h / 2; ++row)
            for (int col = 0; col < w / 2; ++col) {
                auto sample = [&](const Bytes& plane) {
                    if (!fourTwoTwo)
                        return static_cast<int>(plane[static_cast<std::size_t>(row) * oracle.chromaWidth + col]);
                    const int a = plane[static_cast<std::size_t>(2 * row) * oracle.chromaWidth + col];
                    const int b = plane[static_cast<std::size_t>(2 * row + 1) * oracle.chromaWidth + col];
                    return (a + b) >> 1;
                };
                const unsigned char* pair = out + static_cast<std::size_t>(w) * h + static_cast<std::size_t>(row) * w +
                                            col * 2;
                // In NV21 the Cr byte comes first.
                mismatches += pair[0] != sample(oracle.cr) || pair[1] != sample(oracle.cb);
            }
        EXPECT_EQ(0, mismatches);
        std::free(out);
    }
}

// RGBA differs from the other rows in its log only: Quram is tried for it, and when that fails no
// codec is asked. BGRA is not in the table because it does go on to the codecs.
TEST_F(FastJpegBuiltin, DecodeFormatsWithoutACodecPathGiveNull) {
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    struct Case {
        const char* name;
        unsigned fourcc;
        std::vector<LogEntry> expected;
    };
    const Case cases[] = {
        {"GREY", PX_FORMAT_GREY, {}},
        {"YV12", PX_FORMAT_YV12, {}},
        {"unknown", 0x12345678u, {}},
        {"RGBA", PX_FORMAT_RGBA, {debug("Trying to decode with Quram library: RGBA")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        AndroidLogCapture capture;
        EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, c.fourcc));
        EXPECT_EQ(formatLogLines(c.expected), formatLogLines(capture.entries()));
    }
}

// Each call lacks one thing: data, a positive length, a place for a dimension or a format. The
// NV21 function is not tested here with null dimension pointers, since it accepts them.
TEST_F(FastJpegBuiltin, DecodeRefusesMissingArgumentsSilently) {
    const Bytes jpeg = turboJpeg(16, 16, TJSAMP_420);
    const int size = static_cast<int>(jpeg.size());
    int w = 0, h = 0;
    AndroidLogCapture capture;
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), 0, &w, &h, PX_FORMAT_NV21));
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), -size, &w, &h, PX_FORMAT_NV21));
    EXPECT_EQ(nullptr, fastJpegDecode(nullptr, size, &w, &h, PX_FORMAT_NV21));
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), size, nullptr, &h, PX_FORMAT_NV21));
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), size, &w, nullptr, PX_FORMAT_NV21));
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), size, &w, &h, 0));
    EXPECT_EQ(nullptr, fastJpegDecodeNV21(nullptr, size, &w, &h));
    EXPECT_EQ(nullptr, fastJpegDecodeNV21(jpeg.data(), 0, &w, &h));
    EXPECT_EQ(nullptr, fastJpegDecodeNV21(jpeg.data(), -size, &w, &h));
    EXPECT_EQ("", formatLogLines(capture.entries()));
    // Refused calls must not write the dimensions. Both were zero at the start and have to be zero
    // after all nine calls.
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
}

// The header walk stays inside the given bytes: data that ends before a whole frame header is a
// failed probe, and nothing past `size` is read (the buffers are exactly that long).
TEST_F(FastJpegBuiltin, DecodeOfDataEndingBeforeTheFrameHeaderFailsInsideTheData) {
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    const std::size_t sof = frameHeaderOffset(jpeg);
    // Rules out the "not found" result, which would otherwise turn the offsets below into
    // meaningless lengths.
    ASSERT_GT(sof, 0u);
    // The cuts fall at awkward places: after the first byte, after the start marker, just before
    // the frame header, between 0xFF and 0xC0, before the height (2 marker, 2 length and 1
    // precision byte make 5), and in the middle of the width (2 height bytes and 1 width byte more
    // make 8).
    const std::size_t lengths[] = {1, 2, sof, sof + 1, sof + 5, sof + 8};
    for (std::size_t length : lengths) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        const ExactBuffer cut(jpeg.data(), length);
        int w = 0, h = 0;
        AndroidLogCapture capture;
        EXPECT_EQ(nullptr, fastJpegDecode(cut.data(), cut.size(), &w, &h, PX_FORMAT_NV21));
        EXPECT_EQ(nullptr, fastJpegDecodeNV21(cut.data(), cut.size(), &w, &h));
        // Both calls are covered by this capture. An empty log means that the probe itself failed,
        // not a codec that was given the cut data.
        EXPECT_EQ("", formatLogLines(capture.entries())) << "a codec was asked although the probe failed";
    }
    const Bytes noMarkers(100, 0x11);
    // Holds no 0xFF byte at all, so a search for a marker has to stop at the end of the data.
    const ExactBuffer plain(noMarkers.data(), noMarkers.size());
    int w = 0, h = 0;
    EXPECT_EQ(nullptr, fastJpegDecode(plain.data(), plain.size(), &w, &h, PX_FORMAT_NV21));
    // An APP segment whose length runs past the data.
    const Bytes app = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10};
    // The segment claims 0x4000 = 16384 bytes while the array holds 15. The bytes after its length
    // look like a frame header for a 16x16 picture, but they belong to the segment, so a search
    // that ignored the length would wrongly succeed.
    const ExactBuffer appCut(app.data(), app.size());
    EXPECT_EQ(nullptr, fastJpegDecode(appCut.data(), appCut.size(), &w, &h, PX_FORMAT_NV21));
}

TEST_F(FastJpegBuiltin, DecodeRefusesHeadersWhoseImageDoesNotFitAnInt) {
    struct Case {
        unsigned fourcc;
        int width, height;
    };
    // 65535 is the largest side that the header's 16-bit fields can hold. For YUYV, 40000 * 30000
    // = 1200000000 pixels still fit an int, and only the two bytes a pixel take the size to
    // 2400000000.
    const Case cases[] = {{PX_FORMAT_NV21, 65535, 65535},
                          {PX_FORMAT_NV12, 40000, 40000},
                          {PX_FORMAT_YUYV, 40000, 30000},
                          {PX_FORMAT_YVYU, 65535, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Bytes header = kivtest::frameHeaderClaiming(c.width, c.height);
        int w = 0, h = 0;
        AndroidLogCapture capture;
        EXPECT_EQ(nullptr, fastJpegDecode(header.data(), static_cast<int>(header.size()), &w, &h, c.fourcc));
        // The NV21 function has a fixed output format, so it is checked only with the row whose
        // size was worked out for that format.
        if (c.fourcc == PX_FORMAT_NV21) {
            EXPECT_EQ(nullptr, fastJpegDecodeNV21(header.data(), static_cast<int>(header.size()), &w, &h));
        }
        EXPECT_EQ("", formatLogLines(capture.entries())) << "a codec was asked for an image that does not fit";
    }
}

TEST_F(FastJpegBuiltin, DecodeFailureOfTheCodecReturnsNull) {
    // 4:4:4 data is neither 4:2:0 nor 4:2:2: the libjpeg decoder refuses it when it runs.
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_444);
    int w = 0, h = 0;
    AndroidLogCapture capture;
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_NV21));
    // Only the decoder's own error is looked for. It shows that the decoder was chosen and ran,
    // and the order of selection is left to other tests.
    EXPECT_TRUE(capture.contains(6, "KivJpegLibjpeg", "Could not decode JPEG data!")) << capture.dump();
}

TEST_F(FastJpegBuiltin, DecodeNV21WithoutTheArcsoftPluginReturnsNull) {
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    int w = 0, h = 0;
    AndroidLogCapture capture;
    EXPECT_EQ(nullptr, fastJpegDecodeNV21(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h));
    // The log ends after Arcsoft, with no board or libjpeg line: this function does not fall back,
    // although the built-in decoder could handle this 4:2:0 stream.
    EXPECT_EQ(formatLogLines({warn("Jpeg engine could not load any codec. Fallback to Arcsoft codec."),
                              error("System library libkivjpegarcsoft.so was not found!")}),
              formatLogLines(capture.entries()));
}

}  // namespace
