// The one-call functions with the controlled plug-ins on the loader's path and no Quram function
// in the process.
#include <gtest/gtest.h>
#include <malloc.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PXImage.h"
#include "android_log_capture.h"
#include "fastjpeg.h"
#include "plugin_fixture.h"
#include "synthetic.h"

using namespace kivtest;

namespace {

using FastJpegPlugins = PluginFixture;

// Passes quality 0 and expects the plug-in to be asked for 85, so 0 stands for the default
// quality. The expected log is the whole capture, not just the interface's lines, so a message
// from another tag would fail the test too.
TEST_F(FastJpegPlugins, EncodeNV21AllocatesTheQualityEstimateOnceAndReturnsIt) {
    encoderOf(KIVDOUBLE_BOARD)->refuse = 0;
    encoderOf(KIVDOUBLE_BOARD)->streamSize = 5000;
    const Bytes frame(640 * 480 * 3 / 2, 0x80);
    AndroidLogCapture capture;
    int outSize = 0;
    void* jpeg = fastJpegEncodeNV21(&outSize, frame.data(), 1234, 640, 480, 0);
    ASSERT_NE(nullptr, jpeg);
    const kivdouble_control* board = encoderOf(KIVDOUBLE_BOARD);
    EXPECT_EQ(339456, board->seenOutBufSize);
    EXPECT_EQ(85, board->seenQuality);
    EXPECT_EQ(2, board->seenFormat);
    EXPECT_EQ(1234, board->seenInBufSize) << "the input size is passed on as given";
    EXPECT_EQ(5000, outSize);
    // The stream is 5000 bytes, yet the block must still hold the 339456 bytes the plug-in was
    // offered. A result copied or shrunk to the stream's length would fail here.
    EXPECT_GE(malloc_usable_size(jpeg), 339456u);
    EXPECT_TRUE(isStreamOf(jpeg, outSize, KIVDOUBLE_BOARD));
    EXPECT_EQ(formatLogLines({debug("fastJpegEncodeNV21: Calling fastJpegEncode"), debug("fastJpegEncode: Entering..."),
                              debug("fastJpegEncode: Calling startEncodeSync")}),
              formatLogLines(capture.entries()));
    // The caller owns the result and releases it with free(), so the functions under test must
    // hand back malloc memory.
    std::free(jpeg);
}

// Accepts in ArcSoft alone and leaves the board refusing, as the fixture sets it up. The log shows
// the order of the attempts: board, libjpeg, Skia, and then the encode starts without a line that
// names ArcSoft.
TEST_F(FastJpegPlugins, EncodeBGRAGoesOnToArcsoftWhenTheBuiltinsRefuse) {
    encoderOf(KIVDOUBLE_ARCSOFT)->refuse = 0;
    const Bytes pixels(64 * 32 * 4, 0x80);
    AndroidLogCapture capture;
    int outSize = 0;
    void* jpeg = fastJpegEncodeBGRA(&outSize, pixels.data(), static_cast<int>(pixels.size()), 64, 32, 90);
    ASSERT_NE(nullptr, jpeg);
    EXPECT_EQ(64, outSize);
    EXPECT_TRUE(isStreamOf(jpeg, outSize, KIVDOUBLE_ARCSOFT));
    EXPECT_EQ(7, encoderOf(KIVDOUBLE_ARCSOFT)->seenFormat);
    // Compares the interface's own lines, since other tags may log while the earlier codecs are
    // tried.
    EXPECT_EQ(formatLogLines(
                  {debug("fastJpegEncodeBGRA: Calling fastJpegEncode"), debug("fastJpegEncode: Entering..."),
                   warn("Unable to load codec from libkivjpegboard.so. The input image might be incompatible."),
                   debug("Could not load HW codec. Trying libjpeg."), debug("Could not load any codec. Trying Skia."),
                   debug("fastJpegEncode: Calling startEncodeSync")}),
              interfaceLines(capture));
    std::free(jpeg);
}

// A plug-in that has accepted the job and then reports an error ends the call: the result is null
// and the log shows no attempt with another codec.
TEST_F(FastJpegPlugins, EncodeStatusOfThePluginDecides) {
    kivdouble_control* board = encoderOf(KIVDOUBLE_BOARD);
    board->refuse = 0;
    board->status = 6;
    const Bytes frame(64 * 32 * 3 / 2, 0x80);
    AndroidLogCapture capture;
    int outSize = 99;
    EXPECT_EQ(nullptr, fastJpegEncodeNV21(&outSize, frame.data(), static_cast<int>(frame.size()), 64, 32, 90));
    // 99 is a marker value. The size is left as it was on failure, so a caller must test the
    // pointer and not the size.
    EXPECT_EQ(99, outSize);
    EXPECT_EQ(1, board->runs);
    // One run and one deletion: the codec object is given back on the error path as well.
    EXPECT_EQ(1, board->deleted);
    EXPECT_EQ(formatLogLines({debug("fastJpegEncodeNV21: Calling fastJpegEncode"), debug("fastJpegEncode: Entering..."),
                              debug("fastJpegEncode: Calling startEncodeSync"),
                              error("fastJpegEncode: Check failed: (error != ERR_NONE)")}),
              formatLogLines(capture.entries()));
}

// ArcSoft still refuses here, which gives the two warnings, and the board then takes the job
// without a line of its own.
TEST_F(FastJpegPlugins, DecodeTriesArcsoftFirstThenTheUsualOrder) {
    decoderOf(KIVDOUBLE_BOARD)->refuse = 0;
    decoderOf(KIVDOUBLE_BOARD)->reportWidth = 32;
    decoderOf(KIVDOUBLE_BOARD)->reportHeight = 24;
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    int w = 0, h = 0;
    AndroidLogCapture capture;
    void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_YUYV);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(formatLogLines(
                  {warn("Jpeg engine could not load any codec. Fallback to Arcsoft codec."),
                   warn("Unable to load codec from libkivjpegarcsoft.so. The input image might be incompatible.")}),
              formatLogLines(capture.entries()));
    // The buffer is sized from the stream's 64x48 before the plug-in reports anything: 64 * 48 * 2
    // = 6144 bytes. The reported 32x24 then covers 1536 of them, and that is the part checked for
    // the pattern.
    EXPECT_EQ(64 * 48 * 2, decoderOf(KIVDOUBLE_BOARD)->seenOutBufSize);
    // The decoder's corrected dimensions are what the caller gets.
    EXPECT_EQ(32, w);
    EXPECT_EQ(24, h);
    EXPECT_TRUE(hasPattern(out, 32 * 24 * 2, KIVDOUBLE_BOARD));
    std::free(out);
}

// Accepts the job in one plug-in at a time and lets it fail with status 3. The call must return
// null and leave the width at 0.
TEST_F(FastJpegPlugins, DecodeStatusOfThePluginDecides) {
    for (int plugin : {KIVDOUBLE_ARCSOFT, KIVDOUBLE_BOARD}) {
        SCOPED_TRACE(plugin == KIVDOUBLE_BOARD ? "board" : "arcsoft");
        // The second pass needs a fresh state. If ArcSoft still accepted from the first pass, it
        // would be asked before the board, fail there, and leave the board's run count at 0.
        start();
        kivdouble_control* decoder = decoderOf(plugin);
        decoder->refuse = 0;
        decoder->status = 3;
        const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
        int w = 0, h = 0;
        AndroidLogCapture capture;
        EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_NV21));
        EXPECT_EQ(1, decoder->runs);
        EXPECT_EQ(1, decoder->deleted);
        EXPECT_EQ(0, w);
        finish();
    }
}

// The NV21 call has ArcSoft as its single codec, so with ArcSoft refusing it returns null even
// though the board would accept.
TEST_F(FastJpegPlugins, DecodeNV21UsesArcsoftOnly) {
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    {
        decoderOf(KIVDOUBLE_BOARD)->refuse = 0;  // never asked
        AndroidLogCapture capture;
        EXPECT_EQ(nullptr, fastJpegDecodeNV21(jpeg.data(), static_cast<int>(jpeg.size()), nullptr, nullptr));
        EXPECT_EQ(formatLogLines(
                      {warn("Jpeg engine could not load any codec. Fallback to Arcsoft codec."),
                       warn("Unable to load codec from libkivjpegarcsoft.so. The input image might be incompatible.")}),
                  formatLogLines(capture.entries()));
        // Zero entry calls show that the board was not even asked, which a null result alone would
        // not prove.
        EXPECT_EQ(0, decoderOf(KIVDOUBLE_BOARD)->entryCalls);
    }
    // The state is not restarted in between, so the refusal just seen must not be remembered
    // against ArcSoft.
    decoderOf(KIVDOUBLE_ARCSOFT)->refuse = 0;
    int w = 0, h = 0;
    void* out = fastJpegDecodeNV21(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);
    EXPECT_EQ(2, decoderOf(KIVDOUBLE_ARCSOFT)->seenFormat);
    EXPECT_EQ(64 * 48 * 3 / 2, decoderOf(KIVDOUBLE_ARCSOFT)->seenOutBufSize);
    EXPECT_TRUE(hasPattern(out, 64 * 48 * 3 / 2, KIVDOUBLE_ARCSOFT));
    std::free(out);

    // Both size pointers may be null on a successful decode too, not just on the failing one
    // above.
    void* unnamed = fastJpegDecodeNV21(jpeg.data(), static_cast<int>(jpeg.size()), nullptr, nullptr);
    EXPECT_NE(nullptr, unnamed);
    std::free(unnamed);

    // An accepted job that fails gives null here as well, so there is nothing to free.
    decoderOf(KIVDOUBLE_ARCSOFT)->status = 6;
    EXPECT_EQ(nullptr, fastJpegDecodeNV21(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h));
}

// A plug-in may read the whole job, output buffer included, to decide whether it takes it: each
// plug-in asked must be handed the buffer the caller finally gets, at its full size.
struct HandedBufferCase {
    const char* name;
    bool nv21Call;  // fastJpegDecodeNV21 rather than fastJpegDecode
    unsigned fourcc;
    int taker;  // the plug-in that accepts, or -1 when every plug-in refuses
    // Plug-ins that must have been called. The test looks at each of them but does not check their
    // order, nor that others were left alone.
    std::vector<int> asked;
    // Full size in bytes of the final output: 64 * 48 * 3 / 2 = 4608 for NV21 and NV12, 6144 for
    // YUYV.
    int outBufSize;
    // Also true when both plug-ins refuse and libjpeg does the work, so it does not follow from
    // the taker.
    bool decoded;
};

// Runs each case from a fresh fixture state and reads back what every plug-in asked was shown:
// that there was a buffer, its size, and its address.
TEST_F(FastJpegPlugins, EveryPluginAskedIsHandedTheOutputBuffer) {
    const int nv21Bytes = 64 * 48 * 3 / 2;
    const std::vector<HandedBufferCase> cases = {
        {"ArcSoft takes NV21", false, PX_FORMAT_NV21, KIVDOUBLE_ARCSOFT, {KIVDOUBLE_ARCSOFT}, nv21Bytes, true},
        {"board takes YUYV after ArcSoft",
         false,
         PX_FORMAT_YUYV,
         KIVDOUBLE_BOARD,
         {KIVDOUBLE_ARCSOFT, KIVDOUBLE_BOARD},
         64 * 48 * 2,
         true},
        {"both refuse, libjpeg takes NV12",
         false,
         PX_FORMAT_NV12,
         -1,
         {KIVDOUBLE_ARCSOFT, KIVDOUBLE_BOARD},
         nv21Bytes,
         true},
        {"NV21 call, ArcSoft takes it", true, PX_FORMAT_NV21, KIVDOUBLE_ARCSOFT, {KIVDOUBLE_ARCSOFT}, nv21Bytes, true},
        {"NV21 call, ArcSoft refuses", true, PX_FORMAT_NV21, -1, {KIVDOUBLE_ARCSOFT}, nv21Bytes, false},
    };
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    for (const HandedBufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // With -1 no plug-in is switched on, and the fixture's refusing state stands.
        if (c.taker >= 0) decoderOf(c.taker)->refuse = 0;
        int w = 0, h = 0;
        void* out = c.nv21Call ? fastJpegDecodeNV21(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h)
                               : fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, c.fourcc);
        EXPECT_EQ(c.decoded, out != nullptr);
        for (int plugin : c.asked) {
            const kivdouble_control* seen = decoderOf(plugin);
            SCOPED_TRACE(plugin == KIVDOUBLE_BOARD ? "board" : "arcsoft");
            // At least one call, because a plug-in may be entered more than once for a single job.
            EXPECT_GE(seen->entryCalls, 1);
            EXPECT_EQ(1, seen->seenOutBuf) << "the plug-in was asked without an output buffer";
            EXPECT_EQ(c.outBufSize, seen->seenOutBufSize);
            // After a failed decode there is no returned address to compare, so just the presence
            // and size of the buffer are checked.
            if (out) {
                EXPECT_EQ(out, seen->seenOutBufAddress) << "the output is the buffer the plug-in was shown";
            }
        }
        if (out) {
            EXPECT_GE(malloc_usable_size(out), static_cast<std::size_t>(c.outBufSize));
            // The pattern is what a plug-in double writes. When libjpeg decodes, the pixels are
            // real and are not compared here.
            if (c.taker >= 0) {
                EXPECT_TRUE(hasPattern(out, static_cast<std::size_t>(c.outBufSize), c.taker));
            }
        }
        // Freeing null does nothing, which covers the case where ArcSoft refuses the NV21 call.
        std::free(out);
        finish();
    }
}

// BGRA is first announced as a Quram decode. With no Quram function in the process the call goes
// on to ArcSoft, which gets a buffer of 64 * 48 * 4 = 12288 bytes.
TEST_F(FastJpegPlugins, QuramFormatsWithoutQuramFunctionsGoTheCodecPath) {
    decoderOf(KIVDOUBLE_ARCSOFT)->refuse = 0;
    const Bytes jpeg = turboJpeg(64, 48, TJSAMP_420);
    int w = 0, h = 0;
    AndroidLogCapture capture;
    void* out = fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_BGRA);
    ASSERT_NE(nullptr, out) << capture.dump();
    EXPECT_EQ(7, decoderOf(KIVDOUBLE_ARCSOFT)->seenFormat);
    EXPECT_EQ(64 * 48 * 4, decoderOf(KIVDOUBLE_ARCSOFT)->seenOutBufSize);
    EXPECT_TRUE(hasPattern(out, 64 * 48 * 4, KIVDOUBLE_ARCSOFT));
    // There is no "Unable to load" line because ArcSoft accepts. The fallback warning comes before
    // ArcSoft is asked, so it appears on success too.
    EXPECT_EQ(formatLogLines({debug("Trying to decode with Quram library: BGRA"),
                              warn("Jpeg engine could not load any codec. Fallback to Arcsoft codec.")}),
              formatLogLines(capture.entries()));
    std::free(out);
    // RGBA has no codec path at all.
    EXPECT_EQ(nullptr, fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, PX_FORMAT_RGBA));
}

}  // namespace
