// Real JPEG streams through PXImage_encodeToJpeg and the one-call decoder, with the working
// Quram function stand-in loaded with global symbols; TurboJPEG reads back what was written.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "PXImageOps.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"

using kivtest::Bytes;

namespace {

struct RecordDeleter {
    void operator()(PXImage* img) const { PXImage_destroy(img); }
};
using Record = std::unique_ptr<PXImage, RecordDeleter>;

class StandinIo : public ::testing::Test {
protected:
    void SetUp() override {
        static void* const library = dlopen(KIV_QJPG_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
};

TEST_F(StandinIo, EncodedRecordsDecodeBackWithTurboJpeg) {
    const Bytes rgba = kivtest::syntheticRgba(96, 64);
    Record source(PXImage_createWrap(const_cast<unsigned char*>(rgba.data()), 96, 64, PX_FORMAT_RGBA, 0, 0));
    for (uint32_t format : {PX_FORMAT_RGBA, PX_FORMAT_BGRA, PX_FORMAT_YUVP}) {
        SCOPED_TRACE(kivtest::fourccName(format));
        Record img(PXImage_copyAndConvert(source.get(), format));
        ASSERT_NE(img, nullptr);
        Record jpeg(PXImage_encodeToJpeg(img.get(), 95));
        ASSERT_NE(jpeg, nullptr);
        EXPECT_EQ(jpeg->format, PX_FORMAT_JPEG);
        Bytes decoded;
        int w = 0, h = 0;
        ASSERT_TRUE(kivtest::turboDecode(jpeg->data, jpeg->size, TJPF_RGBA, decoded, w, h));
        EXPECT_EQ(w, 96);
        EXPECT_EQ(h, 64);
        EXPECT_GE(kivtest::psnr(rgba, decoded, 3), 28.0);

        // And back into a record of the same format through the one-call decoder.
        Record back(PXImage_createEmpty(0, 0, format));
        ASSERT_EQ(PXImage_decodeFromJpeg(back.get(), jpeg->data, jpeg->size), 0);
        EXPECT_EQ(back->width, 96);
        EXPECT_EQ(back->height, 64);
        Record backRgba(PXImage_copyAndConvert(back.get(), PX_FORMAT_RGBA));
        ASSERT_NE(backRgba, nullptr);
        EXPECT_GE(kivtest::psnr(rgba, Bytes(backRgba->data, backRgba->data + backRgba->size), 3), 27.0);
    }
}

// A 4:2:0 record whose chroma lies apart from its luma is compressed with that chroma, not with
// the bytes that follow the luma, whether it records the size of its buffer or not.
TEST_F(StandinIo, ChromaApartFromTheLumaIsWhatIsCompressed) {
    for (const bool recordsSize : {true, false}) {
        SCOPED_TRACE(recordsSize ? "size recorded" : "no size recorded");
        const int w = 96, h = 64;
        const Bytes rgba = kivtest::syntheticRgba(w, h);
        Record source(PXImage_createWrap(const_cast<unsigned char*>(rgba.data()), w, h, PX_FORMAT_RGBA, 0, 0));
        const unsigned luma = w * h, chroma = luma / 2, gap = 4096;
        Bytes buffer(luma + gap + chroma, 0);
        Record img(PXImage_createWrap(buffer.data(), w, h, PX_FORMAT_YUVP,
                                      recordsSize ? static_cast<int>(buffer.size()) : 0, luma + gap));
        ASSERT_EQ(PXImage_convert(source.get(), img.get()), 0);
        Record jpeg(PXImage_encodeToJpeg(img.get(), 95));
        ASSERT_NE(jpeg, nullptr);
        Bytes decoded;
        int dw = 0, dh = 0;
        ASSERT_TRUE(kivtest::turboDecode(jpeg->data, jpeg->size, TJPF_RGBA, decoded, dw, dh));
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        EXPECT_GE(kivtest::psnr(rgba, decoded, 3), 28.0);
        // The record itself is left as it was.
        EXPECT_EQ(img->data, buffer.data());
        EXPECT_EQ(img->chromaOffset, luma + gap);
    }
}

// A record whose recorded size is below what its header reaches is not handed to the encoder.
TEST_F(StandinIo, RecordShorterThanItsHeaderIsNotEncoded) {
    Bytes pixels(64 * 32 * 4, 0x40);
    Record img(PXImage_createWrap(pixels.data(), 64, 32, PX_FORMAT_RGBA, 64 * 32 * 4 - 1, 0));
    EXPECT_EQ(PXImage_encodeToJpeg(img.get(), 90), nullptr);
    img->size = 64 * 32 * 4;
    Record jpeg(PXImage_encodeToJpeg(img.get(), 90));
    EXPECT_NE(jpeg, nullptr);
}

}  // namespace
