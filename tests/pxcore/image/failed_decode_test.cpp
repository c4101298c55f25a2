// A toolkit decode or load that fails leaves the record exactly as it was: header, buffer,
// recorded size and chroma offset, and the bytes of a buffer it wraps. A caller who goes on using
// the record (save, rotate, clone) then works on what it described before the call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "PXImage.h"
#include "PXImageOps.h"
#include "costly_streams.h"
#include "png.h"
#include "rw_log_capture.h"
#include "synthetic.h"
#include "test_files.h"
#include "turbo.h"

namespace {

using kivtest::Bytes;

// Feeds good, damaged and oversized streams to decode and load, into records of many shapes, and
// checks that a negative result leaves the fields and the wrapped bytes unchanged. For each
// combination a maker builds a fresh record in a Subject, its fields are copied, the call runs and
// the fields are compared. The record is then used as a caller would, so a header that no longer
// matches its buffer leads to a read out of bounds. Wrapped buffers are filled with this pattern,
// which makes a stray write visible.
constexpr unsigned char kPattern = 0x5A;

// A record under test with the buffer it wraps, if any, kept here.
struct Subject {
    // May point into the vector below, which must not be resized or freed while the record is in
    // use.
    PXImage* img = nullptr;
    Bytes wrapped;
};

struct RecordMaker {
    const char* what;
    std::function<void(Subject&)> make;
};

void wrap(Subject& s, size_t bytes, int width, int height, unsigned format, int size, unsigned chromaOffset) {
    // Filled before wrapping, because assign can move the storage that data() points to.
    s.wrapped.assign(bytes, kPattern);
    s.img = PXImage_createWrap(s.wrapped.data(), width, height, format, size, chromaOffset);
}

const RecordMaker kRecords[] = {
    {"8x8 RGBA wrapping 256 bytes, no recorded size", [](Subject& s) { wrap(s, 256, 8, 8, PX_FORMAT_RGBA, 0, 0); }},
    {"8x8 RGBA wrapping 256 bytes, size 256", [](Subject& s) { wrap(s, 256, 8, 8, PX_FORMAT_RGBA, 256, 0); }},
    {"8x8 NV21 wrapping 96 bytes", [](Subject& s) { wrap(s, 96, 8, 8, PX_FORMAT_NV21, 96, 0); }},
    {"8x8 NV21 with chroma apart", [](Subject& s) { wrap(s, 160, 8, 8, PX_FORMAT_NV21, 160, 128); }},
    {"8x8 BGRA of its own", [](Subject& s) { s.img = PXImage_createNew(8, 8, PX_FORMAT_BGRA); }},
    {"header-only RGBA recording 100 bytes",
     [](Subject& s) {
         s.img = PXImage_createEmpty(0, 0, PX_FORMAT_RGBA);
         s.img->size = 100;
     }},
    {"header-only 4x2 NV21", [](Subject& s) { s.img = PXImage_createEmpty(4, 2, PX_FORMAT_NV21); }},
    {"header-only without format", [](Subject& s) { s.img = PXImage_createEmpty(3, 3, 0); }},
    // Room for every picture of the table: the decode may write into it before it fails.
    {"227x149 RGBA wrapping its pixels", [](Subject& s) { wrap(s, 227 * 149 * 4, 227, 149, PX_FORMAT_RGBA, 0, 0); }},
    {"header-only 227x149 RGBA", [](Subject& s) { s.img = PXImage_createEmpty(227, 149, PX_FORMAT_RGBA); }},
};

// The pointer itself is compared, so a buffer replaced by an equal copy counts as a change.
struct Fields {
    unsigned char* data;
    int32_t width, height;
    uint32_t format;
    int32_t wrapped;
    uint32_t size, chromaOffset;
    bool operator==(const Fields& o) const {
        return data == o.data && width == o.width && height == o.height && format == o.format && wrapped == o.wrapped &&
               size == o.size && chromaOffset == o.chromaOffset;
    }
};

Fields fieldsOf(const PXImage* img) {
    return {img->data, img->width, img->height, img->format, img->wrapped, img->size, img->chromaOffset};
}

std::string describe(const Fields& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + " data " +
           std::to_string(reinterpret_cast<uintptr_t>(f.data)) + " wrapped " + std::to_string(f.wrapped) + " size " +
           std::to_string(f.size) + " chroma " + std::to_string(f.chromaOffset);
}

struct StreamCase {
    const char* what;
    Bytes bytes;
};

// The stream with a copy of its frame header before its end-of-image marker: libjpeg reads every
// row and refuses the stream only when it reads on after the scan.
Bytes withFrameHeaderAfterTheScan(const Bytes& jpeg) {
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xC0) {
            Bytes out(jpeg.begin(), jpeg.end() - 2);
            out.insert(out.end(), jpeg.begin() + static_cast<long>(at),
                       jpeg.begin() + static_cast<long>(at + 2 + length));
            out.insert(out.end(), {0xFF, 0xD9});
            return out;
        }
        at += 2 + length;
    }
    return {};
}

std::vector<StreamCase> streams() {
    const Bytes rgba = kivtest::syntheticRgba(227, 149);
    const Bytes jpeg = kivtest::turboEncodeRgba(rgba, 227, 149);
    return {
        {"227x149 JPEG", jpeg},
        {"227x149 4:4:4 JPEG", kivtest::turboEncodeRgba(rgba, 227, 149, 90, 0)},
        {"227x149 PNG", kivtest::pngEncodeRgba(rgba, 227, 149)},
        {"JPEG cut after its tables", Bytes(jpeg.begin(), jpeg.begin() + 400)},
        {"64 bytes of nothing", Bytes(64, 0x11)},
        {"JPEG claiming 30000x30000", kivtest::jpegClaiming(30000, 30000, kivtest::JpegCoding::Baseline)},
        {"PNG claiming 30000x30000", kivtest::pngClaiming(30000, 30000)},
        {"JPEG of 600 scans", kivtest::jpegWithScans(64, 64, 600)},
        {"JPEG with a frame header after its scan", withFrameHeaderAfterTheScan(jpeg)},
    };
}

// What a caller does next with the record; ASan sees any read past what it owns.
void useRecord(PXImage* img, const std::string& dir) {
    PXImage_destroy(PXImage_clone(img));
    PXImage_destroy(PXImage_copyAndConvert(img, PX_FORMAT_RGBA));
    PXImage_saveToFile(img, (dir + "/next.png").c_str(), 90);
    // Comes last because it turns the pixels in place; the calls above see the record as the
    // decode left it.
    PXImage_rotate(img, 180);
}

TEST(FailedDecode, TheRecordIsExactlyAsBefore) {
    const std::string dir = kivtest::makeTempDir();
    const std::string file = dir + "/stream";
    // 8 streams, 8 records and 2 calls make 128 cases, of which at least 61 must fail.
    int failures = 0;
    for (const StreamCase& stream : streams()) {
        ASSERT_TRUE(kivtest::writeFile(file, stream.bytes));
        for (const RecordMaker& maker : kRecords) {
            for (const bool load : {false, true}) {
                SCOPED_TRACE(std::string(stream.what) + " into " + maker.what + (load ? " by load" : " by decode"));
                Subject s;
                maker.make(s);
                ASSERT_NE(s.img, nullptr);
                const Fields before = fieldsOf(s.img);
                kivtest::RwLogCapture quiet;
                const int code = load ? PXImage_loadFromFile(s.img, file.c_str())
                                      : PXImage_decodeFromJpeg(s.img, stream.bytes.data(),
                                                               static_cast<unsigned>(stream.bytes.size()));
                EXPECT_LE(code, 0);
                if (code < 0) {
                    ++failures;
                    // EXPECT lets the loop go on after a mismatch, so the record is still used and
                    // destroyed.
                    EXPECT_TRUE(fieldsOf(s.img) == before)
                        << describe(before) << " became " << describe(fieldsOf(s.img));
                    // Where nothing is wrapped, both sides are empty and compare equal.
                    EXPECT_EQ(s.wrapped, Bytes(s.wrapped.size(), kPattern)) << "the wrapped pixels changed";
                } else {
                    // A success may change the header, but the buffer must then hold the picture
                    // it describes.
                    EXPECT_GE(PXImage_size(s.img),
                              static_cast<unsigned>(PXImage_requiredSize(s.img->width, s.img->height, s.img->format)));
                }
                useRecord(s.img, dir);
                // Read now, since the record is gone after the destroy.
                const bool stillWrapped = s.img->wrapped != 0;
                PXImage_destroy(s.img);
                if (!stillWrapped) s.wrapped.clear();
            }
        }
    }
    // Most of the table fails; a table of successes would show nothing.
    EXPECT_GT(failures, 60);
}

// Refused after its last row: an RGBA buffer that holds the picture is not written either.
TEST(FailedDecode, StreamRefusedAfterItsRowsLeavesTheRgbaBufferAsItWas) {
    const Bytes jpeg = withFrameHeaderAfterTheScan(
        kivtest::turboEncodeRgba(kivtest::syntheticRgba(227, 149), 227, 149));
    ASSERT_FALSE(jpeg.empty());
    Bytes buffer(227 * 149 * 4, kPattern);
    PXImage* img = PXImage_createWrap(buffer.data(), 227, 149, PX_FORMAT_RGBA, 0, 0);
    kivtest::RwLogCapture log;
    EXPECT_EQ(PXImage_decodeFromJpeg(img, jpeg.data(), static_cast<unsigned>(jpeg.size())), PX_ERROR_CODEC_FAILED);
    EXPECT_EQ(log.countReports("PX_ERROR_CODEC_FAILED", PX_ERROR_CODEC_FAILED, "pxcore/src/px_image"), 1) << log.dump();
    EXPECT_EQ(buffer, Bytes(buffer.size(), kPattern)) << "the pixels were written";
    EXPECT_EQ(img->data, buffer.data());
    PXImage_destroy(img);
}

// The reported case: a small wrapped RGBA record and a picture that does not fit it.
TEST(FailedDecode, PictureLargerThanTheWrappedBufferIsRefusedAndTheRecordStillWrapsIt) {
    const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(227, 149), 227, 149);
    Bytes buffer(256, kPattern);
    // No size is recorded, so the capacity has to follow from the header: 8 * 8 * 4 = 256. If a
    // refused decode left 227 x 149 there, the clone would read far past the vector.
    PXImage* img = PXImage_createWrap(buffer.data(), 8, 8, PX_FORMAT_RGBA, 0, 0);
    kivtest::RwLogCapture log;
    EXPECT_EQ(PXImage_decodeFromJpeg(img, jpeg.data(), static_cast<unsigned>(jpeg.size())), PX_ERROR_CODEC_FAILED);
    EXPECT_EQ(img->width, 8);
    EXPECT_EQ(img->height, 8);
    EXPECT_EQ(img->data, buffer.data());
    PXImage* copy = PXImage_clone(img);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(PXImage_size(copy), 256u);
    PXImage_destroy(copy);
    PXImage_destroy(img);
}

}  // namespace
