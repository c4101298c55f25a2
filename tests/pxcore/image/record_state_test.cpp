// After every toolkit call that gives a record a buffer, the record's fields describe that buffer:
// the size it stands for (PXImage_size) and a 4:2:0 record's chroma lie inside what was
// allocated. A record that claims more than it holds is overrun by the next call that trusts it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "PXImageOps.h"
#include "png.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"
#include "rw_log_capture.h"
#include "test_files.h"
#include "test_image.h"

using kivtest::Bytes;

namespace {

struct RecordDeleter {
    void operator()(PXImage* img) const { PXImage_destroy(img); }
};
using Record = std::unique_ptr<PXImage, RecordDeleter>;

bool isFourTwoZero(uint32_t format) { return kivtest::is420(format); }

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
        return testing::AssertionFailure()
               << img->width << "x" << img->height << " " << kivtest::fourccName(img->format) << " claims " << claimed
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
        const Bytes rgba = kivtest::syntheticRgba(32, 32);
        made.jpeg32 = kivtest::turboEncodeRgba(rgba, 32, 32);
        made.png32 = kivtest::pngEncodeRgba(rgba, 32, 32);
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
        {"JPEG into a presized RGBA header", [&] { return presized(PX_FORMAT_RGBA, 32, 32, 32 * 32 * 4); }, decodeJpeg},
        {"JPEG into NV21 whose chroma lies apart", [] { return ownedWithChromaApart(64, 64); }, decodeJpeg},
        {"PNG into a presized RGBA header", [&] { return presized(PX_FORMAT_RGBA, 32, 32, 32 * 32 * 4); }, decodePng},
        {"PNG into a presized NV21 header", [&] { return presized(PX_FORMAT_NV21, 32, 32, vga); }, decodePng},
        {"JPEG file into a presized NV21 header", [&] { return presized(PX_FORMAT_NV21, 0, 0, vga); },
         [](PXImage* img) { return PXImage_loadFromFile(img, streams().jpegFile.c_str()); }},
        {"JPEG file into a JPEG record that records a small size", [] { return presized(PX_FORMAT_JPEG, 0, 0, 10); },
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

// "A camera buffer whose chroma plane is aligned, size unknown": a record that records no size
// and places its chroma at an offset is taken at its word by every operation, and behaves like the
// same planes packed one after the other.
struct CameraBuffer {
    static constexpr int kW = 4, kH = 2;
    static constexpr unsigned kChroma = 16;
    Bytes apart = Bytes(32, 0xEE);  // luma, a gap, chroma at 16
    Bytes packed = Bytes(12, 0);    // luma, then chroma
    Record unsized, reference;
    CameraBuffer() {
        for (int i = 0; i < kW * kH; ++i) apart[i] = packed[i] = static_cast<unsigned char>(40 + 20 * i);
        for (int i = 0; i < 4; ++i) apart[kChroma + i] = packed[kW * kH + i] = static_cast<unsigned char>(90 + 30 * i);
        unsized.reset(PXImage_createWrap(apart.data(), kW, kH, PX_FORMAT_NV21, 0, kChroma));
        reference.reset(PXImage_createWrap(packed.data(), kW, kH, PX_FORMAT_NV21, 0, 0));
    }
    Bytes chromaOf(const Bytes& buffer, bool isApart) const {
        const size_t at = isApart ? kChroma : kW * kH;
        return Bytes(buffer.begin() + at, buffer.begin() + at + 4);
    }
};

Bytes bytesOf(const PXImage* img) {
    if (!img || !img->data) return {};
    return Bytes(img->data, img->data + PXImage_size(img));
}

TEST(RecordState, UnsizedRecordsAreTakenAtTheirChromaOffset) {
    kivtest::RwLogCapture quiet;
    CameraBuffer cam;

    EXPECT_EQ(bytesOf(Record(PXImage_clone(cam.unsized.get())).get()), cam.packed) << "clone";
    const Bytes rgba = bytesOf(Record(PXImage_copyAndConvert(cam.reference.get(), PX_FORMAT_RGBA)).get());
    ASSERT_FALSE(rgba.empty());
    EXPECT_EQ(bytesOf(Record(PXImage_copyAndConvert(cam.unsized.get(), PX_FORMAT_RGBA)).get()), rgba)
        << "copyAndConvert";

    Record rgbaRecord(PXImage_createNew(CameraBuffer::kW, CameraBuffer::kH, PX_FORMAT_RGBA));
    ASSERT_EQ(PXImage_convert(cam.unsized.get(), rgbaRecord.get()), 0) << "convert from";
    EXPECT_EQ(bytesOf(rgbaRecord.get()), rgba);
    std::fill(cam.apart.begin() + CameraBuffer::kChroma, cam.apart.end(), 0);
    ASSERT_EQ(PXImage_convert(rgbaRecord.get(), cam.unsized.get()), 0) << "convert into";
    Record packedAgain(PXImage_copyAndConvert(rgbaRecord.get(), PX_FORMAT_NV21));
    EXPECT_EQ(cam.chromaOf(cam.apart, true), cam.chromaOf(bytesOf(packedAgain.get()), false));

    Record cropped(PXImage_createEmpty(2, 2, PX_FORMAT_NV21));
    Record croppedReference(PXImage_createEmpty(2, 2, PX_FORMAT_NV21));
    ASSERT_EQ(PXImage_crop(cam.unsized.get(), cropped.get(), 2, 0), 0) << "crop";
    ASSERT_EQ(PXImage_crop(packedAgain.get(), croppedReference.get(), 2, 0), 0);
    EXPECT_EQ(bytesOf(cropped.get()), bytesOf(croppedReference.get()));

    Record canvas(PXImage_createNew(8, 4, PX_FORMAT_NV21));
    Record canvasReference(PXImage_createNew(8, 4, PX_FORMAT_NV21));
    memset(canvas->data, 0, 48);
    memset(canvasReference->data, 0, 48);
    ASSERT_EQ(PXImage_drawImage(cam.unsized.get(), canvas.get(), 2, 2), 0) << "draw";
    ASSERT_EQ(PXImage_drawImage(packedAgain.get(), canvasReference.get(), 2, 2), 0);
    EXPECT_EQ(bytesOf(canvas.get()), bytesOf(canvasReference.get()));

    ASSERT_EQ(PXImage_rotate(cam.unsized.get(), 180), 0) << "rotate";
    ASSERT_EQ(PXImage_rotate(packedAgain.get(), 180), 0);
    EXPECT_EQ(cam.chromaOf(cam.apart, true), cam.chromaOf(bytesOf(packedAgain.get()), false));

    const std::string png = kivtest::makeTempDir() + "/camera.png";
    EXPECT_EQ(PXImage_saveToFile(cam.unsized.get(), png.c_str(), 90), 0) << "save";
}

// Where a size is recorded it still bounds the chroma.
TEST(RecordState, RecordedSizeStillBoundsTheChroma) {
    kivtest::RwLogCapture quiet;
    CameraBuffer cam;
    cam.unsized->size = 18;  // chroma at 16 needs 20
    Record rgba(PXImage_createNew(CameraBuffer::kW, CameraBuffer::kH, PX_FORMAT_RGBA));
    EXPECT_EQ(PXImage_clone(cam.unsized.get()), nullptr);
    EXPECT_LT(PXImage_convert(cam.unsized.get(), rgba.get()), 0);
    EXPECT_LT(PXImage_convert(rgba.get(), cam.unsized.get()), 0);
    Record cropped(PXImage_createEmpty(2, 2, PX_FORMAT_NV21));
    EXPECT_LT(PXImage_crop(cam.unsized.get(), cropped.get(), 0, 0), 0);
}

}  // namespace
