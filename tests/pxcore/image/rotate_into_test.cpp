// A turn into another record: the bytes PXImage_rotate leaves in a copy of the source, libyuv's
// ARGBRotate for RGBA, the source untouched, and refusals that write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef KIV_WITH_LIBYUV
#include <libyuv.h>
#endif

#include "PXImageOps.h"
#include "RWLog.h"
#include "into_refusals.h"
#include "rw_log_capture.h"
#include "test_image.h"
#include "formats.h"

using kivtest::RwLogCapture;
using kivtest::TestImage;

namespace {

// Goes to the shared refusal check below, next to each row's error code and the name of that code.
const char kPath[] = "pxcore/src/px_image";

const std::vector<uint32_t>& kFormats = kivtest::allFormats();

// Integer division counts the quarter turns and the low bit tells odd from even: 90, 270 and 450
// give 1, 3 and 5, and -90 gives -1, whose low bit is set too. 180 gives 2, so width and height
// stay.
bool quarter(int angle) { return ((angle / 90) & 1) != 0; }

// The turned bytes as PXImage_rotate leaves them in a copy of src's buffer.
std::vector<uint8_t> rotatedCopy(TestImage& src, int angle) {
    const PXImage* s = src.get();
    // The guard bytes at the end of the buffer are left off, so the copy holds pixel bytes alone
    // and can be compared over its full length.
    std::vector<uint8_t> copy(src.buffer().begin(), src.buffer().end() - kivtest::kGuardBytes);
    PXImage* img = PXImage_createWrap(copy.data(), s->width, s->height, s->format, 0, 0);
    // A non-fatal check, since gtest's ASSERT macros return without a value and this function
    // returns the bytes.
    EXPECT_EQ(PXImage_rotate(img, angle), 0);
    // The record only wraps the vector's memory, so the bytes outlive it and can be returned.
    PXImage_destroy(img);
    return copy;
}

// Being void, this helper can use ASSERT: a failed turn ends this one case and the caller's loop
// goes on with the next.
void checkAgainstRotate(uint32_t format, int w, int h, int angle) {
    SCOPED_TRACE(kivtest::fourccName(format) + " " + std::to_string(w) + "x" + std::to_string(h) + " by " +
                 std::to_string(angle));
    // One byte count serves both records, because a turn swaps the sides and keeps the number of
    // pixels: 7x5 and 5x7 RGBA both take 140 bytes.
    const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
    TestImage src(w, h, format, bytes);
    // The fill differs by format and angle; with a negative angle the sum simply wraps, being
    // unsigned.
    src.fill(static_cast<uint32_t>(format + angle));
    // Taken with the guard bytes, so the comparison after the turn also notices a write past the
    // source's pixels.
    const std::vector<uint8_t> before = src.buffer();
    const std::vector<uint8_t> expected = rotatedCopy(src, angle);
    // The destination must have the turned size before the call: PXImage_rotateInto checks it and
    // does not set it, as the "unturned size" refusal below shows.
    TestImage dst(quarter(angle) ? h : w, quarter(angle) ? w : h, format, bytes);
    RwLogCapture log;
    ASSERT_EQ(PXImage_rotateInto(src.get(), dst.get(), angle), 0) << log.dump();
    EXPECT_EQ(0, memcmp(dst.bytes(), expected.data(), bytes));
    EXPECT_TRUE(dst.guardIntact());
    EXPECT_EQ(src.buffer(), before);
    EXPECT_EQ(src.get()->width, w);
    EXPECT_EQ(dst.get()->width, quarter(angle) ? h : w);
    EXPECT_EQ(dst.get()->format, format);
}

TEST(RotateInto, EveryFormatAndAngleGivesWhatRotateLeaves) {
    for (uint32_t format : kFormats) {
        // Odd sides where the layout takes them: the turn must place every pixel exactly.
        const bool anySize = format == PX_FORMAT_GREY || format == PX_FORMAT_RGB8 || format == PX_FORMAT_BGR8 ||
                             format == PX_FORMAT_RGBA || format == PX_FORMAT_BGRA || format == PX_FORMAT_ARGB ||
                             format == PX_FORMAT_ABGR;
        // Subsampled layouts get two even sides. A quarter turn makes the height the new width, so
        // even a 4:2:2 record needs an even height here; 4x3 YUYV turned to width 3 is among the
        // refusals.
        const int w = anySize ? 7 : 8, h = anySize ? 5 : 6;
        for (int angle : {0, 90, 180, 270, -90, 450}) checkAgainstRotate(format, w, h, angle);
    }
    // Frames large enough to be turned in bands over the workers.
    for (int angle : {90, 180, 270}) {
        // Both sides are odd, so no even band or tile size divides them and the edges get partial
        // ones.
        checkAgainstRotate(PX_FORMAT_RGBA, 1283, 1031, angle);
        checkAgainstRotate(PX_FORMAT_NV21, 1280, 720, angle);
    }
}

#ifdef KIV_WITH_LIBYUV
// libyuv turns clockwise, this library counter-clockwise for a positive angle.
TEST(RotateInto, RgbaMatchesLibyuvArgbRotate) {
    const struct {
        int angle;
        libyuv::RotationMode mode;
    } cases[] = {{0, libyuv::kRotate0}, {90, libyuv::kRotate270}, {180, libyuv::kRotate180}, {270, libyuv::kRotate90}};
    for (const auto& size : {std::make_pair(33, 17), std::make_pair(640, 480), std::make_pair(1283, 1031)}) {
        const int w = size.first, h = size.second;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(c.angle));
            const size_t bytes = static_cast<size_t>(w) * h * 4;
            TestImage src(w, h, PX_FORMAT_RGBA, bytes);
            src.fill(static_cast<uint32_t>(w + c.angle));
            // The output's width also sets its row stride in the libyuv call: 33x17 turned by 90
            // is 17 wide, so its rows are 68 bytes apart, not 132.
            const int ow = quarter(c.angle) ? h : w, oh = quarter(c.angle) ? w : h;
            TestImage dst(ow, oh, PX_FORMAT_RGBA, bytes);
            ASSERT_EQ(PXImage_rotateInto(src.get(), dst.get(), c.angle), 0);
            std::vector<uint8_t> expected(bytes);
            // ARGBRotate moves four-byte pixels whole and ignores what the channels mean, so it
            // can serve as the reference for RGBA. It takes the source's width and height, not the
            // turned ones.
            ASSERT_EQ(libyuv::ARGBRotate(src.bytes(), w * 4, expected.data(), ow * 4, w, h, c.mode), 0);
            EXPECT_EQ(0, memcmp(dst.bytes(), expected.data(), bytes));
        }
    }
}
#endif

// A 4:2:0 destination with its chroma placed apart gets it there; the gap stays.
TEST(RotateInto, DestinationKeepsItsOwnChromaOffset) {
    const int w = 8, h = 4;
    const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, PX_FORMAT_NV12));
    TestImage src(w, h, PX_FORMAT_NV12, bytes);
    src.fill(5);
    // Here the chroma follows the luma directly: 8x4 has 32 luma bytes, then 16 of chroma, 48 in
    // all.
    const std::vector<uint8_t> expected = rotatedCopy(src, 90);
    const uint32_t offset = 48;
    // Chroma starts at 48 instead of 32, and bytes / 3 = 16 is its length, so the record spans 64
    // bytes with a 16-byte gap. It is not filled, because the last check relies on the 0xE7 that a
    // fresh TestImage holds.
    TestImage dst(h, w, PX_FORMAT_NV12, offset + bytes / 3, offset, offset + bytes / 3);
    ASSERT_EQ(PXImage_rotateInto(src.get(), dst.get(), 90), 0);
    EXPECT_EQ(0, memcmp(dst.bytes(), expected.data(), 32));                     // luma
    EXPECT_EQ(0, memcmp(dst.bytes() + offset, expected.data() + 32, 16));       // chroma at the offset
    for (size_t i = 32; i < offset; ++i) EXPECT_EQ(dst.bytes()[i], 0xE7) << i;  // the gap, as it was
}

TEST(RotateInto, RefusalsWriteNothing) {
    // 32 bytes of pixels plus 64 spare, which keeps the overlapping destination inside the array.
    // The differing values 1 and 2 make a copy from one buffer to the other visible.
    std::vector<uint8_t> a(4 * 2 * 4 + 64, 1), b(4 * 2 * 4 + 64, 2);
    // A row gives data, width, height, format and recorded size for the source, then for the
    // destination, then angle, code and code name. A size of 31 is one byte below the 4 * 2 * 4 =
    // 32 needed. The overlapping destination starts at byte 28 of the source's 0 to 31, so the two
    // share just one pixel.
    const std::vector<kivtest::IntoRefusal> cases = {
        {"angle", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 2, 4, PX_FORMAT_RGBA, 0, 45, PX_ERROR_INVALID_PARAM,
         "PX_ERROR_INVALID_PARAM"},
        {"formats differ", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 2, 4, PX_FORMAT_BGRA, 0, 90,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"same buffer", a.data(), 4, 2, PX_FORMAT_RGBA, 0, a.data(), 2, 4, PX_FORMAT_RGBA, 0, 90,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"overlapping", a.data(), 4, 2, PX_FORMAT_RGBA, 0, a.data() + 28, 2, 4, PX_FORMAT_RGBA, 0, 90,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"unturned size", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 4, 2, PX_FORMAT_RGBA, 0, 90,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"small destination", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 2, 4, PX_FORMAT_RGBA, 31, 90,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"small source", a.data(), 4, 2, PX_FORMAT_RGBA, 31, b.data(), 2, 4, PX_FORMAT_RGBA, 0, 90,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"unknown format", a.data(), 4, 2, 0x31323334u, 0, b.data(), 2, 4, 0x31323334u, 0, 90, PX_ERROR_INVALID_SIZE,
         "PX_ERROR_INVALID_SIZE"},
        {"4:2:2 turned to an odd width", a.data(), 4, 3, PX_FORMAT_YUYV, 0, b.data(), 3, 4, PX_FORMAT_YUYV, 0, 90,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"no source buffer", nullptr, 4, 2, PX_FORMAT_RGBA, 0, b.data(), 2, 4, PX_FORMAT_RGBA, 0, 90,
         PX_ERROR_NULL_PARAM, "PX_ERROR_NULL_PARAM"},
        {"no destination buffer", a.data(), 4, 2, PX_FORMAT_RGBA, 0, nullptr, 2, 4, PX_FORMAT_RGBA, 0, 90,
         PX_ERROR_NULL_PARAM, "PX_ERROR_NULL_PARAM"},
    };
    // The shared check takes the operation as a callable, and its plain int argument is the row's
    // angle here.
    kivtest::expectRefusalsWriteNothing(a, b, cases, kPath, [](PXImage* src, PXImage* dst, int how) {
        return PXImage_rotateInto(src, dst, how);
    });
}

}  // namespace
