// Crop and draw against a reference that places the source pixel by pixel, by the layout tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PXImageOps.h"
#include "RWLog.h"
#include "formats.h"
#include "rw_log_capture.h"
#include "test_image.h"

using kivtest::Layout;
using kivtest::RwLogCapture;
using kivtest::TestImage;

namespace {

// Runs crop and draw over tables of small cases and compares the destination byte by byte with a
// slow model that copies one pixel at a time. A table row goes through checkCase, which builds
// both images, snapshots the destination, derives the expected bytes from that snapshot, makes the
// call and compares. Both calls share the model, because a crop at (x, y) is a placement at (-x,
// -y). The other tests build records by hand for missing buffers, empty sizes, log texts and a
// recorded size that is too small. The path here is the one that error reports must carry.
const char kPath[] = "pxcore/src/px_image";

// The expected bytes of `dst` after the source has been placed with its top-left corner at
// (ox, oy) of the destination: every covered pixel copied, chroma for every 2 x 2 block of the
// destination that the source covers whole; every other byte as it was.
std::vector<uint8_t> placeReference(const PXImage* src, const PXImage* dst, int ox, int oy, std::vector<uint8_t> out) {
    const uint8_t* in = src->data;
    const Layout s(src), d(dst);
    // Offsets may be negative: with ox = -2 and a source 4 wide, destination columns 0 and 1 are
    // covered, by source columns 2 and 3.
    const auto covered = [&](int X, int Y) { return X - ox >= 0 && X - ox < s.w && Y - oy >= 0 && Y - oy < s.h; };
    for (int Y = 0; Y < d.h; ++Y) {
        for (int X = 0; X < d.w; ++X) {
            if (!covered(X, Y)) continue;
            if (kivtest::is420(d.format)) {
                out[d.luma(X, Y)] = in[s.luma(X - ox, Y - oy)];
            } else {
                const int b = kivtest::bytesPerPixel(d.format);
                memcpy(&out[d.packed(X, Y)], in + s.packed(X - ox, Y - oy), static_cast<size_t>(b));
            }
        }
    }
    if (!kivtest::is420(d.format)) return out;
    for (int cy = 0; cy < d.h / 2; ++cy) {
        for (int cx = 0; cx < d.w / 2; ++cx) {
            // Two opposite corners are enough, since the covered area is a rectangle. A 4 x 4
            // source at (4, 2) of a 7 x 5 destination covers columns 4 to 6 and rows 2 to 4, so
            // block (2, 1) alone takes chroma.
            if (!covered(2 * cx, 2 * cy) || !covered(2 * cx + 1, 2 * cy + 1)) continue;
            // Exact for even offsets, which the 4:2:0 rows expected to succeed all have. With ox =
            // -2, block 0 reads source block 1.
            const int scx = (2 * cx - ox) / 2, scy = (2 * cy - oy) / 2;
            out[d.chromaFirst(cx, cy)] = in[s.chromaFirst(scx, scy)];
            out[d.chromaSecond(cx, cy)] = in[s.chromaSecond(scx, scy)];
        }
    }
    return out;
}

// One table row, filled by position, so the tables depend on the order of these fields. For a
// crop, (x, y) is a corner in the source and dw x dh the size of the rectangle; for a draw, it is
// where the source's corner lands in the destination.
struct Geometry {
    uint32_t format;
    int sw, sh;
    uint32_t srcChroma;  // chroma offset of the source, 0: after the luma
    int dw, dh;
    uint32_t dstChroma;
    int x, y;
    int expected;  // result code
};

std::string describe(const Geometry& g) {
    return kivtest::fourccName(g.format) + " " + std::to_string(g.sw) + "x" + std::to_string(g.sh) + " -> " +
           std::to_string(g.dw) + "x" + std::to_string(g.dh) + " at " + std::to_string(g.x) + "," +
           std::to_string(g.y) + (g.srcChroma ? " src chroma apart" : "") + (g.dstChroma ? " dst chroma apart" : "");
}

// checkCase passes different seeds for source and destination. Without separate chroma the
// recorded size stays 0.
std::unique_ptr<TestImage> makeImage(uint32_t format, int w, int h, uint32_t chroma, uint32_t seed) {
    const size_t bytes = TestImage::bytesFor(w, h, format, chroma);
    // Chroma placed apart lies beyond the required size, so such a record records its buffer.
    auto img = std::make_unique<TestImage>(w, h, format, bytes, chroma, chroma != 0 ? static_cast<uint32_t>(bytes) : 0);
    img->fill(seed);
    return img;
}

// Leaves a gap of 24 bytes after the luma: 8 x 4 gives 32 + 24 = 56. Code that takes chroma to
// start at w * h then touches the wrong bytes.
uint32_t apart(int w, int h) { return static_cast<uint32_t>(w * h + 24); }

// The name is what the log capture searches for. Zero and unlisted codes give "?", so a case
// should expect one of the failures listed here.
const char* fourccName(int code) {
    switch (code) {
        case PX_ERROR_NULL_PARAM: return "PX_ERROR_NULL_PARAM";
        case PX_ERROR_INVALID_PARAM: return "PX_ERROR_INVALID_PARAM";
        case PX_ERROR_INVALID_SIZE: return "PX_ERROR_INVALID_SIZE";
        case PX_ERROR_UNSUPPORTED: return "PX_ERROR_UNSUPPORTED";
        default: return "?";
    }
}

// Runs one case on a destination with a buffer of its own (pre-filled) and checks every byte of
// it, guard bytes included, against the reference; a refused case must leave it untouched.
void checkCase(const Geometry& g, bool crop) {
    SCOPED_TRACE(describe(g));
    auto src = makeImage(g.format, g.sw, g.sh, g.srcChroma, 1);
    auto dst = makeImage(g.format, g.dw, g.dh, g.dstChroma, 2);
    // Taken before the call: the reference starts from these bytes, and for a refused case they
    // are the whole expectation.
    const std::vector<uint8_t> before = dst->buffer();
    // A crop moves source pixel (x, y) to (0, 0), hence the negated offsets: at (1, 1),
    // destination (0, 0) looks up source 0 - (-1) = 1 both ways.
    const std::vector<uint8_t> expected = g.expected == 0
                                              ? (crop ? placeReference(src->get(), dst->get(), -g.x, -g.y, before)
                                                      : placeReference(src->get(), dst->get(), g.x, g.y, before))
                                              : before;
    // Created after the images, so that it captures what the call itself logs.
    RwLogCapture log;
    const int result = crop ? PXImage_crop(src->get(), dst->get(), g.x, g.y)
                            : PXImage_drawImage(src->get(), dst->get(), g.x, g.y);
    ASSERT_EQ(result, g.expected) << log.dump();
    EXPECT_TRUE(dst->guardIntact());
    const std::vector<uint8_t>& after = dst->buffer();
    ASSERT_EQ(after.size(), expected.size());
    // The sizes are compared first because one index runs over both vectors.
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
    if (g.expected < 0) {
        EXPECT_EQ(log.countReports(fourccName(g.expected), g.expected, kPath), 1) << log.dump();
    }
    EXPECT_EQ(dst->get()->width, g.dw);
    EXPECT_EQ(dst->get()->height, g.dh);
}

// Crop and draw copy whole pixels of the RGB orders and the planes of the 4:2:0 layouts.
const std::vector<uint32_t> kPackedFormats = kivtest::formatsWhere(kiv::isRgbFamily);
const std::vector<uint32_t> k420Formats = kivtest::formatsWhere(kiv::isYuv420);

TEST(Crop, RectanglesOfEveryFormatMatchTheReference) {
    for (uint32_t f : kPackedFormats) {
        // Packed formats have no parity rule, so odd sizes and corners are valid. A crop is
        // refused rather than clipped: 4 + 3 = 7 and 3 + 2 = 5 just fit the 7 x 5 source, while 4
        // + 4 = 8 does not.
        const Geometry cases[] = {
            {f, 4, 4, 0, 2, 2, 0, 1, 1, 0},                      // inner block
            {f, 6, 5, 0, 6, 5, 0, 0, 0, 0},                      // the whole image in one block
            {f, 7, 5, 0, 3, 2, 0, 4, 3, 0},                      // touching the right and bottom edges
            {f, 7, 5, 0, 7, 1, 0, 0, 2, 0},                      // one full row
            {f, 7, 5, 0, 4, 2, 0, 4, 0, PX_ERROR_INVALID_SIZE},  // one column too many
            {f, 7, 5, 0, 3, 3, 0, 0, 3, PX_ERROR_INVALID_SIZE},  // one row too many
            {f, 7, 5, 0, 2, 2, 0, -1, 0, PX_ERROR_INVALID_SIZE},
            {f, 7, 5, 0, 2, 2, 0, 0, -1, PX_ERROR_INVALID_SIZE},
        };
        for (const Geometry& g : cases) checkCase(g, true);
    }
    for (uint32_t f : k420Formats) {
        // In 4:2:0 the sizes and the corner must be even. Chroma lies apart in the source, in the
        // destination and in both, so an offset taken from the wrong record shows. The 12 x 6 row
        // ends exactly at the source's edges, and its first chroma comes from source block (3, 1).
        const Geometry cases[] = {
            {f, 8, 4, 0, 4, 2, 0, 2, 2, 0},
            {f, 8, 4, apart(8, 4), 4, 2, 0, 2, 2, 0},
            {f, 8, 4, 0, 4, 2, apart(4, 2), 4, 2, 0},
            {f, 12, 6, apart(12, 6), 6, 4, apart(6, 4), 6, 2, 0},
            {f, 8, 4, 0, 8, 4, 0, 0, 0, 0},
            {f, 8, 4, 0, 4, 2, 0, 1, 0, PX_ERROR_INVALID_SIZE},  // odd x
            {f, 8, 4, 0, 4, 2, 0, 0, 1, PX_ERROR_INVALID_SIZE},  // odd y
            {f, 8, 4, 0, 3, 2, 0, 0, 0, PX_ERROR_INVALID_SIZE},  // odd destination width
            {f, 8, 4, 0, 4, 3, 0, 0, 0, PX_ERROR_INVALID_SIZE},  // odd destination height
            {f, 7, 4, 0, 4, 2, 0, 0, 0, PX_ERROR_INVALID_SIZE},  // odd source width
            {f, 8, 4, 0, 4, 2, 0, 6, 0, PX_ERROR_INVALID_SIZE},  // outside
        };
        for (const Geometry& g : cases) checkCase(g, true);
    }
}

TEST(Crop, EmptyOrNegativeDestinationWithABufferIsRefused) {
    unsigned char pixels[64] = {};
    unsigned char out[64];
    // For -4 x -4 the product is positive: 16 pixels of 4 bytes make 64, just what the buffer
    // holds. A check of the byte count alone would let it pass.
    for (const auto& size : {std::pair<int, int>{0, 2}, {2, 0}, {-2, 2}, {2, -3}, {-4, -4}}) {
        memset(out, 0x5A, sizeof out);
        PXImage* src = PXImage_createWrap(pixels, 4, 4, PX_FORMAT_RGBA, 0, 0);
        PXImage* dst = PXImage_createWrap(out, size.first, size.second, PX_FORMAT_RGBA, sizeof out, 0);
        RwLogCapture log;
        EXPECT_EQ(PXImage_crop(src, dst, 2, 2), PX_ERROR_INVALID_SIZE) << size.first << "x" << size.second;
        EXPECT_EQ(log.countReports("PX_ERROR_INVALID_SIZE", -4, kPath), 1);
        for (unsigned char b : out) ASSERT_EQ(b, 0x5A);
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
}

// Without a buffer, an empty or negative destination is the allocation's to refuse; with a size
// to allocate it gets its buffer and is then refused like a rectangle outside the source.
TEST(Crop, EmptyHeaderOnlyDestinationIsRefusedByTheAllocation) {
    unsigned char pixels[64] = {};
    PXImage* src = PXImage_createWrap(pixels, 4, 4, PX_FORMAT_RGBA, 0, 0);
    for (const auto& size : {std::pair<int, int>{0, 2}, {2, 0}, {-2, 2}, {2, -3}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        PXImage* dst = PXImage_createEmpty(size.first, size.second, PX_FORMAT_RGBA);
        RwLogCapture log;
        EXPECT_EQ(PXImage_crop(src, dst, 2, 2), PX_ERROR_INVALID_PARAM);
        EXPECT_EQ(log.countReports("PX_ERROR_INVALID_PARAM", -3, kPath), 1) << log.dump();
        // The allocation's refusal is reported once; crop adds no second report.
        EXPECT_EQ(log.countAllReports(), 1) << log.dump();
        EXPECT_EQ(dst->data, nullptr);

        // With a recorded size the allocation succeeds although the header is still empty, so the
        // second call gets as far as the rectangle. The log is cleared to count that call alone.
        dst->size = 16;
        log.clear();
        EXPECT_EQ(PXImage_crop(src, dst, 2, 2), PX_ERROR_INVALID_SIZE);
        EXPECT_EQ(log.countReports("PX_ERROR_INVALID_SIZE", -4, kPath), 1) << log.dump();
        // The refusal does not undo the allocation; wrapped = 0 marks the new buffer as the
        // record's own.
        EXPECT_NE(dst->data, nullptr);
        EXPECT_EQ(dst->wrapped, 0);
        PXImage_destroy(dst);
    }
    PXImage_destroy(src);
}

TEST(Crop, HeaderOnlyDestinationGetsABufferOfItsOwn) {
    // 4 x 4 RGBA, pixel (i, j) holding the bytes i, j, 0, 255.
    PXImage* src = PXImage_createNew(4, 4, PX_FORMAT_RGBA);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            unsigned char* p = src->data + (j * 4 + i) * 4;
            p[0] = static_cast<unsigned char>(i), p[1] = static_cast<unsigned char>(j), p[2] = 0, p[3] = 255;
        }
    PXImage* dst = PXImage_createEmpty(2, 2, PX_FORMAT_RGBA);
    ASSERT_EQ(PXImage_crop(src, dst, 1, 1), 0);
    ASSERT_NE(dst->data, nullptr);
    EXPECT_EQ(dst->wrapped, 0);
    EXPECT_EQ(dst->size, 16u);
    // The corner (1, 1) selects pixels (1, 1), (2, 1), (1, 2) and (2, 2), and the first two bytes
    // of each give its place in the source.
    const unsigned char expected[16] = {1, 1, 0, 255, 2, 1, 0, 255, 1, 2, 0, 255, 2, 2, 0, 255};
    EXPECT_EQ(0, memcmp(dst->data, expected, 16));
    PXImage_destroy(dst);

    // A refused format still leaves the destination its new buffer.
    PXImage* grey = PXImage_createNew(4, 4, PX_FORMAT_GREY);
    PXImage* greyDst = PXImage_createEmpty(2, 2, PX_FORMAT_GREY);
    RwLogCapture log;
    // The rectangle fits and the formats agree, so the format itself is refused. The 2 x 2 x 1 = 4
    // bytes found afterwards show that crop allocates before that refusal.
    EXPECT_EQ(PXImage_crop(grey, greyDst, 0, 0), PX_ERROR_UNSUPPORTED);
    EXPECT_NE(greyDst->data, nullptr);
    EXPECT_EQ(greyDst->size, 4u);
    EXPECT_EQ(log.countReports("PX_ERROR_UNSUPPORTED", -6, kPath), 1);
    PXImage_destroy(grey);
    PXImage_destroy(greyDst);
    PXImage_destroy(src);
}

TEST(CropAndDraw, RefuseMissingRecordsAndMismatchedFormats) {
    unsigned char pixels[64] = {}, other[64] = {};
    PXImage* rgba = PXImage_createWrap(pixels, 4, 4, PX_FORMAT_RGBA, 0, 0);
    PXImage* bgra = PXImage_createWrap(other, 2, 2, PX_FORMAT_BGRA, 0, 0);
    PXImage* noBuffer = PXImage_createEmpty(4, 4, PX_FORMAT_RGBA);
    PXImage* badHeader = PXImage_createWrap(pixels, 0, 4, PX_FORMAT_RGBA, 0, 0);
    // Some rows break several rules and so fix the order of the checks: a source without a buffer,
    // or with the empty width of badHeader, is reported ahead of its format mismatch with bgra. In
    // the last row 1 + 2 = 3 fits in 4, which leaves the mismatch alone.
    const struct {
        const PXImage* src;
        PXImage* dst;
        int crop;  // expected results
        int draw;
    } cases[] = {
        {nullptr, bgra, PX_ERROR_NULL_PARAM, PX_ERROR_NULL_PARAM},
        {rgba, nullptr, PX_ERROR_NULL_PARAM, PX_ERROR_NULL_PARAM},
        {noBuffer, bgra, PX_ERROR_NULL_PARAM, PX_ERROR_NULL_PARAM},
        {rgba, noBuffer, PX_ERROR_INVALID_SIZE, PX_ERROR_NULL_PARAM},  // crop: 4 x 4 at 1,1 leaves 4 x 4
        {badHeader, bgra, PX_ERROR_INVALID_SIZE, PX_ERROR_INVALID_SIZE},
        {rgba, bgra, PX_ERROR_INVALID_PARAM, PX_ERROR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        RwLogCapture log;
        EXPECT_EQ(PXImage_crop(c.src, c.dst, 1, 1), c.crop);
        EXPECT_EQ(PXImage_drawImage(c.src, c.dst, 1, 1), c.draw);
        // One report per call. When both calls fail with the same code, the counts below find two,
        // hence at least 1.
        EXPECT_EQ(log.countAllReports(), 2) << log.dump();
        EXPECT_GE(log.countReports(fourccName(c.crop), c.crop, kPath), 1) << log.dump();
        EXPECT_GE(log.countReports(fourccName(c.draw), c.draw, kPath), 1) << log.dump();
    }
    // Crop refused the rectangle, 1 + 4 = 5 against 4, without allocating for it.
    EXPECT_EQ(noBuffer->data, nullptr);
    for (unsigned char b : other) ASSERT_EQ(b, 0);
    // rgba and badHeader wrap the same array, so destroying them must not free it.
    for (PXImage* img : {rgba, bgra, noBuffer, badHeader}) PXImage_destroy(img);
}

TEST(Draw, ClippedPlacementsOfEveryFormatMatchTheReference) {
    for (uint32_t f : kPackedFormats) {
        // A draw is clipped, not refused. At (-3, 5) in 6 x 6 a single pixel is left, source (3,
        // 0) landing on (0, 5). The 9 x 8 source fills the 5 x 4 destination from its columns 1 to
        // 5 and rows 3 to 6.
        const Geometry cases[] = {
            {f, 4, 4, 0, 4, 4, 0, -2, -2, 0},  // bottom-right block into the top-left corner
            {f, 4, 4, 0, 4, 4, 0, 2, 2, 0},    // top-left block into the bottom-right corner
            {f, 3, 2, 0, 7, 5, 0, 1, 3, 0},    // odd coordinates, wholly inside
            {f, 9, 8, 0, 5, 4, 0, -1, -3, 0},  // larger than the destination on every side
            {f, 4, 4, 0, 6, 6, 0, 4, -1, 0},   // clipped right and top
            {f, 4, 4, 0, 6, 6, 0, -3, 5, 0},   // clipped left and bottom
            {f, 6, 6, 0, 6, 6, 0, 0, 0, 0},    // whole rows
        };
        for (const Geometry& g : cases) checkCase(g, false);
    }
    for (uint32_t f : k420Formats) {
        // Source size and offsets must be even, but unlike in a crop the destination may be odd,
        // and the refusal is PX_ERROR_UNSUPPORTED. At (2, 2) in 5 x 3 just three luma bytes
        // change, columns 2 to 4 of row 2, since the one chroma row belongs to rows 0 and 1.
        const Geometry cases[] = {
            {f, 4, 4, 0, 8, 8, 0, 2, 2, 0},
            {f, 4, 4, 0, 8, 8, apart(8, 8), 2, 2, 0},
            {f, 4, 4, apart(4, 4), 8, 4, 0, 4, 0, 0},
            {f, 8, 6, apart(8, 6), 6, 4, apart(6, 4), -2, -2, 0},
            {f, 8, 8, 0, 4, 4, 0, -4, 2, 0},
            {f, 4, 4, 0, 4, 4, 0, -2, -2, 0},
            // Destinations of odd width or height: chroma only for whole blocks.
            {f, 4, 4, 0, 7, 5, 0, 4, 2, 0},
            {f, 8, 6, 0, 7, 5, 0, 0, 0, 0},
            {f, 4, 2, 0, 5, 3, 0, 2, 2, 0},
            {f, 6, 6, 0, 3, 3, 0, -2, -2, 0},
            {f, 4, 4, 0, 7, 5, apart(7, 5), 2, 0, 0},
            {f, 4, 4, 0, 8, 8, 0, 1, 0, PX_ERROR_UNSUPPORTED},
            {f, 4, 4, 0, 8, 8, 0, 0, 3, PX_ERROR_UNSUPPORTED},
            {f, 4, 3, 0, 8, 8, 0, 0, 0, PX_ERROR_UNSUPPORTED},
        };
        for (const Geometry& g : cases) checkCase(g, false);
    }
}

TEST(Draw, SourceOutsideTheDestinationDrawsNothing) {
    // Drawing nothing is a success with one warning. At x = -5 the source ends short of the
    // destination; at x = -4 it ends exactly at column 0, so it passes the first test and is left
    // with zero columns.
    const struct {
        int x, y;
        const char* message;
    } cases[] = {
        {4, 0, "In PXImage_drawImage, the source image 4x4 is completely out of the destination 4x6 at 4,0"},
        {0, 6, "In PXImage_drawImage, the source image 4x4 is completely out of the destination 4x6 at 0,6"},
        {-5, 0, "In PXImage_drawImage, the source image 4x4 is completely out of the destination 4x6 at -5,0"},
        {0, -5, "In PXImage_drawImage, the source image 4x4 is completely out of the destination 4x6 at 0,-5"},
        {-4, 0, "Nothing to draw (lines = 4, cols = 0)"},
        {0, -4, "Nothing to draw (lines = 0, cols = 4)"},
    };
    // -5 is odd, so a result of 0 for NV21 also shows that the position is judged before the
    // parity.
    for (uint32_t f : {PX_FORMAT_RGBA, PX_FORMAT_NV21}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(kivtest::fourccName(f) + " " + c.message);
            auto src = makeImage(f, 4, 4, 0, 1);
            auto dst = makeImage(f, 4, 6, 0, 2);
            const std::vector<uint8_t> before = dst->buffer();
            RwLogCapture log;
            EXPECT_EQ(PXImage_drawImage(src->get(), dst->get(), c.x, c.y), 0);
            EXPECT_EQ(log.count(), 1u) << log.dump();
            EXPECT_TRUE(log.contains(RW_LOG_WARN, c.message)) << log.dump();
            EXPECT_EQ(dst->buffer(), before);
        }
    }
}

TEST(Draw, OddYuvPlacementIsLoggedAndRefused) {
    auto src = makeImage(PX_FORMAT_NV21, 4, 4, 0, 1);
    auto dst = makeImage(PX_FORMAT_NV21, 8, 8, 0, 2);
    RwLogCapture log;
    EXPECT_EQ(PXImage_drawImage(src->get(), dst->get(), 1, 0), PX_ERROR_UNSUPPORTED);
    EXPECT_EQ(log.find(RW_LOG_ERROR, "Unsupported dimensions for YUV420: 4x4 offset 1,0"), 0) << log.dump();
    EXPECT_EQ(log.countReports("PX_ERROR_UNSUPPORTED", -6, kPath), 1);
}

TEST(Draw, UnsupportedFormatsAreRefused) {
    for (uint32_t f : {PX_FORMAT_GREY, PX_FORMAT_YUYV, PX_FORMAT_YVYU, PX_FORMAT_JPEG}) {
        // Both sides record 64 bytes and share a format, so neither a missing size nor a mismatch
        // explains the refusal.
        unsigned char a[64] = {}, b[64] = {};
        PXImage* src = PXImage_createWrap(a, 4, 4, f, sizeof a, 0);
        PXImage* dst = PXImage_createWrap(b, 4, 4, f, sizeof b, 0);
        RwLogCapture log;
        EXPECT_EQ(PXImage_drawImage(src, dst, 0, 0), PX_ERROR_UNSUPPORTED) << kivtest::fourccName(f);
        EXPECT_EQ(PXImage_crop(src, dst, 0, 0), PX_ERROR_UNSUPPORTED) << kivtest::fourccName(f);
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
}

TEST(Draw, DestinationRecordingASmallerBufferIsNeverWrittenPast) {
    // The header says 8 x 8 NV12 (96 bytes) but the record says its buffer holds only the luma.
    auto src = makeImage(PX_FORMAT_NV12, 4, 4, 0, 1);
    TestImage dst(8, 8, PX_FORMAT_NV12, 64, 0, 64);
    dst.fill(2);
    const std::vector<uint8_t> before = dst.buffer();
    RwLogCapture log;
    // The luma placed at (4, 4) ends at byte 64 and would still fit; the chroma, from 64 + 2 * 8 +
    // 4 = 84 on, would not. The untouched buffer shows that the size is checked before luma is
    // copied.
    EXPECT_EQ(PXImage_drawImage(src->get(), dst.get(), 4, 4), PX_ERROR_INVALID_SIZE);
    EXPECT_EQ(dst.buffer(), before);
    EXPECT_EQ(log.countReports("PX_ERROR_INVALID_SIZE", -4, kPath), 1);
}

}  // namespace
