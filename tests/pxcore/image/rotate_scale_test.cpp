// Rotation against the mapping of result pixels to source pixels, and scaling against a
// nearest-neighbour reference that samples the source under each result pixel's centre.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PXImageOps.h"
#include "RWLog.h"
#include "rw_log_capture.h"
#include "test_image.h"
#include "formats.h"

using kivtest::RwLogCapture;
using kivtest::TestImage;

namespace {

// Both the rotate and the scale tests look up their error reports under this path.
const char kPath[] = "pxcore/src/px_image";

// Folds the angle into 0 to 3 quarter turns; the mask also brings negative counts into range. 450
// gives 5 & 3 = 1, -90 gives -1 & 3 = 3, -720 gives -8 & 3 = 0. An angle that is no multiple of 90
// would be cut down to one, so callers expecting a turn pass multiples.
int orientationOf(int angle) { return (angle / 90) & 3; }

// Source pixel of result pixel (i, j) (column, row) for a w x h source turned by `orientation`
// quarter turns counter-clockwise.
void sourceOf(int orientation, int w, int h, int i, int j, int* x, int* y) {
    switch (orientation) {
        // One turn counter-clockwise: the result is h wide and w high, so its row picks the source
        // column, counted from the right. For a 4x2 source, result (0, 0) comes from (3, 0) and
        // result (0, 3) from (0, 0).
        case 1:
            *x = w - 1 - j;
            *y = i;
            break;
        // Half a turn keeps the size and mirrors both axes: in a 4x2 source, result (0, 0) comes
        // from (3, 1).
        case 2:
            *x = w - 1 - i;
            *y = h - 1 - j;
            break;
        // Three turns counter-clockwise, or one clockwise: the result's column picks the source
        // row, counted from the bottom. For a 4x2 source, result (0, 0) comes from (0, 1).
        case 3:
            *x = j;
            *y = h - 1 - i;
            break;
        // Orientation 0 maps each pixel to itself. Handling it as the default also means x and y
        // are set for whatever value is passed.
        default:
            *x = i;
            *y = j;
            break;
    }
}

// The turned image of `bpp`-byte pixels, by the mapping above.
std::vector<uint8_t> turnReference(const uint8_t* pixels, int w, int h, int bpp, int orientation) {
    const bool quarter = orientation & 1;
    const int ow = quarter ? h : w, oh = quarter ? w : h;
    // Sized by the turned sides. The loops below run over result pixels and fetch the source of
    // each, so the whole output gets written.
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * bpp);
    for (int j = 0; j < oh; ++j)
        for (int i = 0; i < ow; ++i) {
            int x, y;
            sourceOf(orientation, w, h, i, j, &x, &y);
            // The widening to size_t comes before the multiplications, which keeps the byte
            // offsets out of int arithmetic.
            memcpy(&out[(static_cast<size_t>(j) * ow + i) * bpp], pixels + (static_cast<size_t>(y) * w + x) * bpp,
                   static_cast<size_t>(bpp));
        }
    return out;
}

// Builds the debug line PXImage_rotate is expected to log. The angle appears as the caller gave it
// while the orientation is folded, so -90 is printed beside orient = 3.
std::string rotationLine(int angle, int w, int h) {
    const int o = orientationOf(angle);
    const int ow = (o & 1) ? h : w, oh = (o & 1) ? w : h;
    // The pivot uses integer halves. One quarter turn puts it at (w/2, w/2), three at (h/2, h/2),
    // and the others at (w/2, h/2): for 4x2 that is 2,2 at 90 and 1,1 at -90, and for 5x3 it is
    // 2,1 at 180.
    const int px = o == 3 ? h / 2 : w / 2;
    const int py = o == 1 ? w / 2 : o == 3 ? h / 2 : h / 2;
    return "Rotation parameters: angle = " + std::to_string(angle) + ", orient = " + std::to_string(o) +
           ", in w/h = " + std::to_string(w) + "x" + std::to_string(h) + ", out w/h = " + std::to_string(ow) + "x" +
           std::to_string(oh) + ", pivot = " + std::to_string(px) + "," + std::to_string(py);
}

// Multiples of 90 on both sides of zero and beyond a full turn, so the folding is tested as well:
// 540 must act as 180, -450 as 270 and -720 as 0.
const int kAngles[] = {0, 90, 180, 270, -90, -180, -270, 360, 450, -450, 540, -720};
// Wide, tall, square and odd sizes, with single rows, single columns and a lone pixel, where a
// slip of one in the mapping would leave the image.
const std::pair<int, int> kSizes[] = {{4, 2}, {2, 4}, {4, 4}, {6, 4}, {5, 3},   {3, 5},
                                      {5, 5}, {7, 1}, {1, 7}, {1, 1}, {33, 17}, {64, 48}};

TEST(Rotate, RgbaImagesOfEverySizeTurnByTheMapping) {
    for (const auto& size : kSizes) {
        const int w = size.first, h = size.second;
        for (int angle : kAngles) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(angle));
            TestImage img(w, h, PX_FORMAT_RGBA, static_cast<size_t>(4) * w * h);
            // Weighting the width keeps mirrored sizes apart: 4x2 fills from 126 and 2x4 from 66.
            img.fill(static_cast<uint32_t>(w * 31 + h));
            // The reference has to be computed first, because PXImage_rotate turns the pixels in
            // place.
            const std::vector<uint8_t> expected = turnReference(img.bytes(), w, h, 4, orientationOf(angle));
            // Capturing starts after the record is set up, so the count of one below is about the
            // turn alone.
            RwLogCapture log;
            ASSERT_EQ(PXImage_rotate(img.get(), angle), 0) << log.dump();
            const bool quarter = orientationOf(angle) & 1;
            EXPECT_EQ(img.get()->width, quarter ? h : w);
            EXPECT_EQ(img.get()->height, quarter ? w : h);
            ASSERT_EQ(0, memcmp(img.bytes(), expected.data(), expected.size()));
            EXPECT_TRUE(img.guardIntact());
            // The parameter line is the only one an RGBA turn may log, and it is due for angles
            // that change nothing too, such as 0 and 360.
            EXPECT_EQ(log.count(), 1u) << log.dump();
            EXPECT_TRUE(log.contains(RW_LOG_DEBUG, rotationLine(angle, w, h))) << log.dump();
        }
    }
}

// The lines are spelled out here instead of built by rotationLine, so a mistake in that helper
// cannot hide the same mistake in the library. Only the log is looked at, so the pixels are left
// unset.
TEST(Rotate, DebugLineReportsTheIntegerPivot) {
    const struct {
        int w, h, angle;
        const char* line;
    } cases[] = {
        {4, 2, 90, "Rotation parameters: angle = 90, orient = 1, in w/h = 4x2, out w/h = 2x4, pivot = 2,2"},
        {4, 2, -90, "Rotation parameters: angle = -90, orient = 3, in w/h = 4x2, out w/h = 2x4, pivot = 1,1"},
        {6, 4, 90, "Rotation parameters: angle = 90, orient = 1, in w/h = 6x4, out w/h = 4x6, pivot = 3,3"},
        {2, 4, 90, "Rotation parameters: angle = 90, orient = 1, in w/h = 2x4, out w/h = 4x2, pivot = 1,1"},
        {5, 3, 180, "Rotation parameters: angle = 180, orient = 2, in w/h = 5x3, out w/h = 5x3, pivot = 2,1"},
    };
    for (const auto& c : cases) {
        PXImage* img = PXImage_createNew(c.w, c.h, PX_FORMAT_RGBA);
        RwLogCapture log;
        EXPECT_EQ(PXImage_rotate(img, c.angle), 0);
        EXPECT_TRUE(log.contains(RW_LOG_DEBUG, c.line)) << log.dump();
        PXImage_destroy(img);
    }
}

TEST(Rotate, FourByTwoCornersLandWhereTheyShould) {
    // Pixel (x, y) of a 4 x 2 image holds x + 10 y in its red byte.
    PXImage* img = PXImage_createNew(4, 2, PX_FORMAT_RGBA);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) img->data[(y * 4 + x) * 4] = static_cast<unsigned char>(x + 10 * y);
    // The result is two pixels wide, and its rows read 3 13, 2 12, 1 11, 0 10 in the red bytes.
    ASSERT_EQ(PXImage_rotate(img, 90), 0);
    ASSERT_EQ(img->width, 2);
    EXPECT_EQ(img->data[0], 3);              // top-left: the source's top-right (3, 0)
    // Row 3 of a two-pixel-wide image starts at pixel 3 * 2, and the final factor 4 turns pixels
    // into bytes.
    EXPECT_EQ(img->data[(3 * 2) * 4], 0);    // bottom-left: the source's (0, 0)
    // Undoes the first turn, so the 270 that follows starts from the original 4x2 layout. Its
    // first pixel is then the source's (0, 1), which holds 0 + 10 * 1.
    ASSERT_EQ(PXImage_rotate(img, -90), 0);  // back
    ASSERT_EQ(PXImage_rotate(img, 270), 0);
    EXPECT_EQ(img->data[0], 10);  // top-left: the source's (0, 1)
    PXImage_destroy(img);
}

// Formats whose trip through RGBA is exact: the turned record must hold the turned pixels.
TEST(Rotate, OtherFormatsTurnThroughRgbaAndKeepTheirBuffer) {
    const struct {
        uint32_t format;
        int bpp;
        int w, h;
    } cases[] = {
        {PX_FORMAT_RGB8, 3, 5, 3}, {PX_FORMAT_BGR8, 3, 4, 6}, {PX_FORMAT_BGRA, 4, 3, 7},
        {PX_FORMAT_ARGB, 4, 6, 2}, {PX_FORMAT_ABGR, 4, 1, 5}, {PX_FORMAT_GREY, 1, 7, 3},
    };
    for (const auto& c : cases) {
        // Angle 0 is included because it has to leave the same warning and parameter line as a
        // real turn.
        for (int angle : {90, 180, -90, 0}) {
            SCOPED_TRACE(kivtest::fourccName(c.format) + " by " + std::to_string(angle));
            TestImage img(c.w, c.h, c.format, static_cast<size_t>(c.bpp) * c.w * c.h);
            img.fill(7);
            // The reference turns the pixels in their own layout with c.bpp bytes each and does no
            // conversion, which is valid only because these formats lose nothing through RGBA.
            const std::vector<uint8_t> expected = turnReference(img.bytes(), c.w, c.h, c.bpp, orientationOf(angle));
            const unsigned char* buffer = img.get()->data;
            RwLogCapture log;
            ASSERT_EQ(PXImage_rotate(img.get(), angle), 0) << log.dump();
            // The turned pixels must be written back into the caller's memory: the record keeps
            // its pointer, its format and its wrapped flag.
            EXPECT_EQ(img.get()->data, buffer);
            EXPECT_EQ(img.get()->format, c.format);
            EXPECT_EQ(img.get()->wrapped, 1);
            ASSERT_EQ(0, memcmp(img.bytes(), expected.data(), expected.size()));
            EXPECT_TRUE(img.guardIntact());
            const std::string warning =
                "Rotation is supported on RGBA images only for now: using temporary RGBA copy "
                "of this " +
                std::to_string(c.w) + "x" + std::to_string(c.h) + " '" + kivtest::fourccName(c.format) + "' image";
            // find gives the position of the entry, so 0 requires the warning to be the very first
            // line logged.
            EXPECT_EQ(log.find(RW_LOG_WARN, warning), 0) << log.dump();
            EXPECT_TRUE(log.contains(RW_LOG_DEBUG, rotationLine(angle, c.w, c.h))) << log.dump();
        }
    }
}

// The other RGB orders give the bytes of the way through an RGBA copy, taken here step by step,
// also for frames large enough to be turned in bands and tiles with partial ones at the edges.
TEST(Rotate, OtherRgbOrdersGiveTheBytesOfTheWayThroughRgba) {
    for (uint32_t format : {PX_FORMAT_RGB8, PX_FORMAT_BGR8, PX_FORMAT_BGRA, PX_FORMAT_ARGB, PX_FORMAT_ABGR}) {
        // 1031 and 1029 lie 7 and 5 past 1024, so tiles with a power-of-two side above one cannot
        // cover the frame evenly.
        for (const auto& size : {std::make_pair(7, 5), std::make_pair(1031, 1029)}) {
            const int w = size.first, h = size.second;
            for (int angle : {90, 180, 270}) {
                SCOPED_TRACE(kivtest::fourccName(format) + " " + std::to_string(w) + "x" + std::to_string(h) + " by " +
                             std::to_string(angle));
                const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
                TestImage img(w, h, format, bytes);
                img.fill(static_cast<uint32_t>(format + angle));
                // The reference must be copied from img before img itself is turned. It then takes
                // the three public steps: to RGBA, turn, and back.
                PXImage* rgba = PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA);
                ASSERT_EQ(PXImage_rotate(rgba, angle), 0);
                PXImage* back = PXImage_copyAndConvert(rgba, format);
                ASSERT_NE(back, nullptr);
                ASSERT_EQ(PXImage_rotate(img.get(), angle), 0);
                EXPECT_EQ(img.get()->width, back->width);
                EXPECT_EQ(0, memcmp(img.bytes(), back->data, bytes));
                EXPECT_TRUE(img.guardIntact());
                PXImage_destroy(rgba);
                PXImage_destroy(back);
            }
        }
    }
}

// The way through an RGBA copy logs its two conversions around the turn; the other RGB orders,
// turned as they are, log them all the same.
TEST(Rotate, OtherRgbOrdersLogTheConversionsOfTheWayThroughRgba) {
    for (uint32_t format : {PX_FORMAT_RGB8, PX_FORMAT_BGR8, PX_FORMAT_BGRA, PX_FORMAT_ARGB, PX_FORMAT_ABGR}) {
        const std::string name = kivtest::fourccName(format);
        SCOPED_TRACE(name);
        TestImage img(6, 4, format, static_cast<size_t>(PXImage_requiredSize(6, 4, format)));
        img.fill(format);
        RwLogCapture log;
        ASSERT_EQ(PXImage_rotate(img.get(), 90), 0);
        const int warning = log.find(3,
                                     "Rotation is supported on RGBA images only for now: using temporary RGBA copy "
                                     "of this 6x4 '" +
                                         name + "' image");
        // The search starts at the warning's position, and the next one at this line's, so the
        // three messages are looked for in the order they should appear.
        const int toRgba = log.find(RW_LOG_DEBUG, "[PXImage] Converting from 6x4 " + name + " to 6x4 RGBA", warning);
        // The RGBA side already has the turned size, 4x6, while the record being written is still
        // named with its old 6x4.
        const int back = log.find(RW_LOG_DEBUG, "[PXImage] Converting from 4x6 RGBA to 6x4 " + name, toRgba);
        EXPECT_GE(warning, 0) << log.dump();
        EXPECT_GT(toRgba, warning) << log.dump();
        EXPECT_GT(back, toRgba) << log.dump();
    }
}

// The YUV layouts do not survive the trip through RGBA byte for byte; the result must be what the
// conversions give around a turn by the mapping.
std::vector<uint8_t> turnedThroughRgba(const PXImage* img, int orientation, const std::vector<uint8_t>& buffer) {
    // Works on an RGBA copy and leaves the record alone, so the caller can turn that same record
    // afterwards and compare.
    PXImage* rgba = PXImage_copyAndConvert(img, PX_FORMAT_RGBA);
    // The turn comes from the reference mapping and not from PXImage_rotate, so the expected bytes
    // do not depend on the function under test.
    std::vector<uint8_t> turned = turnReference(rgba->data, img->width, img->height, 4, orientation);
    const bool quarter = orientation & 1;
    PXImage* turnedImage = PXImage_createWrap(turned.data(), quarter ? img->height : img->width,
                                              quarter ? img->width : img->height, PX_FORMAT_RGBA, 0, 0);
    // Starting from the record's whole buffer carries the guard bytes and a chroma gap into the
    // expected result, which lets the caller compare complete buffers.
    std::vector<uint8_t> out = buffer;
    // The target keeps the unturned width and height although the RGBA image has the turned ones.
    // This is the same pairing as in the logged "from 4x6 RGBA to 6x4" conversion, and the call
    // must accept it.
    PXImage* target = PXImage_createWrap(out.data(), img->width, img->height, img->format, static_cast<int>(img->size),
                                         img->chromaOffset);
    EXPECT_EQ(PXImage_convert(turnedImage, target), 0);
    for (PXImage* p : {rgba, turnedImage, target}) PXImage_destroy(p);
    return out;
}

TEST(Rotate, YuvFormatsTurnThroughRgba) {
    // Sides are even, as the chroma needs, also after a quarter turn. The last two rows set the
    // chroma apart: the luma of 8x4 ends at 32 and that of 6x4 at 24, so offsets 48 and 40 both
    // leave a 16-byte gap.
    const struct {
        uint32_t format;
        int w, h;
        uint32_t chromaOffset;
    } cases[] = {
        {PX_FORMAT_NV21, 8, 4, 0}, {PX_FORMAT_NV12, 6, 10, 0}, {PX_FORMAT_YV12, 4, 8, 0},  {PX_FORMAT_YUVP, 10, 6, 0},
        {PX_FORMAT_YUYV, 4, 6, 0}, {PX_FORMAT_YVYU, 6, 2, 0},  {PX_FORMAT_NV21, 8, 4, 48}, {PX_FORMAT_YV12, 6, 4, 40},
    };
    for (const auto& c : cases) {
        for (int angle : {90, 180, 270}) {
            SCOPED_TRACE(kivtest::fourccName(c.format) + " by " + std::to_string(angle) +
                         (c.chromaOffset ? " chroma apart" : ""));
            const size_t bytes = TestImage::bytesFor(c.w, c.h, c.format, c.chromaOffset);
            TestImage img(c.w, c.h, c.format, bytes, c.chromaOffset, static_cast<uint32_t>(bytes));
            img.fill(3);
            const std::vector<uint8_t> expected = turnedThroughRgba(img.get(), orientationOf(angle), img.buffer());
            ASSERT_EQ(PXImage_rotate(img.get(), angle), 0);
            // The recorded size and chroma offset belong to the buffer and must survive a turn
            // that swaps width and height.
            EXPECT_EQ(img.get()->size, bytes);
            EXPECT_EQ(img.get()->chromaOffset, c.chromaOffset);
            EXPECT_EQ(img.buffer(), expected);
        }
    }
}

TEST(Rotate, Nv21CameraFrameKeepsItsBufferSizeAndChromaOffset) {
    PXImage* img = PXImage_createNew(640, 480, PX_FORMAT_NV21);
    memset(img->data, 0x80, img->size);
    const unsigned char* buffer = img->data;
    RwLogCapture log;
    ASSERT_EQ(PXImage_rotate(img, 90), 0);
    EXPECT_EQ(img->width, 480);
    EXPECT_EQ(img->height, 640);
    EXPECT_EQ(img->data, buffer);
    // 640 * 480 luma bytes and half as many for chroma make 307200 + 153600 = 460800, whichever
    // side is the width.
    EXPECT_EQ(img->size, 460800u);
    EXPECT_EQ(img->chromaOffset, 0u);
    EXPECT_TRUE(log.contains(RW_LOG_WARN,
                             "Rotation is supported on RGBA images only for now: using temporary RGBA copy of this "
                             "640x480 'NV21' image"));
    PXImage_destroy(img);
}

TEST(Rotate, RefusedRecordsStayUntouched) {
    // "bytes" is how much memory the test image gets and "recorded" is the size its record claims,
    // with 0 for none given. For RGBA 4x2 the claim must be exactly 32, so 48 is refused like 24.
    // NV21 4x2 needs 8 + 4 = 12, which makes 11 one byte short.
    const struct {
        int w, h;
        uint32_t format;
        size_t bytes;
        uint32_t recorded;
        int angle;
        int code;
        const char* name;
    } cases[] = {
        {4, 2, PX_FORMAT_RGBA, 32, 0, 45, PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {4, 2, PX_FORMAT_RGBA, 32, 0, 100, PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {0, 2, PX_FORMAT_RGBA, 32, 0, 90, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {4, 2, 0x31323334u, 32, 0, 90, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {4, 2, PX_FORMAT_RGBA, 48, 48, 90, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},  // more than 4 w h
        {4, 2, PX_FORMAT_RGBA, 24, 24, 90, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},  // less than 4 w h
        {4, 2, PX_FORMAT_RGBA, 24, 24, 180, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {4, 2, PX_FORMAT_NV21, 11, 11, 90, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},  // convert refuses
        {3, 2, PX_FORMAT_NV21, 9, 0, 90, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},    // odd 4:2:0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kivtest::fourccName(c.format) + " " + std::to_string(c.angle));
        TestImage img(c.w, c.h, c.format, c.bytes, 0, c.recorded);
        img.fill(5);
        const std::vector<uint8_t> before = img.buffer();
        RwLogCapture log;
        EXPECT_EQ(PXImage_rotate(img.get(), c.angle), c.code);
        // At least one report and not exactly one, which leaves room for a refusal that is
        // reported at more than one level.
        EXPECT_GE(log.countReports(c.name, c.code, kPath), 1) << log.dump();
        // The comparison takes in the guard bytes, and the sides are checked as well, since a
        // refused turn must not swap them.
        EXPECT_EQ(img.buffer(), before);
        EXPECT_EQ(img.get()->width, c.w);
        EXPECT_EQ(img.get()->height, c.h);
    }
    RwLogCapture log;
    EXPECT_EQ(PXImage_rotate(nullptr, 90), PX_ERROR_NULL_PARAM);
    PXImage* empty = PXImage_createEmpty(4, 4, PX_FORMAT_RGBA);
    EXPECT_EQ(PXImage_rotate(empty, 90), PX_ERROR_NULL_PARAM);
    // One report for the missing record and one for the record without a pixel buffer.
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 2);
    PXImage_destroy(empty);
}

// A caller may hold a record's buffer elsewhere (a second record over it, a mapping): every turn,
// refused ones included, leaves `data` where it was, whether the record owns its buffer or wraps
// one, and an owned record ends with the same bytes as a wrapped one. The large frame is past the
// size from which a turn buffer is kept between calls.
TEST(Rotate, EveryTurnKeepsTheRecordsBuffer) {
    const std::vector<uint32_t>& formats = kivtest::allFormats();
    const int angles[] = {0, 90, 180, 270, -90, 45};
    for (uint32_t format : formats) {
        // Even sides suit each layout in both orientations, so one list serves all the formats.
        std::vector<std::pair<int, int>> sizes = {{4, 2}, {64, 32}};
        if (format == PX_FORMAT_RGBA || format == PX_FORMAT_NV21) sizes.push_back({1280, 1024});
        for (const auto& size : sizes) {
            for (int angle : angles) {
                SCOPED_TRACE(kivtest::fourccName(format) + " " + std::to_string(size.first) + "x" +
                             std::to_string(size.second) + " by " + std::to_string(angle));
                const int w = size.first, h = size.second;
                const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
                TestImage wrapped(w, h, format, bytes);
                wrapped.fill(11);
                // The deleter frees the record even when a failed ASSERT leaves the test early.
                std::unique_ptr<PXImage, void (*)(PXImage*)> owned(PXImage_createNew(w, h, format), PXImage_destroy);
                ASSERT_NE(owned, nullptr);
                // Both records start from the same bytes; otherwise the comparison after the turns
                // would mean nothing.
                memcpy(owned->data, wrapped.bytes(), bytes);
                const unsigned char* ownedBuffer = owned->data;
                const unsigned char* wrappedBuffer = wrapped.get()->data;
                RwLogCapture log;
                // Only 45 leaves a remainder. -90 % 90 is 0, so the negative quarter turn counts
                // as valid.
                const int want = angle % 90 == 0 ? 0 : PX_ERROR_INVALID_PARAM;
                EXPECT_EQ(PXImage_rotate(owned.get(), angle), want);
                EXPECT_EQ(PXImage_rotate(wrapped.get(), angle), want);
                EXPECT_EQ(owned->data, ownedBuffer);
                EXPECT_EQ(wrapped.get()->data, wrappedBuffer);
                EXPECT_EQ(owned->wrapped, 0);
                EXPECT_EQ(owned->width, wrapped.get()->width);
                // Holds after a refusal too: both records then still have the bytes they were
                // given.
                ASSERT_EQ(0, memcmp(owned->data, wrapped.bytes(), bytes));
                // The buffer stays the record's through a second turn as well.
                if (want == 0) {
                    // The second turn starts from the swapped sides, so a 4x2 record goes to 2x4
                    // and back to 4x2 in the same memory.
                    EXPECT_EQ(PXImage_rotate(owned.get(), angle), 0);
                    EXPECT_EQ(owned->data, ownedBuffer);
                }
            }
        }
    }
}

// Nearest neighbour with the sample under each result pixel's centre:
// source column floor((2 i + 1) sw / (2 dw)). Exact for the cases below, whose factors are powers
// of two or whose source sizes are odd: no centre then maps onto a pixel boundary, where the
// single-precision factor could tip the choice.
std::vector<uint8_t> scaleReference(const uint8_t* pixels, int sw, int sh, int dw, int dh) {
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    for (int j = 0; j < dh; ++j) {
        // Twice the centre is used so that the sum stays in integers, and 2LL keeps the products
        // from overflowing an int. Going from 2 to 4, the rows come out as 2/8, 6/8, 10/8 and
        // 14/8, that is 0 0 1 1. The last index stays below sh because 2j + 1 is less than 2dh.
        const int y = static_cast<int>((2LL * j + 1) * sh / (2LL * dh));
        for (int i = 0; i < dw; ++i) {
            const int x = static_cast<int>((2LL * i + 1) * sw / (2LL * dw));
            memcpy(&out[(static_cast<size_t>(j) * dw + i) * 4], pixels + (static_cast<size_t>(y) * sw + x) * 4, 4);
        }
    }
    return out;
}

TEST(Scale, UpDownAndOddRatiosMatchNearestNeighbour) {
    // The axes are independent, so some rows shrink one and grow the other: 8x4 to 2x8, or 33x1 to
    // 1x33, where the single column samples source column 33 / 2 = 16. Equal sizes must give a
    // plain copy.
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {
        {2, 2, 4, 4},   {4, 4, 2, 2},      {4, 4, 1, 1},   {8, 4, 2, 8},         {5, 3, 7, 11},
        {7, 9, 3, 4},   {9, 5, 4, 7},      {1, 1, 3, 2},   {5, 5, 5, 5},         {3, 7, 8, 8},
        {15, 9, 40, 4}, {101, 75, 64, 48}, {33, 1, 1, 33}, {255, 127, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        TestImage src(c.sw, c.sh, PX_FORMAT_RGBA, static_cast<size_t>(4) * c.sw * c.sh);
        src.fill(9);
        TestImage dst(c.dw, c.dh, PX_FORMAT_RGBA, static_cast<size_t>(4) * c.dw * c.dh);
        const std::vector<uint8_t> expected = scaleReference(src.bytes(), c.sw, c.sh, c.dw, c.dh);
        RwLogCapture log;
        ASSERT_EQ(PXImage_scale(src.get(), dst.get()), 0) << log.dump();
        ASSERT_EQ(0, memcmp(dst.bytes(), expected.data(), expected.size()));
        EXPECT_TRUE(dst.guardIntact());
        // A scale that succeeds is still expected to log one line, and that line is a
        // PX_ERROR_UNKNOWN report. Code that reads the log must not take it for a failure.
        EXPECT_EQ(log.count(), 1u) << log.dump();
        EXPECT_EQ(log.countReports("PX_ERROR_UNKNOWN", -1, kPath), 1) << log.dump();
    }
}

TEST(Scale, TwoByTwoUpscaleRepeatsEachPixelOverABlock) {
    const unsigned char pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The cast is needed because the wrap takes a writable pointer; the pixels serve only as the
    // source.
    PXImage* src = PXImage_createWrap(const_cast<unsigned char*>(pixels), 2, 2, PX_FORMAT_RGBA, 0, 0);
    PXImage* dst = PXImage_createEmpty(4, 4, PX_FORMAT_RGBA);
    ASSERT_EQ(PXImage_scale(src, dst), 0);
    ASSERT_NE(dst->data, nullptr);
    EXPECT_EQ(dst->size, 64u);
    // Halving both coordinates finds the source pixel of a 2x2 block: result (3, 1) must equal
    // source pixel (1, 0), the bytes 5 to 8.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(0, memcmp(dst->data + (y * 4 + x) * 4, pixels + ((y / 2) * 2 + x / 2) * 4, 4)) << x << "," << y;
    PXImage_destroy(src);
    PXImage_destroy(dst);
}

TEST(Scale, HeaderOnlyDestinationGetsItsBuffer) {
    PXImage* src = PXImage_createNew(4, 4, PX_FORMAT_RGBA);
    // A uniform source makes the expected value independent of which pixels are sampled, so this
    // test is about the buffer alone.
    memset(src->data, 0x33, src->size);
    PXImage* dst = PXImage_createEmpty(2, 2, PX_FORMAT_RGBA);
    RwLogCapture log;
    ASSERT_EQ(PXImage_scale(src, dst), 0);
    EXPECT_EQ(dst->size, 16u);
    // The new buffer belongs to the record and is not marked as wrapped, the same state as a
    // record from PXImage_createNew.
    EXPECT_EQ(dst->wrapped, 0);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(dst->data[i], 0x33);
    EXPECT_EQ(log.countReports("PX_ERROR_UNKNOWN", -1, kPath), 1) << log.dump();
    PXImage_destroy(src);
    PXImage_destroy(dst);
}

TEST(Scale, RefusalsCarryTheUnknownReportLineFirst) {
    unsigned char a[64], b[256];
    // A row gives the source's size and format, the destination's, the size recorded for the
    // destination, and the expected code, name and message. 63 is one byte below the 4 * 4 * 4 =
    // 64 required. That row has no message, so only its report is checked.
    const struct {
        int sw, sh;
        uint32_t sf;
        int dw, dh;
        uint32_t df;
        uint32_t dstRecorded;
        int code;
        const char* name;
        const char* message;
    } cases[] = {
        {4, 4, PX_FORMAT_RGBA, 0, 4, PX_FORMAT_RGBA, 0, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE",
         "PXImage_scale: invalid image dimensions (<=0)"},
        {4, -1, PX_FORMAT_RGBA, 4, 4, PX_FORMAT_RGBA, 0, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE",
         "PXImage_scale: invalid image dimensions (<=0)"},
        {4, 4, PX_FORMAT_BGRA, 4, 4, PX_FORMAT_RGBA, 0, PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM",
         "PXImage_scale supports only ANDROID_BITMAP format for now"},
        {4, 4, PX_FORMAT_RGBA, 4, 4, PX_FORMAT_NV21, 0, PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM",
         "PXImage_scale supports only ANDROID_BITMAP format for now"},
        {4, 4, PX_FORMAT_RGBA, 4, 4, PX_FORMAT_RGBA, 63, PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled for each case, so the loop at the end can tell whether the refused call wrote
        // to the destination.
        memset(b, 0x44, sizeof b);
        PXImage* src = PXImage_createWrap(a, c.sw, c.sh, c.sf, sizeof a, 0);
        PXImage* dst = PXImage_createWrap(b, c.dw, c.dh, c.df, static_cast<int>(c.dstRecorded), 0);
        RwLogCapture log;
        EXPECT_EQ(PXImage_scale(src, dst), c.code);
        // Fatal, because the next line reads entry 0. Two lines are the minimum: the unknown
        // report that comes first and the report of the real cause.
        ASSERT_GE(log.count(), 2u);
        EXPECT_TRUE(RwLogCapture::isReportLine(log.entries()[0].text, "PX_ERROR_UNKNOWN", -1, kPath)) << log.dump();
        if (c.message) {
            EXPECT_TRUE(log.contains(RW_LOG_ERROR, c.message)) << log.dump();
        }
        EXPECT_EQ(log.countReports(c.name, c.code, kPath), 1) << log.dump();
        for (unsigned char byte : b) ASSERT_EQ(byte, 0x44);
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    {
        // A source whose recorded size is below its header's 4 x w x h is not read past.
        PXImage* shortSource = PXImage_createWrap(a, 4, 4, PX_FORMAT_RGBA, 60, 0);
        // The destination is complete at 64 bytes, so the refusal can only come from the source,
        // whose 60 recorded bytes are one pixel short.
        PXImage* dst = PXImage_createWrap(b, 4, 4, PX_FORMAT_RGBA, 64, 0);
        memset(b, 0x44, sizeof b);
        RwLogCapture log;
        EXPECT_EQ(PXImage_scale(shortSource, dst), PX_ERROR_INVALID_SIZE);
        EXPECT_EQ(log.countReports("PX_ERROR_INVALID_SIZE", -4, kPath), 1) << log.dump();
        for (unsigned char byte : b) ASSERT_EQ(byte, 0x44);
        PXImage_destroy(shortSource);
        PXImage_destroy(dst);
    }
    PXImage* src = PXImage_createWrap(a, 4, 4, PX_FORMAT_RGBA, 0, 0);
    {
        // A destination too large to be given a buffer: its required size does not fit an int.
        PXImage* huge = PXImage_createEmpty(40000, 40000, PX_FORMAT_RGBA);
        RwLogCapture log;
        // 40000 * 40000 * 4 is 6.4 billion, above the int limit of 2147483647. The call is
        // expected to fail with PX_ERROR_INVALID_PARAM, name 0 bytes in its message and leave the
        // record without a buffer.
        EXPECT_EQ(PXImage_scale(src, huge), PX_ERROR_INVALID_PARAM);
        EXPECT_EQ(huge->data, nullptr);
        EXPECT_TRUE(log.contains(RW_LOG_ERROR, "PXImage_scale: allocation failed (0 bytes)")) << log.dump();
        PXImage_destroy(huge);
    }
    RwLogCapture log;
    EXPECT_EQ(PXImage_scale(src, nullptr), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(PXImage_scale(nullptr, src), PX_ERROR_NULL_PARAM);
    PXImage* noPixels = PXImage_createEmpty(4, 4, PX_FORMAT_RGBA);
    // A missing buffer is an error only for the source; the same kind of record as a destination
    // is given one, as the tests above show.
    EXPECT_EQ(PXImage_scale(noPixels, src), PX_ERROR_NULL_PARAM);
    // These null refusals must come before the unknown report is logged, unlike the refusals in
    // the table, which follow it.
    EXPECT_EQ(log.countReports("PX_ERROR_UNKNOWN", -1, kPath), 0) << log.dump();
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 3) << log.dump();
    PXImage_destroy(noPixels);
    PXImage_destroy(src);
}

}  // namespace

namespace {

// What the trip through RGBA gives, by the public calls: the record converted into RGBA, the
// RGBA record turned, converted back into a record of the turned size.
std::vector<uint8_t> threePassTurn(const std::vector<uint8_t>& pixels, uint32_t format, int w, int h, int angle) {
    // The pixels are copied because the wrap needs writable memory and the argument is const. The
    // output has the same length, as a turn does not change the number of bytes.
    std::vector<uint8_t> source = pixels, rgbaBytes(size_t(w) * h * 4), out(pixels.size());
    // Compared with 0 and not with 1, since -90 / 90 % 2 is -1 in C++.
    const bool quarter = (angle / 90) % 2 != 0;
    PXImage* src = PXImage_createWrap(source.data(), w, h, format, int(source.size()), 0);
    PXImage* rgba = PXImage_createWrap(rgbaBytes.data(), w, h, PX_FORMAT_RGBA, int(rgbaBytes.size()), 0);
    PXImage* dst = PXImage_createWrap(out.data(), quarter ? h : w, quarter ? w : h, format, int(out.size()), 0);
    EXPECT_EQ(PXImage_convert(src, rgba), 0);
    // Turned in place, so rgba has the swapped sides when it is converted into dst, which was
    // wrapped with the turned size from the start. The RGBA turn itself is checked against the
    // mapping in the tests above.
    EXPECT_EQ(PXImage_rotate(rgba, angle), 0);
    EXPECT_EQ(PXImage_convert(rgba, dst), 0);
    PXImage_destroy(src);
    PXImage_destroy(rgba);
    PXImage_destroy(dst);
    return out;
}

}  // namespace

// 4:2:0 records turn tile by tile: the bytes of the three passes, for sizes that leave partial
// tiles on both sides (and, at 1280x720, bands on several threads), in their own buffer and into
// another record.
TEST(Rotate, Yuv420TurnsGiveTheBytesOfTheTripThroughRgba) {
    // 2x2 is the smallest 4:2:0 image with whole chroma samples. 130, 66 and 322 lie 2 past a
    // multiple of 64, while 64x192 is made of exact multiples.
    struct Size {
        int w, h;
    } sizes[] = {{2, 2}, {130, 66}, {64, 192}, {322, 250}, {1280, 720}};
    for (uint32_t format : {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YV12, PX_FORMAT_YUVP}) {
        for (const Size& s : sizes) {
            std::vector<uint8_t> pixels(size_t(PXImage_requiredSize(s.w, s.h, format)));
            // i * 37 alone would repeat after 256 bytes in the low byte; the second term adds 11
            // every 128 bytes, so byte 256 is 22 where byte 0 is 0. Blocks put in the wrong place
            // therefore show up.
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + (i >> 7) * 11);
            for (int angle : {90, 180, 270, -90}) {
                const std::vector<uint8_t> want = threePassTurn(pixels, format, s.w, s.h, angle);
                // own is a copy for the turn in place, and other starts as 0x5C so that bytes left
                // unwritten tend to stand out.
                std::vector<uint8_t> own = pixels, other(pixels.size(), 0x5C);
                PXImage* img = PXImage_createWrap(own.data(), s.w, s.h, format, int(own.size()), 0);
                const bool quarter = angle % 180 != 0;
                // Wraps the shared pixels directly. They are used again for the next angle, so
                // PXImage_rotateInto must leave its source as it was.
                PXImage* src = PXImage_createWrap(pixels.data(), s.w, s.h, format, int(pixels.size()), 0);
                PXImage* dst = PXImage_createWrap(other.data(), quarter ? s.h : s.w, quarter ? s.w : s.h, format,
                                                  int(other.size()), 0);
                ASSERT_EQ(PXImage_rotate(img, angle), 0);
                ASSERT_EQ(PXImage_rotateInto(src, dst, angle), 0);
                EXPECT_EQ(img->width, quarter ? s.h : s.w);
                // Compared as a bool, so a failure prints the format, size and angle instead of
                // the contents of two large vectors.
                EXPECT_TRUE(own == want) << kivtest::fourccName(format) << " " << s.w << "x" << s.h << " " << angle;
                EXPECT_TRUE(other == want) << kivtest::fourccName(format) << " " << s.w << "x" << s.h << " into";
                PXImage_destroy(img);
                PXImage_destroy(src);
                PXImage_destroy(dst);
            }
        }
    }
}
