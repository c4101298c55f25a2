// JPEG records through the library's own one-call functions while a library exporting the Quram
// codec functions (a double that reports what it was asked) is loaded with global symbols, as the
// process's own Quram codec would be.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PXImageOps.h"
#include "RWLog.h"
#include "png.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"
#include "quram_double.h"
#include "rw_log_capture.h"

using kivtest::Bytes;
using kivtest::RwLogCapture;

namespace {

// Checks how JPEG encoding and decoding of image records use the Quram functions when these can be
// found in the process. The fixture loads the double, resets it and keeps a pointer to its control
// block. A test sets the outcome there, calls a PXImage function, then reads back the arguments
// and call counts the double noted and compares them with the record. Records are held by a
// unique_ptr whose deleter is PXImage_destroy, so a buffer the record has taken over is released
// with it.
struct RecordDeleter {
    void operator()(PXImage* img) const { PXImage_destroy(img); }
};
using Record = std::unique_ptr<PXImage, RecordDeleter>;

class QuramIo : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded once and kept: after a lookup the loader keeps it for the process anyway.
        static void* const library = dlopen(KIV_QURAM_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        // A fatal failure here ends SetUp and skips the test body, so no test goes on to use a
        // null control pointer.
        ASSERT_NE(library, nullptr) << dlerror();
        // The library and its control block outlive each test, so counters and forced results must
        // be cleared before the next one.
        reinterpret_cast<kivquram_reset_fn>(dlsym(library, "kivquram_reset"))();
        quram = reinterpret_cast<kivquram_control_fn>(dlsym(library, "kivquram_control_of"))();
    }
    kivquram_control* quram = nullptr;
};

TEST_F(QuramIo, EncodeMakesAJpegRecordOwningTheStream) {
    // Qualities 0 and 101 lie just outside 1 to 100 and reach the codec as 85, while the limits 1
    // and 100 pass unchanged.
    const struct {
        uint32_t format;
        int code;
        int quality;
        int seenQuality;
    } cases[] = {
        {PX_FORMAT_RGBA, 7, 0, 85},    {PX_FORMAT_RGBA, 7, 101, 85}, {PX_FORMAT_RGBA, 7, 1, 1},
        {PX_FORMAT_BGRA, 8, 100, 100}, {PX_FORMAT_YUVP, 2, 60, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kivtest::fourccName(c.format) + " q" + std::to_string(c.quality));
        Record img(PXImage_createNew(64, 32, c.format));
        memset(img->data, 0x5A, img->size);
        // Sets the stream length the double reports, which must come back as the record's size.
        quram->encodeLength = 333;
        RwLogCapture log;
        Record jpeg(PXImage_encodeToJpeg(img.get(), c.quality));
        ASSERT_NE(jpeg, nullptr) << log.dump();
        EXPECT_EQ(log.count(), 0u) << log.dump();
        EXPECT_EQ(quram->encodeCode, c.code);
        EXPECT_EQ(quram->encodeQuality, c.seenQuality);
        EXPECT_EQ(quram->encodePixels, img->data);
        EXPECT_EQ(quram->encodeWidth, 64);
        EXPECT_EQ(quram->encodeHeight, 32);
        EXPECT_EQ(jpeg->format, PX_FORMAT_JPEG);
        EXPECT_EQ(jpeg->data, quram->encodeResultBuffer);  // taken over, not copied
        EXPECT_EQ(jpeg->wrapped, 0);
        EXPECT_EQ(jpeg->size, 333u);
        EXPECT_EQ(jpeg->chromaOffset, 0u);
        EXPECT_EQ(jpeg->width, 64);
        EXPECT_EQ(jpeg->height, 32);
        // JPEG has no size that follows from width and height, so this value can only come from
        // the recorded length.
        EXPECT_EQ(PXImage_size(jpeg.get()), 333u);
        EXPECT_EQ(jpeg->data[0], 0xFF);
        EXPECT_EQ(jpeg->data[1], 0xD8);
    }
}

TEST_F(QuramIo, EncodeFailuresLeaveNoRecord) {
    Record nv21(PXImage_createNew(64, 32, PX_FORMAT_NV21));
    {
        RwLogCapture log;
        EXPECT_EQ(PXImage_encodeToJpeg(nv21.get(), 90), nullptr);  // no Quram colour code
        EXPECT_TRUE(log.contains(RW_LOG_ERROR, "Encoding failed (64x32 NV21)")) << log.dump();
        // The format is refused before the codec is reached, so the count of 1 further down
        // belongs to the RGBA attempt alone.
        EXPECT_EQ(quram->encodeCalls, 0);
    }
    Record rgba(PXImage_createNew(64, 32, PX_FORMAT_RGBA));
    quram->encodeResult = 0;
    RwLogCapture log;
    EXPECT_EQ(PXImage_encodeToJpeg(rgba.get(), 90), nullptr);
    EXPECT_EQ(quram->encodeCalls, 1);
    EXPECT_TRUE(log.contains(RW_LOG_ERROR, "Encoding failed (64x32 RGBA)")) << log.dump();
}

TEST_F(QuramIo, JpegStreamDecodesThroughTheOneCallDecoder) {
    // The stream is a genuine 16 x 16 JPEG while the double answers with 64 x 32, so the
    // dimensions tell which decoder filled the record.
    const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(16, 16), 16, 16);
    unsigned char old[8];
    // The record starts out wrapping a stack array, which the decode must let go of without
    // freeing.
    Record img(PXImage_createWrap(old, 2, 1, PX_FORMAT_RGBA, sizeof old, 0));
    RwLogCapture log;
    ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), jpeg.data(), static_cast<unsigned>(jpeg.size())), 0);
    EXPECT_EQ(log.count(), 0u) << log.dump();
    EXPECT_EQ(quram->decodeCalls, 1);
    EXPECT_EQ(quram->decodeCode, 7);
    // The double's image: 64 x 32, its byte pattern; the record owns the one-call result.
    EXPECT_EQ(img->width, 64);
    EXPECT_EQ(img->height, 32);
    EXPECT_EQ(img->data, quram->decodeOut);
    EXPECT_EQ(img->wrapped, 0);
    // No size is recorded on this path, so PXImage_size works it out from the header: 64 * 32 * 4
    // = 8192.
    EXPECT_EQ(img->size, 0u);
    EXPECT_EQ(PXImage_size(img.get()), 64u * 32 * 4);
    for (unsigned i = 0; i < 64 * 32 * 4; ++i) ASSERT_EQ(img->data[i], KIVQURAM_PATTERN(i)) << i;
}

TEST_F(QuramIo, FailedOneCallDecodeFallsBackToThe2DLayerSilently) {
    const Bytes rgba = kivtest::syntheticRgba(24, 16);
    const Bytes jpeg = kivtest::turboEncodeRgba(rgba, 24, 16, 95);
    // Makes the double report a failed decode; the 24 x 16 result must then come from another
    // decoder.
    quram->decodeResult = 0;
    Record img(PXImage_createEmpty(0, 0, PX_FORMAT_RGBA));
    RwLogCapture log;
    ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), jpeg.data(), static_cast<unsigned>(jpeg.size())), 0);
    EXPECT_EQ(quram->decodeCalls, 1);
    EXPECT_EQ(log.count(), 0u) << log.dump();
    EXPECT_EQ(img->width, 24);
    EXPECT_EQ(img->height, 16);
    // The byte range relies on img->size, so this path has to record one, unlike the successful
    // one-call decode. JPEG is lossy, hence a PSNR limit and not equality.
    EXPECT_GE(kivtest::psnr(rgba, Bytes(img->data, img->data + img->size), 3), 30.0);
}

TEST_F(QuramIo, PngStreamNeverReachesTheOneCallDecoder) {
    const Bytes rgba = kivtest::syntheticRgba(9, 7, true);
    const Bytes png = kivtest::pngEncodeRgba(rgba, 9, 7);
    Record img(PXImage_createEmpty(0, 0, PX_FORMAT_RGBA));
    ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), png.data(), static_cast<unsigned>(png.size())), 0);
    // Even the header query is not made, so the stream must be recognised as something other than
    // JPEG before any codec call.
    EXPECT_EQ(quram->infoCalls, 0);
    EXPECT_EQ(quram->decodeCalls, 0);
    EXPECT_EQ(Bytes(img->data, img->data + img->size), rgba);
}

}  // namespace
