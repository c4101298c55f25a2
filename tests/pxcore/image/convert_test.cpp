// PXImage_convert and PXImage_copyAndConvert: worked values, checks and their report lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PXImage.h"
#include "RWLog.h"
#include "rw_log_capture.h"

namespace {

const char kPath[] = "pxcore/src/px_image";

// A buffer together with the record wrapped around it. `bytes` must stay declared before `img`,
// whose initialiser takes its data pointer; the vector frees the pixels. `recorded` and `chroma`
// go into the record as given and need not match the buffer.
struct Wrapped {
    std::vector<uint8_t> bytes;
    PXImage* img;
    Wrapped(int w, int h, uint32_t format, size_t bufferSize, int recorded = 0, uint32_t chroma = 0, uint8_t fill = 0)
        : bytes(bufferSize, fill), img(PXImage_createWrap(bytes.data(), w, h, format, recorded, chroma)) {}
    ~Wrapped() { PXImage_destroy(img); }
};

TEST(PXImageConvertTest, WhiteAndRedToNV21) {
    const uint8_t rgba[16] = {255, 255, 255, 7, 255, 255, 255, 7, 255, 0, 0, 1, 255, 0, 0, 1};
    std::vector<uint8_t> in(rgba, rgba + 16);
    kivtest::RwLogCapture log;
    {
        // Upper row white, lower row red: chroma comes from the upper left pixel only.
        PXImage* src = PXImage_createWrap(in.data(), 2, 2, PX_FORMAT_RGBA, 0, 0);
        PXImage* dst = PXImage_copyAndConvert(src, PX_FORMAT_NV21);
        ASSERT_NE(dst, nullptr);
        // Luma first: 255 for white and 0.299*255 = 76.2, stored as 76, for red. The V,U pair is
        // the neutral 128,128 of the white pixel; averaging the block would have mixed in red.
        const uint8_t expected[6] = {255, 255, 76, 76, 128, 128};
        EXPECT_EQ(memcmp(dst->data, expected, 6), 0);
        PXImage_destroy(dst);
        PXImage_destroy(src);
    }
    {
        // Skips the two white pixels (8 bytes), leaving a row of two red ones.
        PXImage* src = PXImage_createWrap(in.data() + 8, 2, 1, PX_FORMAT_RGBA, 0, 0);
        PXImage* dst = PXImage_copyAndConvert(src, PX_FORMAT_YUYV);  // Y0 U Y1 V
        ASSERT_NE(dst, nullptr);
        // Red has U = 128 - 0.169*255 = 85, while V = 128 + 0.5*255 = 255.5 is held at 255.
        const uint8_t expected[4] = {76, 85, 76, 255};
        EXPECT_EQ(memcmp(dst->data, expected, 4), 0);
        PXImage_destroy(dst);
        PXImage_destroy(src);
    }
}

// With V 255 and U 85, red is 76 + 1.402*127 = 254.05, stored as 254. Green comes to about 0.1 and
// blue to about -0.2, both stored as 0. A round trip thus loses one step of red, and the expected
// 254 is intended.
TEST(PXImageConvertTest, NV21RedBackToRgbaTruncates) {
    const uint8_t nv21[6] = {76, 76, 76, 76, 255, 85};  // V first
    std::vector<uint8_t> in(nv21, nv21 + 6);
    kivtest::RwLogCapture log;
    PXImage* src = PXImage_createWrap(in.data(), 2, 2, PX_FORMAT_NV21, 0, 0);
    PXImage* dst = PXImage_copyAndConvert(src, PX_FORMAT_RGBA);
    ASSERT_NE(dst, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dst->data[4 * i + 0], 254);
        EXPECT_EQ(dst->data[4 * i + 1], 0);
        EXPECT_EQ(dst->data[4 * i + 2], 0);
        EXPECT_EQ(dst->data[4 * i + 3], 255);
    }
    PXImage_destroy(dst);
    PXImage_destroy(src);
}

TEST(PXImageConvertTest, GreyGivesEqualComponentsAndChroma127) {
    const uint8_t grey[4] = {0, 90, 200, 255};
    std::vector<uint8_t> in(grey, grey + 4);
    kivtest::RwLogCapture log;
    PXImage* src = PXImage_createWrap(in.data(), 2, 2, PX_FORMAT_GREY, 0, 0);
    PXImage* rgb = PXImage_copyAndConvert(src, PX_FORMAT_RGB8);
    ASSERT_NE(rgb, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rgb->data[3 * i], grey[i]);
        EXPECT_EQ(rgb->data[3 * i + 1], grey[i]);
        EXPECT_EQ(rgb->data[3 * i + 2], grey[i]);
    }
    PXImage* nv21 = PXImage_copyAndConvert(src, PX_FORMAT_NV21);
    ASSERT_NE(nv21, nullptr);
    EXPECT_EQ(memcmp(nv21->data, grey, 4), 0);
    // Grey sources write 127 as chroma, whereas a white RGBA pixel gives 128 in the test above.
    // The two constants must not be merged.
    EXPECT_EQ(nv21->data[4], 127);
    EXPECT_EQ(nv21->data[5], 127);
    PXImage_destroy(nv21);
    PXImage_destroy(rgb);
    PXImage_destroy(src);
}

// A source without alpha yields 255, a target without alpha drops it, and between two formats with
// alpha the value moves to its new position. The value 77 is unlike any colour here, so a
// misplaced alpha byte would be noticed.
TEST(PXImageConvertTest, AlphaRules) {
    kivtest::RwLogCapture log;
    std::vector<uint8_t> rgb8 = {10, 20, 30};
    PXImage* src = PXImage_createWrap(rgb8.data(), 1, 1, PX_FORMAT_RGB8, 0, 0);
    PXImage* bgra = PXImage_copyAndConvert(src, PX_FORMAT_BGRA);
    ASSERT_NE(bgra, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bgra->data, bgra->data + 4), (std::vector<uint8_t>{30, 20, 10, 255}));
    // Bytes in memory order A, B, G, R, so the colour is again 10, 20, 30.
    std::vector<uint8_t> abgr = {77, 30, 20, 10};
    PXImage* a = PXImage_createWrap(abgr.data(), 1, 1, PX_FORMAT_ABGR, 0, 0);
    PXImage* back = PXImage_copyAndConvert(a, PX_FORMAT_RGB8);
    EXPECT_EQ(std::vector<uint8_t>(back->data, back->data + 3), (std::vector<uint8_t>{10, 20, 30}));
    PXImage* argb = PXImage_copyAndConvert(a, PX_FORMAT_ARGB);  // alpha carried across
    EXPECT_EQ(std::vector<uint8_t>(argb->data, argb->data + 4), (std::vector<uint8_t>{77, 10, 20, 30}));
    for (PXImage* p : {src, bgra, a, back, argb}) PXImage_destroy(p);
}

TEST(PXImageConvertTest, SubsamplingRows) {
    kivtest::RwLogCapture log;
    // YUYV 2x4: chroma of rows 0 and 2 survive into NV12, rows 1 and 3 are ignored.
    std::vector<uint8_t> yuyv = {1, 10, 2, 20, 3, 11, 4, 21, 5, 12, 6, 22, 7, 13, 8, 23};
    PXImage* src = PXImage_createWrap(yuyv.data(), 2, 4, PX_FORMAT_YUYV, 0, 0);
    PXImage* nv12 = PXImage_copyAndConvert(src, PX_FORMAT_NV12);
    ASSERT_NE(nv12, nullptr);
    // Eight luma bytes, then the U,V pairs 10,20 of row 0 and 12,22 of row 2. Averaging rows would
    // blur this: the pairs of rows 1 and 3 hold 11,21 and 13,23.
    EXPECT_EQ(std::vector<uint8_t>(nv12->data, nv12->data + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 12, 22}));
    // And back: each chroma row serves two rows.
    PXImage* again = PXImage_copyAndConvert(nv12, PX_FORMAT_YUYV);
    // Rows 1 and 3 come back with the chroma of the row above them, 10,20 in place of 11,21, so
    // the round trip does not restore the source.
    EXPECT_EQ(std::vector<uint8_t>(again->data, again->data + 16),
              (std::vector<uint8_t>{1, 10, 2, 20, 3, 10, 4, 20, 5, 12, 6, 22, 7, 12, 8, 22}));
    for (PXImage* p : {src, nv12, again}) PXImage_destroy(p);
}

TEST(PXImageConvertTest, EqualFormatsCopyAndGatherChroma) {
    kivtest::RwLogCapture log;
    // Luma at 0..7, an unused gap at 8..15 and chroma at 16..19. Values 1 to 20 make each byte's
    // origin readable in the result.
    Wrapped src(4, 2, PX_FORMAT_NV21, 20, 20, 16);
    for (int i = 0; i < 20; ++i) src.bytes[i] = uint8_t(i + 1);
    // A tight layout: the chroma 17..20 has to move from offset 16 to offset 8, and the gap must
    // not be copied.
    Wrapped dst(4, 2, PX_FORMAT_NV21, 12, 0, 0, 0xEE);
    ASSERT_EQ(PXImage_convert(src.img, dst.img), 0);
    EXPECT_EQ(dst.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 19, 20}));

    // Same offsets and sizes: one block of the recorded size.
    Wrapped same(4, 2, PX_FORMAT_NV21, 20, 20, 16, 0xEE);
    ASSERT_EQ(PXImage_convert(src.img, same.img), 0);
    EXPECT_EQ(same.bytes, src.bytes);

    // Same offset, sizes differ: the block of the need would stop before the chroma at 16.
    Wrapped larger(4, 2, PX_FORMAT_NV21, 24, 24, 16, 0xEE);
    ASSERT_EQ(PXImage_convert(src.img, larger.img), 0);
    // Only luma and chroma are checked here; what the gap and the four extra bytes hold is left
    // open.
    EXPECT_EQ(std::vector<uint8_t>(larger.bytes.begin(), larger.bytes.begin() + 8),
              std::vector<uint8_t>(src.bytes.begin(), src.bytes.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(larger.bytes.begin() + 16, larger.bytes.begin() + 20),
              (std::vector<uint8_t>{17, 18, 19, 20}));
}

TEST(PXImageConvertTest, DestinationTakesSourceDimensionsAndKeepsItsRecord) {
    kivtest::RwLogCapture log;
    Wrapped src(3, 3, PX_FORMAT_RGB8, 27);
    // Starts as 1x1 but records 36 bytes, just what 3x3 RGBA needs. The recorded size decides
    // whether the source fits, not the old dimensions.
    Wrapped dst(1, 1, PX_FORMAT_RGBA, 36, 36);
    ASSERT_EQ(PXImage_convert(src.img, dst.img), 0);
    EXPECT_EQ(dst.img->width, 3);
    EXPECT_EQ(dst.img->height, 3);
    EXPECT_EQ(dst.img->size, 36u);
    EXPECT_EQ(dst.img->wrapped, 1);
    EXPECT_EQ(dst.img->format, PX_FORMAT_RGBA);
    // The line shows 1x1 because it is logged before the destination takes over the source's
    // dimensions.
    EXPECT_TRUE(log.contains(1, "[PXImage] Converting from 3x3 RGB8 to 1x1 RGBA")) << log.dump();
    Wrapped grey(3, 3, PX_FORMAT_GREY, 9);
    EXPECT_EQ(PXImage_convert(src.img, grey.img), 0);
}

// One refused conversion: both records as passed to PXImage_createWrap, then the expected code and
// the name it is reported under. The buffer sizes are the real allocations, while the recorded
// sizes are what the record claims.
struct Failure {
    const char* what;
    int srcW, srcH;
    uint32_t srcFormat;
    size_t srcBuffer;  // 0: no buffer
    int srcRecorded;
    uint32_t srcChroma;
    int dstW, dstH;
    uint32_t dstFormat;
    size_t dstBuffer;
    int dstRecorded;
    uint32_t dstChroma;
    int code;
    const char* name;
};

// Each row breaks one rule. Chroma at 17 needs 4 more bytes and would end at 21 in a record of 20.
// A 4x4 RGBA source needs 64 bytes, but a 4x2 destination with no recorded size has room for 32.
// The 65536x65536 grey picture needs 2^32 bytes, which wraps to 0 in 32 bits and would then seem
// to fit 16, so the need must be computed wider.
const Failure kFailures[] = {
    {"source without buffer", 4, 2, PX_FORMAT_NV21, 0, 0, 0, 4, 2, PX_FORMAT_RGBA, 32, 0, 0, -3,
     "PX_ERROR_INVALID_PARAM"},
    {"destination without buffer", 4, 2, PX_FORMAT_NV21, 12, 0, 0, 4, 2, PX_FORMAT_RGBA, 0, 0, 0, -3,
     "PX_ERROR_INVALID_PARAM"},
    {"source width 0", 0, 2, PX_FORMAT_RGBA, 32, 32, 0, 4, 2, PX_FORMAT_RGBA, 32, 0, 0, -3, "PX_ERROR_INVALID_PARAM"},
    {"unknown destination", 4, 2, PX_FORMAT_RGBA, 32, 0, 0, 4, 2, PX_FORMAT_JPEG, 32, 32, 0, -3,
     "PX_ERROR_INVALID_PARAM"},
    {"odd 4:2:0 source", 3, 2, PX_FORMAT_NV21, 12, 12, 0, 3, 2, PX_FORMAT_RGBA, 24, 0, 0, -4, "PX_ERROR_INVALID_SIZE"},
    {"odd source into 4:2:0", 3, 2, PX_FORMAT_RGBA, 24, 0, 0, 4, 2, PX_FORMAT_NV21, 12, 0, 0, -4,
     "PX_ERROR_INVALID_SIZE"},
    {"destination width 3", 4, 2, PX_FORMAT_RGBA, 32, 0, 0, 3, 2, PX_FORMAT_NV21, 12, 12, 0, -4,
     "PX_ERROR_INVALID_SIZE"},
    {"odd source into 4:2:2", 3, 1, PX_FORMAT_RGB8, 9, 0, 0, 4, 1, PX_FORMAT_YUYV, 8, 0, 0, -4,
     "PX_ERROR_INVALID_SIZE"},
    {"odd 4:2:2 source", 3, 1, PX_FORMAT_YVYU, 8, 8, 0, 3, 1, PX_FORMAT_RGB8, 9, 0, 0, -4, "PX_ERROR_INVALID_SIZE"},
    {"recorded room one byte short", 4, 2, PX_FORMAT_RGBA, 32, 0, 0, 4, 2, PX_FORMAT_NV21, 12, 11, 0, -4,
     "PX_ERROR_INVALID_SIZE"},
    {"header room short", 4, 4, PX_FORMAT_RGBA, 64, 0, 0, 4, 2, PX_FORMAT_RGBA, 32, 0, 0, -4, "PX_ERROR_INVALID_SIZE"},
    {"destination chroma beyond its size", 4, 2, PX_FORMAT_RGBA, 32, 0, 0, 4, 2, PX_FORMAT_NV21, 20, 20, 17, -4,
     "PX_ERROR_INVALID_SIZE"},
    {"source chroma beyond its size", 4, 2, PX_FORMAT_NV21, 20, 20, 17, 4, 2, PX_FORMAT_RGBA, 32, 0, 0, -4,
     "PX_ERROR_INVALID_SIZE"},
    {"source records less than its pixels", 4, 2, PX_FORMAT_RGBA, 31, 31, 0, 4, 2, PX_FORMAT_BGRA, 32, 0, 0, -4,
     "PX_ERROR_INVALID_SIZE"},
    {"size beyond 32 bits", 65536, 65536, PX_FORMAT_GREY, 16, 16, 0, 1, 1, PX_FORMAT_RGBA, 16, 0, 0, -4,
     "PX_ERROR_INVALID_SIZE"},
};

TEST(PXImageConvertTest, FailuresReportAndLeaveDestinationUntouched) {
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.what);
        kivtest::RwLogCapture log;
        // The extra byte keeps the vectors non-empty when a row asks for no buffer; such rows pass
        // a null pointer instead.
        std::vector<uint8_t> srcBytes(f.srcBuffer + 1, 0x11), dstBytes(f.dstBuffer + 1, 0x22);
        PXImage* src = PXImage_createWrap(f.srcBuffer ? srcBytes.data() : nullptr, f.srcW, f.srcH, f.srcFormat,
                                          f.srcRecorded, f.srcChroma);
        PXImage* dst = PXImage_createWrap(f.dstBuffer ? dstBytes.data() : nullptr, f.dstW, f.dstH, f.dstFormat,
                                          f.dstRecorded, f.dstChroma);
        EXPECT_EQ(PXImage_convert(src, dst), f.code);
        EXPECT_EQ(log.countReports(f.name, f.code, kPath), 1) << log.dump();
        // Exactly one report in total: a refusal must not be reported again on its way out.
        EXPECT_EQ(log.countAllReports(), 1) << log.dump();
        // Unchanged dimensions show that these checks all run before the destination takes the
        // source's size.
        EXPECT_EQ(dst->width, f.dstW);
        EXPECT_EQ(dst->height, f.dstH);
        EXPECT_EQ(dstBytes, std::vector<uint8_t>(f.dstBuffer + 1, 0x22));
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
}

TEST(PXImageConvertTest, NullRecordsReportOnce) {
    kivtest::RwLogCapture log;
    PXImage* img = PXImage_createNew(2, 2, PX_FORMAT_RGBA);
    EXPECT_EQ(PXImage_convert(nullptr, img), PX_ERROR_NULL_PARAM);
    // The report is the only line, so the null check comes before the trace line, which would have
    // to read both records.
    EXPECT_EQ(log.count(), 1u) << log.dump();
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 1);
    EXPECT_EQ(PXImage_convert(img, nullptr), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 2);
    PXImage_destroy(img);
}

TEST(PXImageConvertTest, UnknownSourceFormatIsRefusedAfterTakingDimensions) {
    kivtest::RwLogCapture log;
    // The code prints as "4321" in the log because its lowest byte, 0x34 or '4', comes first.
    Wrapped src(2, 2, 0x31323334u, 16);
    Wrapped dst(1, 1, PX_FORMAT_RGBA, 16, 16);
    EXPECT_EQ(PXImage_convert(src.img, dst.img), PX_ERROR_UNSUPPORTED);
    // An unknown source format is refused late, when the conversion is chosen, so the destination
    // already has the source's 2x2. The record's 16 bytes are enough for 2x2 RGBA, so no size
    // check stops the call earlier.
    EXPECT_EQ(dst.img->width, 2);
    EXPECT_EQ(dst.img->height, 2);
    EXPECT_TRUE(log.contains(4, "[PXImage] Can not convert 4321 into RGBA")) << log.dump();
    EXPECT_EQ(log.countReports("PX_ERROR_UNSUPPORTED", -6, kPath), 1) << log.dump();
}

TEST(PXImageConvertTest, CopyAndConvertRefusals) {
    kivtest::RwLogCapture log;
    Wrapped src(2, 2, PX_FORMAT_RGBA, 16);
    // An unknown target format and a null source are turned down before any conversion starts,
    // hence null and an empty log.
    EXPECT_EQ(PXImage_copyAndConvert(src.img, 0x31323334u), nullptr);
    EXPECT_EQ(PXImage_copyAndConvert(nullptr, PX_FORMAT_RGBA), nullptr);
    EXPECT_EQ(log.count(), 0u) << log.dump();

    Wrapped unknown(2, 2, 0x31323334u, 16);
    // This one gets as far as the conversion, since only the source format is unknown. The new
    // image made for the result has to be destroyed before null is returned.
    EXPECT_EQ(PXImage_copyAndConvert(unknown.img, PX_FORMAT_RGBA), nullptr);  // ASan: no leak
    EXPECT_TRUE(log.contains(4, "[PXImage] Can not convert 4321 into RGBA")) << log.dump();
}

}  // namespace
