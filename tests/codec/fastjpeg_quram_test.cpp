// The one-call functions with the Quram functions loaded into the process and the controlled
// plug-ins on the loader's path for the codec path behind them.
#include <gtest/gtest.h>
#include <malloc.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quram_fixture.h"
#include "pixels.h"

using namespace kivtest;

namespace {

using FastJpegQuram = QuramFixture;

// Drives fastJpegEncode and fastJpegDecode against a Quram double whose control block sets its
// results and records its arguments. A test may adjust that block, makes the call, then compares
// the recorded arguments or call counts, the returned buffer and, in several tests, the exact log
// lines. The fixture resets the block and leaves the plug-ins refusing, so a test that needs the
// codec path must first clear a refuse flag, directly or through expectCodecPathDecode. Returned
// buffers belong to the test, which gives them back with free.
TEST_F(FastJpegQuram, QuramEncodeHandsOverQuramsBuffer) {
    const Bytes pixels(64 * 32 * 4, 0x80);
    struct Case {
        unsigned fourcc;
        int code;
        int quality, qualityUsed;
    };
    // Qualities 1 and 100 reach Quram unchanged, while 0 and 101, just outside that range, are
    // replaced by 85. The second value is the format code Quram must receive: 7 for RGBA, 8 for
    // BGRA, 2 for YUVP.
    const Case cases[] = {{PX_FORMAT_RGBA, 7, 90, 90},
                          {PX_FORMAT_BGRA, 8, 0, 85},
                          {PX_FORMAT_YUVP, 2, 101, 85},
                          {PX_FORMAT_RGBA, 7, 1, 1},
                          {PX_FORMAT_RGBA, 7, 100, 100}};
    for (const Case& c : cases) {
        const std::string name = kivtest::fourccName(c.fourcc);
        SCOPED_TRACE(name + " quality " + std::to_string(c.quality));
        AndroidLogCapture capture;
        int outSize = 0;
        void* jpeg = fastJpegEncode(pixels.data(), 64, 32, c.fourcc, &outSize, c.quality);
        ASSERT_NE(nullptr, jpeg);
        // Pointer equality shows that Quram's own allocation is handed over without a copy.
        EXPECT_EQ(quram->encodeResultBuffer, jpeg);
        EXPECT_EQ(100, outSize);
        EXPECT_EQ(pixels.data(), quram->encodePixels);
        EXPECT_EQ(64, quram->encodeWidth);
        EXPECT_EQ(32, quram->encodeHeight);
        EXPECT_EQ(c.code, quram->encodeCode);
        EXPECT_EQ(c.qualityUsed, quram->encodeQuality);
        char pointer[32];
        std::snprintf(pointer, sizeof pointer, "%p", jpeg);
        EXPECT_EQ(formatLogLines(
                      {debug("Trying to encode with Quram library: " + name),
                       debug("Encoding successful with Quram jpeg: 64x32 " + name + " --> 100 bytes at " + pointer)}),
                  formatLogLines(capture.entries()));
        std::free(jpeg);
    }
    EXPECT_EQ(0, encoderOf(KIVDOUBLE_BOARD)->entryCalls) << "the Quram encode asks no codec plug-in";
}

TEST_F(FastJpegQuram, QuramEncodeFailureIsLoggedAndGivesNull) {
    quram->encodeResult = 0;
    const Bytes pixels(64 * 32 * 4, 0x80);
    AndroidLogCapture capture;
    // Starts nonzero so that the 0 expected below can only come from the call clearing the size on
    // failure.
    int outSize = 55;
    EXPECT_EQ(nullptr, fastJpegEncode(pixels.data(), 64, 32, PX_FORMAT_BGRA, &outSize, 90));
    EXPECT_EQ(0, outSize);
    EXPECT_EQ(formatLogLines({debug("Trying to encode with Quram library: BGRA"),
                              error("Encoding failed with Quram jpeg: 64x32 BGRA")}),
              formatLogLines(capture.entries()));
}

TEST_F(FastJpegQuram, QuramEncodeRefusesImagesThatDoNotFitAnInt) {
    const unsigned char pixels[16] = {};
    int outSize = 0;
    AndroidLogCapture capture;
    // 40000 x 40000 is 1,600,000,000 pixels, which still fits an int, but at four bytes each it is
    // 6,400,000,000 bytes, beyond 2,147,483,647. A check of the pixel count alone would let it
    // through.
    EXPECT_EQ(nullptr, fastJpegEncode(pixels, 40000, 40000, PX_FORMAT_RGBA, &outSize, 90));
    EXPECT_EQ(nullptr, fastJpegEncode(pixels, -64, 32, PX_FORMAT_RGBA, &outSize, 90));
    EXPECT_EQ(0, quram->encodeCalls);
    // The refusal comes before the line that announces a Quram attempt, so even that line is
    // absent.
    EXPECT_EQ("", formatLogLines(capture.entries()));
}

TEST_F(FastJpegQuram, QuramDecodeFillsABufferOfTheToolkitsSize) {
    // The stream is 64x48, yet the sizes expected below are the ones the double reports, which
    // shows that the output follows Quram's image info and not the stream's header.
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    struct Case {
        unsigned fourcc;
        int code;
        int width, height;
    };
    // The double writes the whole image it reported, so a short buffer shows under ASan.
    const Case cases[] = {{PX_FORMAT_RGBA, 7, 64, 32}, {PX_FORMAT_BGRA, 8, 33, 17}, {PX_FORMAT_YUVP, 2, 640, 33}};
    for (const Case& c : cases) {
        const std::string name = kivtest::fourccName(c.fourcc);
        SCOPED_TRACE(name);
        quram->infoWidth = c.width;
        quram->infoHeight = c.height;
        int w = 0, h = 0;
        AndroidLogCapture capture;
        void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, c.fourcc);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
        EXPECT_EQ(out, quram->decodeOut);
        EXPECT_EQ(jpeg.data(), quram->infoData);
        EXPECT_EQ(0, quram->infoZero);
        EXPECT_EQ(static_cast<int>(jpeg.size()), quram->infoSize);
        EXPECT_EQ(static_cast<int>(jpeg.size()), quram->decodeSize);
        EXPECT_EQ(c.code, quram->decodeCode);
        EXPECT_EQ(1, quram->decodeOne);
        // The allocator may round a request up, so the usable size can only be held to a minimum.
        EXPECT_GE(malloc_usable_size(out), static_cast<std::size_t>(PXImage_requiredSize(c.width, c.height, c.fourcc)));
        EXPECT_EQ(formatLogLines({debug("Trying to decode with Quram library: " + name),
                                  debug("Decoded image with Quram library: " + std::to_string(c.width) + "x" +
                                        std::to_string(c.height) + " " + name)}),
                  formatLogLines(capture.entries()));
        std::free(out);
    }
    EXPECT_EQ(0, decoderOf(KIVDOUBLE_ARCSOFT)->entryCalls) << "no codec plug-in after a Quram decode";
}

TEST_F(FastJpegQuram, QuramDecodeOfAnImageThatDoesNotFitAnIntGivesNull) {
    // ArcSoft would accept, so the null result cannot come from a refusing plug-in. Its entry
    // count staying 0 shows that an oversized image ends the call instead of falling back.
    decoderOf(KIVDOUBLE_ARCSOFT)->refuse = 0;
    quram->infoWidth = 40000;
    quram->infoHeight = 40000;
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    int w = 0, h = 0;
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_RGBA));
    EXPECT_EQ(0, quram->decodeCalls);
    EXPECT_EQ(0, decoderOf(KIVDOUBLE_ARCSOFT)->entryCalls);
}

// Quram's planar decode takes widths that are multiples of 4 only; any other goes the codec path
// as RAW_YUV420P, sized from the stream's own header.
TEST_F(FastJpegQuram, YuvpAtAWidthNotDivisibleByFourSkipsQuram) {
    // 642 leaves a remainder of 2 when divided by 4, whereas the 640 wide YUVP case above does
    // reach Quram's decode.
    quram->infoWidth = 642;
    quram->infoHeight = 480;
    decoderOf(KIVDOUBLE_ARCSOFT)->refuse = 0;
    const Bytes jpeg = turboJpeg(642, 480, TJSAMP_420);
    int w = 0, h = 0;
    AndroidLogCapture capture;
    void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_YUVP);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(0, quram->decodeCalls);
    const kivdouble_control* arcsoft = decoderOf(KIVDOUBLE_ARCSOFT);
    EXPECT_EQ(4, arcsoft->seenFormat);
    // Planar 4:2:0 takes one and a half bytes a pixel, here 462,240 bytes.
    EXPECT_EQ(642 * 480 * 3 / 2, arcsoft->seenOutBufSize);
    EXPECT_EQ(642, arcsoft->seenWidth);
    EXPECT_EQ(480, arcsoft->seenHeight);
    EXPECT_EQ(642, w);
    EXPECT_EQ(480, h);
    // No failure line belongs here, because Quram's decode was passed over and not tried.
    EXPECT_EQ(formatLogLines({debug("Trying to decode with Quram library: YUVP"),
                              warn("Jpeg engine could not load any codec. Fallback to Arcsoft codec.")}),
              formatLogLines(capture.entries()));
    std::free(out);
}

TEST_F(FastJpegQuram, DecodeNV21NeverAsksQuram) {
    decoderOf(KIVDOUBLE_ARCSOFT)->refuse = 0;
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    int w = 0, h = 0;
    void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_NV21);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(0, quram->infoCalls);
    std::free(out);
}

TEST_F(FastJpegQuram, FailedImageInfoGoesTheCodecPath) {
    quram->infoResult = 0;
    expectCodecPathDecode(false);
    EXPECT_EQ(1, quram->infoCalls);
    EXPECT_EQ(0, quram->decodeCalls);
}

TEST_F(FastJpegQuram, ImageInfoWithoutAnImageGoesTheCodecPath) {
    // Image info still reports success here; the zero width alone must send the call to the codec
    // path.
    quram->infoWidth = 0;
    expectCodecPathDecode(false);
    EXPECT_EQ(0, quram->decodeCalls);
}

TEST_F(FastJpegQuram, FailedDecodeIsLoggedAndGoesTheCodecPath) {
    quram->decodeResult = 0;
    // True adds the error line between the Quram attempt and the ArcSoft fallback. The helper also
    // checks for ArcSoft's pattern, so the output of the failed decode cannot be what comes back.
    expectCodecPathDecode(true);
    EXPECT_EQ(1, quram->decodeCalls);
}

}  // namespace
