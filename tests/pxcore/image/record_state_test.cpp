// After every toolkit call that gives a record a buffer, the record's fields describe that buffer:
// the size it stands for (PXImage_size) and a 4:2:0 record's chroma lie inside what was
// allocated. A record that claims more than it holds is overrun by the next call that trusts it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "PXImageOps.h"
#include "codec_oracles.h"
#include "rw_log_capture.h"
#include "test_files.h"
#include "test_image.h"

using imagetest::Bytes;

namespace {

struct RecordDeleter {
    void operator()(PXImage* img) const { PXImage_destroy(img); }
};
using Record = std::unique_ptr<PXImage, RecordDeleter>;

bool isFourTwoZero(uint32_t format) { return imagetest::is420(format); }

// Bytes malloc gave the buffer. The sanitizers' allocators answer with the size asked for, glibc
// with at least that.
size_t heldBytes(const void* data) { return malloc_usable_size(const_cast<void*>(data)); }

testing::AssertionResult describesItsBuffer(const PXImage* img) {
    if (!img) return testing::AssertionFailure() << "no record";
    if (!img->data) return testing::AssertionFailure() << "no buffer";
    if (img->wrapped) return testing::AssertionSuccess();  // the caller's buffer, the caller's size
    const size_t held = heldBytes(img->data);
    const size_t claimed = PXImage_size(img);
    if (claimed > held)
        return testing::AssertionFailure() << img->width << "x" << img->height << " "
                                           << imagetest::fourcc(img->format) << " claims " << claimed
                                           << " bytes (size field " << img->size << ") but holds " << held;
    if (isFourTwoZero(img->format) && img->chromaOffset != 0) {
        const size_t luma = static_cast<size_t>(img->width) * static_cast<size_t>(img->height);
        const size_t chroma = static_cast<size_t>(PXImage_requiredSize(img->width, img->height, img->format)) - luma;
        if (img->chromaOffset + chroma > held)
            return testing::AssertionFailure() << "chroma at " << img->chromaOffset << " runs past " << held;
    }
    return testing::AssertionSuccess();
}

// A header-only record that records a size, as allocate and the raw fallback allow.
Record presized(uint32_t format, int w, int h, unsigned size) {
    Record img(PXImage_createEmpty(w, h, format));
    img->size = size;
    return img;
}

// A record owning a buffer of `bytes`, more than its header requires, and recording that size.
Record ownedOversized(uint32_t format, int w, int h, unsigned bytes) {
    void* buffer = calloc(1, bytes);
    Record img(PXImage_createWrap(buffer, w, h, format, static_cast<int>(bytes), 0));
    img->wrapped = 0;  // the record owns the buffer from here on
    return img;
}

// A record owning a large buffer whose chroma lies apart from its luma.
Record ownedWithChromaApart(int w, int h) {
    Record img(PXImage_createNew(w, h, PX_FORMAT_NV21));
    const size_t luma = static_cast<size_t>(w) * h;
    void* bigger = malloc(luma * 3);
    PXImage_wrap(img.get(), bigger, static_cast<int>(luma * 3), static_cast<unsigned>(luma * 2));
    img->wrapped = 0;  // the record owns the bigger buffer from here on
    return img;
}

struct Streams {
    Bytes jpeg32;  // 32x32 JPEG, 4:2:0
    Bytes png32;   // 32x32 PNG
    std::string jpegFile, pngFile, rawFile;
};

const Streams& streams() {
    static const Streams s = [] {
        Streams made;
        const Bytes rgba = imagetest::syntheticRgba(32, 32);
        made.jpeg32 = imagetest::turboEncodeRgba(rgba, 32, 32);
        made.png32 = imagetest::pngEncodeRgba(rgba, 32, 32);
        const std::string dir = kivtest::makeTempDir();
        made.jpegFile = dir + "/small.jpg";
        made.pngFile = dir + "/small.png";
        made.rawFile = dir + "/small.nv21";
        kivtest::writeFile(made.jpegFile, made.jpeg32);
        kivtest::writeFile(made.pngFile, made.png32);
        kivtest::writeFile(made.rawFile, Bytes(32 * 32 * 3 / 2, 0x80));
        return made;
    }();
    return s;
}

struct Case {
    std::string name;
    std::function<Record()> make;
    std::function<int(PXImage*)> call;  // 0 on success
};

int decodeJpeg(PXImage* img) {
    return PXImage_decodeFromJpeg(img, streams().jpeg32.data(), static_cast<unsigned>(streams().jpeg32.size()));
}
int decodePng(PXImage* img) {
    return PXImage_decodeFromJpeg(img, streams().png32.data(), static_cast<unsigned>(streams().png32.size()));
}

TEST(RecordState, CallsThatReplaceTheBufferLeaveFieldsThatDescribeIt) {
    kivtest::RwLogCapture quiet;
    const unsigned vga = 640 * 480 * 3 / 2;
    const std::vector<Case> cases = {
        {"JPEG into a presized NV21 header", [&] { return presized(PX_FORMAT_NV21, 0, 0, vga); }, decodeJpeg},
        {"JPEG into a presized YUYV header", [&] { return presized(PX_FORMAT_YUYV, 0, 0, vga); }, decodeJpeg},
        {"JPEG into a presized RGBA header", [&] { return presized(PX_FORMAT_RGBA, 32, 32, 32 * 32 * 4); },
         decodeJpeg},
        {"JPEG into NV21 whose chroma lies apart", [] { return ownedWithChromaApart(64, 64); }, decodeJpeg},
        {"PNG into a presized RGBA header", [&] { return presized(PX_FORMAT_RGBA, 32, 32, 32 * 32 * 4); },
         decodePng},
        {"PNG into a presized NV21 header", [&] { return presized(PX_FORMAT_NV21, 32, 32, vga); }, decodePng},
        {"JPEG file into a presized NV21 header", [&] { return presized(PX_FORMAT_NV21, 0, 0, vga); },
         [](PXImage* img) { return PXImage_loadFromFile(img, streams().jpegFile.c_str()); }},
        {"PNG file into a presized RGBA header", [&] { return presized(PX_FORMAT_RGBA, 32, 32, 32 * 32 * 4); },
         [](PXImage* img) { return PXImage_loadFromFile(img, streams().pngFile.c_str()); }},
        {"raw file into an NV21 header", [] { return presized(PX_FORMAT_NV21, 32, 32, 0); },
         [](PXImage* img) { return PXImage_loadFromFile(img, streams().rawFile.c_str()); }},
        {"raw file into an NV21 record whose chroma lies apart", [] { return ownedWithChromaApart(32, 32); },
         [](PXImage* img) { return PXImage_loadFromFile(img, streams().rawFile.c_str()); }},
        {"allocate of a presized header", [] { return presized(PX_FORMAT_NV21, 32, 32, 5000); },
         [](PXImage* img) { return PXImage_allocate(img) > 0 ? 0 : -1; }},
        {"JPEG into an NV21 record that records a larger buffer",
         [] { return ownedOversized(PX_FORMAT_NV21, 64, 64, 64 * 64 * 2); }, decodeJpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record img = c.make();
        ASSERT_EQ(c.call(img.get()), 0);
        EXPECT_TRUE(describesItsBuffer(img.get()));
        // A conversion into the record trusts its fields.
        Record rgba(PXImage_createNew(img->width, img->height, PX_FORMAT_RGBA));
        if (rgba && PXImage_requiredSize(img->width, img->height, img->format) > 0 && img->width % 2 == 0 &&
            img->height % 2 == 0) {
            EXPECT_EQ(PXImage_convert(rgba.get(), img.get()), 0);
        }
    }
}

// The same for the calls that return a new record or fill a record without a buffer.
TEST(RecordState, NewRecordsAndFilledHeadersDescribeTheirBuffers) {
    kivtest::RwLogCapture quiet;
    Record source(PXImage_createNew(32, 32, PX_FORMAT_NV21));
    memset(source->data, 0x60, PXImage_size(source.get()));
    Record rgbaSource(PXImage_copyAndConvert(source.get(), PX_FORMAT_RGBA));
    ASSERT_TRUE(describesItsBuffer(rgbaSource.get()));
    EXPECT_TRUE(describesItsBuffer(Record(PXImage_clone(source.get())).get()));
    EXPECT_TRUE(describesItsBuffer(Record(PXImage_clone(ownedWithChromaApart(32, 32).get())).get()));

    Record cropped = presized(PX_FORMAT_NV21, 16, 16, 0);
    ASSERT_EQ(PXImage_crop(source.get(), cropped.get(), 8, 8), 0);
    EXPECT_TRUE(describesItsBuffer(cropped.get()));
    Record scaled(PXImage_createEmpty(20, 12, PX_FORMAT_RGBA));
    ASSERT_EQ(PXImage_scale(rgbaSource.get(), scaled.get()), 0);
    EXPECT_TRUE(describesItsBuffer(scaled.get()));
}

}  // namespace
