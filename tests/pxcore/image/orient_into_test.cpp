// Showing a record upright from an EXIF orientation: every value against a plainly written
// mapping (4:2:0 plane by plane), libyuv's mirror and turns for RGBA, the source untouched, and
// refusals that write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef KIV_WITH_LIBYUV
#include <libyuv.h>
#endif

#include "PXImageOps.h"
#include "RWLog.h"
#include "formats.h"
#include "into_refusals.h"
#include "rw_log_capture.h"
#include "test_image.h"

using kivtest::RwLogCapture;
using kivtest::TestImage;

namespace {

// Used by the refusal test alone, which hands it to expectRefusalsWriteNothing beside the case
// table.
const char kPath[] = "pxcore/src/px_image";

// Selects the formats for the whole-pixel test. The 4:2:0 formats stay out because their planes
// have different element sizes; they have a test of their own below.
bool isPixelFormat(uint32_t f) { return kiv::isRgbFamily(f) || kiv::isGrey(f); }

// Orientations 5 to 8 exchange the sides, so a 4x2 record needs a 2x4 destination. There is no
// range check: the mapping tests only pass 1 to 8.
bool transposes(int orientation) { return orientation >= 5; }

// The stored pixel that EXIF orientation `o` shows at (x, y) of the upright picture, as the
// EXIF standard's table gives it for a w x h stored picture.
void storedPixel(int o, int x, int y, int w, int h, int& sx, int& sy) {
    // Example for orientation 6 of a stored 4x2 picture, shown as 2x4: (0, 0) reads stored (0, 1),
    // the bottom left pixel, and (1, 0) reads stored (0, 0). The left column read upwards becomes
    // the top row, which is a clockwise quarter turn.
    switch (o) {
        case 1: sx = x, sy = y; break;
        case 2: sx = w - 1 - x, sy = y; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sx = x, sy = h - 1 - y; break;
        // From here on x runs over the stored height and y over the stored width, so sx has to
        // come from y and sy from x; the other way round would read outside a picture that is not
        // square.
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        // Orientation 8, but any value outside 1 to 7 lands here as well, so callers must keep to
        // the valid range.
        default: sx = w - 1 - y, sy = x; break;
    }
}

// Walks the upright picture and fetches the stored element for each place, so every output element
// is written exactly once. Rows are packed on both sides. bpp is the size of the element moved,
// not necessarily of a pixel: the 4:2:0 test passes 1 for a plane of single samples and 2 for a
// plane of chroma pairs.
std::vector<uint8_t> reference(const uint8_t* src, int w, int h, int bpp, int o) {
    const int ow = transposes(o) ? h : w, oh = transposes(o) ? w : h;
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * bpp);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            int sx, sy;
            storedPixel(o, x, y, w, h, sx, sy);
            // For a 4x2 RGBA picture and orientation 6, output (1, 2) lies at (2 * 2 + 1) * 4 = 20
            // and comes from stored (2, 0), at byte 8.
            memcpy(&out[(static_cast<size_t>(y) * ow + x) * bpp], src + (static_cast<size_t>(sy) * w + sx) * bpp, bpp);
        }
    return out;
}

// Runs one combination of format, size and orientation. A failing ASSERT returns from this helper
// only, so the caller's loops still go on to the remaining combinations.
void checkAgainstReference(uint32_t format, int w, int h, int o) {
    SCOPED_TRACE(kivtest::fourccName(format) + " " + std::to_string(w) + "x" + std::to_string(h) + " orientation " +
                 std::to_string(o));
    const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
    // The division is exact only for formats with whole bytes per pixel, such as 140 / 35 = 4 for
    // 7x5 RGBA. A 4:2:0 format would be cut from 1.5 to 1, which is why it must not be passed in
    // here.
    const int bpp = static_cast<int>(bytes / (static_cast<size_t>(w) * h));
    TestImage src(w, h, format, bytes);
    src.fill(static_cast<uint32_t>(format + o + w));
    // Taken before the call and compared afterwards, so that a write into the source is noticed.
    const std::vector<uint8_t> before = src.buffer();
    // Turning a picture keeps its number of pixels, so the same byte count fits both shapes.
    TestImage dst(transposes(o) ? h : w, transposes(o) ? w : h, format, bytes);
    RwLogCapture log;
    ASSERT_EQ(PXImage_orientInto(src.get(), dst.get(), o), 0) << log.dump();
    EXPECT_EQ(0, memcmp(dst.bytes(), reference(src.bytes(), w, h, bpp, o).data(), bytes));
    // The comparison above covers the picture's own bytes; this looks for writes beyond them.
    EXPECT_TRUE(dst.guardIntact());
    EXPECT_EQ(src.buffer(), before);
    EXPECT_EQ(dst.get()->width, transposes(o) ? h : w);
    EXPECT_EQ(dst.get()->format, format);
}

TEST(OrientInto, EveryOrientationOfEveryPixelFormatMatchesTheMapping) {
    const std::vector<uint32_t> formats = kivtest::formatsWhere(isPixelFormat);
    // Pins the number of formats the predicate selects. Without it an empty or shortened list
    // would let the loops below pass while testing less.
    ASSERT_EQ(formats.size(), 7u);
    // Odd sides, single rows and columns, one pixel, a width that is not a multiple of the kernels'
    // blocks; the last two are large enough to be cut into bands and tiles.
    const int sizes[][2] = {{7, 5}, {1, 9}, {9, 1}, {1, 1}, {19, 8}, {67, 130}, {1283, 517}};
    // 7 formats, 7 sizes and 8 orientations make 392 runs of the helper.
    for (uint32_t format : formats)
        for (const auto& size : sizes)
            for (int o = 1; o <= 8; ++o) checkAgainstReference(format, size[0], size[1], o);
}

// Records wrapped over caller buffers at addresses that are not 4-byte aligned: the kernels move
// pixels as bytes.
TEST(OrientInto, UnalignedBuffersGiveTheSameBytes) {
    const int w = 37, h = 23;
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    // The three spare bytes make room for the shifted starts below: the source begins one byte in
    // and the destination three, where it ends exactly at the end of its vector.
    std::vector<uint8_t> in(bytes + 3), out(bytes + 3, 0), aligned(bytes, 0);
    // Since 7 is odd, the byte pattern repeats only after 256 bytes, or 64 pixels. All 37 pixels
    // of a row therefore differ, and a misplaced one shows.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const int ow = transposes(o) ? h : w, oh = transposes(o) ? w : h;
        // The two records start at different distances from an aligned address, so source and
        // destination cannot be brought into alignment by the same number of leading bytes.
        PXImage* src = PXImage_createWrap(in.data() + 1, w, h, PX_FORMAT_ABGR, static_cast<int>(bytes), 0);
        PXImage* dst = PXImage_createWrap(out.data() + 3, ow, oh, PX_FORMAT_ABGR, static_cast<int>(bytes), 0);
        ASSERT_EQ(PXImage_orientInto(src, dst, o), 0);
        EXPECT_EQ(0, memcmp(out.data() + 3, reference(in.data() + 1, w, h, 4, o).data(), bytes));
        // Only the records go away here. The vectors own the pixels and are used again for the
        // next orientation.
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
}

// A 4:2:0 record: its luma plane, and its chroma planes (or plane of pairs) of one sample per
// 2 x 2 block, each moved as the plain mapping moves a plane of that element size; and, through
// the library's conversion, the RGBA of the result is the RGBA of the source moved the same way
// (nothing resampled). The destination keeps a chroma offset of its own.
TEST(OrientInto, FourTwoZeroMovesWholeBlocks) {
    const std::vector<uint32_t> formats = kivtest::formatsWhere(kiv::isYuv420);
    ASSERT_EQ(formats.size(), 4u);
    // All sides are even, because a 4:2:0 record with an odd side is refused, as the refusal cases
    // below expect.
    const int sizes[][2] = {{2, 2}, {2, 10}, {8, 6}, {66, 130}, {1280, 720}};
    for (uint32_t format : formats)
        for (const auto& size : sizes)
            for (int o = 1; o <= 8; ++o) {
                const int w = size[0], h = size[1];
                SCOPED_TRACE(kivtest::fourccName(format) + " " + std::to_string(w) + "x" + std::to_string(h) +
                             " orientation " + std::to_string(o));
                const size_t bytes = static_cast<size_t>(PXImage_requiredSize(w, h, format));
                // For 8x6 the luma takes 48 bytes and the chroma 24. The source has them packed,
                // 72 bytes in all, while the destination's chroma starts at 48 + 40 = 88 and its
                // buffer has 112 bytes.
                const size_t luma = static_cast<size_t>(w) * h, gap = 40;
                TestImage src(w, h, format, bytes);
                src.fill(static_cast<uint32_t>(format + o + w));
                const int ow = transposes(o) ? h : w, oh = transposes(o) ? w : h;
                TestImage dst(ow, oh, format, bytes + gap, static_cast<uint32_t>(luma + gap),
                              static_cast<uint32_t>(bytes + gap));
                ASSERT_EQ(PXImage_orientInto(src.get(), dst.get(), o), 0);
                std::vector<uint8_t> want = reference(src.bytes(), w, h, 1, o);
                // In these two formats the chroma bytes of a block lie side by side and must move
                // as one element. Moving them singly would exchange the two components in a
                // mirrored picture.
                const bool pairs = format == PX_FORMAT_NV21 || format == PX_FORMAT_NV12;
                const size_t quarter = luma / 4;
                if (pairs) {
                    const std::vector<uint8_t> c = reference(src.bytes() + luma, w / 2, h / 2, 2, o);
                    want.insert(want.end(), c.begin(), c.end());
                } else {
                    // Both planes are moved alike and keep their order, so the check need not know
                    // which component comes first. For 8x6 they start at bytes 48 and 60 of the
                    // source.
                    for (size_t plane = 0; plane < 2; ++plane) {
                        const std::vector<uint8_t> c = reference(src.bytes() + luma + plane * quarter, w / 2, h / 2, 1,
                                                                 o);
                        want.insert(want.end(), c.begin(), c.end());
                    }
                }
                // The expected bytes are packed but the destination has a gap, so luma and chroma
                // are compared separately.
                EXPECT_EQ(0, memcmp(dst.bytes(), want.data(), luma));
                EXPECT_EQ(0, memcmp(dst.bytes() + luma + gap, want.data() + luma, bytes - luma));
                // The gap belongs to neither plane and must keep its guard value. ASSERT stops at
                // the first changed byte instead of reporting up to 40.
                for (size_t i = luma; i < luma + gap; ++i) ASSERT_EQ(dst.bytes()[i], kivtest::kGuard) << i;
                // The conversion check is left out for the 1280x720 size and for orientation 1,
                // where nothing moves. The plane checks above have already run for both.
                if (w > 100 || o == 1) continue;
                PXImage* srcRgba = PXImage_copyAndConvert(src.get(), PX_FORMAT_RGBA);
                PXImage* dstRgba = PXImage_copyAndConvert(dst.get(), PX_FORMAT_RGBA);
                ASSERT_TRUE(srcRgba && dstRgba);
                EXPECT_EQ(0, memcmp(dstRgba->data, reference(srcRgba->data, w, h, 4, o).data(), luma * 4));
                PXImage_destroy(srcRgba);
                PXImage_destroy(dstRgba);
            }
}

#ifdef KIV_WITH_LIBYUV
// libyuv's calls for the orientations it has one for: its mirror, its clockwise turns, a copy
// with a negative height for the upside-down picture, and its plane transpose for grey.
TEST(OrientInto, MatchesLibyuv) {
    for (const auto& size : {std::make_pair(33, 17), std::make_pair(640, 480), std::make_pair(1283, 1031)}) {
        const int w = size.first, h = size.second;
        const size_t bytes = static_cast<size_t>(w) * h * 4;
        TestImage src(w, h, PX_FORMAT_RGBA, bytes);
        src.fill(static_cast<uint32_t>(w));
        const uint8_t* in = src.bytes();
        // Orientation 5 is covered by the grey transpose below; 7 has no counterpart here and is
        // checked against the plain mapping only.
        for (int o : {2, 3, 4, 6, 8}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orientation " + std::to_string(o));
            const int ow = transposes(o) ? h : w, oh = transposes(o) ? w : h;
            TestImage dst(ow, oh, PX_FORMAT_RGBA, bytes);
            ASSERT_EQ(PXImage_orientInto(src.get(), dst.get(), o), 0);
            std::vector<uint8_t> want(bytes);
            int rc = -1;
            // These calls move whole four-byte pixels, so the order of the channels does not
            // matter and RGBA records can be compared directly. Strides are in bytes.
            switch (o) {
                case 2: rc = libyuv::ARGBMirror(in, w * 4, want.data(), w * 4, w, h); break;
                case 3: rc = libyuv::ARGBRotate(in, w * 4, want.data(), w * 4, w, h, libyuv::kRotate180); break;
                case 4: rc = libyuv::ARGBCopy(in, w * 4, want.data(), w * 4, w, -h); break;
                // A quarter turn writes rows of h pixels, so the destination stride uses ow: 1920
                // bytes for 640x480, not 2560. Width and height stay those of the source.
                case 6: rc = libyuv::ARGBRotate(in, w * 4, want.data(), ow * 4, w, h, libyuv::kRotate90); break;
                default: rc = libyuv::ARGBRotate(in, w * 4, want.data(), ow * 4, w, h, libyuv::kRotate270); break;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(0, memcmp(dst.bytes(), want.data(), bytes));
        }
        TestImage grey(w, h, PX_FORMAT_GREY, static_cast<size_t>(w) * h);
        grey.fill(3);
        TestImage transposed(h, w, PX_FORMAT_GREY, static_cast<size_t>(w) * h);
        ASSERT_EQ(PXImage_orientInto(grey.get(), transposed.get(), 5), 0);
        std::vector<uint8_t> want(static_cast<size_t>(w) * h);
        libyuv::TransposePlane(grey.bytes(), w, want.data(), h, w, h);
        EXPECT_EQ(0, memcmp(transposed.bytes(), want.data(), want.size()));
    }
}
#endif

TEST(OrientInto, RefusalsWriteNothing) {
    // Each buffer has 96 bytes, 32 for a 4x2 RGBA picture and 64 to spare. The different fillings
    // tell the two apart.
    std::vector<uint8_t> a(4 * 2 * 4 + 64, 1), b(4 * 2 * 4 + 64, 2);
    // Each row gives a name, the source's buffer, sides, format and size, the same for the
    // destination, then the orientation and the expected code with its name. Cases sit close to
    // valid calls: -6 comes with the 2x4 destination that 6 would need, the overlapping
    // destination starts at byte 28 of a 32-byte source and so shares its last pixel, the small
    // RGB8 destination records 23 of 24 bytes, and the small grey source 7 of 8.
    const std::vector<kivtest::IntoRefusal> cases = {
        {"orientation 0", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 4, 2, PX_FORMAT_RGBA, 0, 0,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"orientation 9", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 4, 2, PX_FORMAT_RGBA, 0, 9,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"negative orientation", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 2, 4, PX_FORMAT_RGBA, 0, -6,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"formats differ", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 4, 2, PX_FORMAT_BGRA, 0, 2,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"same buffer", a.data(), 4, 2, PX_FORMAT_RGBA, 0, a.data(), 4, 2, PX_FORMAT_RGBA, 0, 2, PX_ERROR_INVALID_PARAM,
         "PX_ERROR_INVALID_PARAM"},
        {"overlapping", a.data(), 4, 2, PX_FORMAT_RGBA, 0, a.data() + 28, 2, 4, PX_FORMAT_RGBA, 0, 6,
         PX_ERROR_INVALID_PARAM, "PX_ERROR_INVALID_PARAM"},
        {"4:2:0 of an odd width", a.data(), 3, 2, PX_FORMAT_NV21, 0, b.data(), 3, 2, PX_FORMAT_NV21, 0, 2,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"4:2:0 of an odd height", a.data(), 4, 3, PX_FORMAT_YUVP, 0, b.data(), 3, 4, PX_FORMAT_YUVP, 0, 6,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"4:2:2", a.data(), 4, 2, PX_FORMAT_YUYV, 0, b.data(), 2, 4, PX_FORMAT_YUYV, 0, 6, PX_ERROR_UNSUPPORTED,
         "PX_ERROR_UNSUPPORTED"},
        {"unknown format", a.data(), 4, 2, 0x31323334u, 0, b.data(), 4, 2, 0x31323334u, 0, 2, PX_ERROR_UNSUPPORTED,
         "PX_ERROR_UNSUPPORTED"},
        {"untransposed size", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 4, 2, PX_FORMAT_RGBA, 0, 5,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"transposed size for a mirror", a.data(), 4, 2, PX_FORMAT_RGBA, 0, b.data(), 2, 4, PX_FORMAT_RGBA, 0, 3,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"small destination", a.data(), 4, 2, PX_FORMAT_RGB8, 0, b.data(), 4, 2, PX_FORMAT_RGB8, 23, 2,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"small source", a.data(), 4, 2, PX_FORMAT_GREY, 7, b.data(), 2, 4, PX_FORMAT_GREY, 0, 8, PX_ERROR_INVALID_SIZE,
         "PX_ERROR_INVALID_SIZE"},
        {"no source buffer", nullptr, 4, 2, PX_FORMAT_RGBA, 0, b.data(), 4, 2, PX_FORMAT_RGBA, 0, 2,
         PX_ERROR_NULL_PARAM, "PX_ERROR_NULL_PARAM"},
        {"no destination buffer", a.data(), 4, 2, PX_FORMAT_RGBA, 0, nullptr, 4, 2, PX_FORMAT_RGBA, 0, 2,
         PX_ERROR_NULL_PARAM, "PX_ERROR_NULL_PARAM"},
    };
    // The number that arrives as `how` is the orientation column of the table.
    kivtest::expectRefusalsWriteNothing(a, b, cases, kPath, [](PXImage* src, PXImage* dst, int how) {
        return PXImage_orientInto(src, dst, how);
    });
}

}  // namespace
