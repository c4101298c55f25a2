// Canvas draws, the matrix convention and pixel read-back of the 2D layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkCanvas.h"
#include "platform/skia/SkMatrix.h"
#include "platform/skia/draw_kernels.h"

namespace {

using kiv::skia::SkBitmap;
using kiv::skia::SkCanvas;
using kiv::skia::SkMatrix;

// A bitmap over its own vector, each pixel a distinct value so that every mapping is visible.
struct TestBitmap {
    // Row length and row count in pixels. Rows lie end to end in `pixels` with no padding, so one
    // row takes width * 4 bytes; the surfaces built further down rely on that.
    int width, height;
    std::vector<uint32_t> pixels;
    SkBitmap bitmap;

    // Pixel i holds seed * 0x01000193 + i * 2654435761 modulo 2^32. The second factor is odd, so
    // no two indices share a value. Bitmaps of one size and seed start out equal, which the tests
    // use to get identical copies. The bitmap points into the vector's storage, so `pixels` must
    // not be resized afterwards.
    TestBitmap(int w, int h, uint32_t seed = 1) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = seed * 0x01000193u + static_cast<uint32_t>(i) * 2654435761u;
        bitmap.setConfig(SkBitmap::kARGB_8888_Config, w, h);
        bitmap.setPixels(pixels.data());
    }
    // Writes through the vector, and the bitmap sees the change because both share the same
    // memory.
    void fill(uint32_t value) { std::fill(pixels.begin(), pixels.end(), value); }
    // Row-major lookup without a range check; callers keep x and y inside the bitmap.
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Marks pixels before a draw: one that still holds this value afterwards was not written.
constexpr uint32_t kUntouched = 0xDEADBEEF;

TEST(SkMatrixTest, PositiveDegreesTurnClockwiseWithYDown) {
    SkMatrix m;
    m.setRotate(90, 0, 0);
    const kiv::skia::SkPoint p = m.mapXY(1, 0);
    // Compared exactly, not within a tolerance: the cosine of a quarter turn has to be a true 0,
    // where a float cosine of pi/2 would leave a small residue.
    EXPECT_EQ(p.fX, 0.0f);
    EXPECT_EQ(p.fY, 1.0f) << "the x axis turns onto the downward y axis";

    // The rotation formula about a pivot, for an angle that is not a quarter turn.
    const float degrees = 30, px = 3, py = -2, x = 5, y = 7;
    m.setRotate(degrees, px, py);
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    const kiv::skia::SkPoint q = m.mapXY(x, y);
    // With these numbers x - px is 2 and y - py is 9, so the point lands near (3 + 1.732 - 4.5, -2
    // + 1 + 7.794) = (0.232, 6.794). The tolerance covers the matrix's float arithmetic against
    // the double used here.
    EXPECT_NEAR(q.fX, px + c * (x - px) - s * (y - py), 1e-5);
    EXPECT_NEAR(q.fY, py + s * (x - px) + c * (y - py), 1e-5);
}

// The toolkit's quarter-turn: picture turned by -angle about the pivot of its table, drawn into
// an output of the turned size.
struct TurnCase {
    // Size of the source picture and the toolkit's angle, which counts counter-clockwise.
    int width, height, angle;
    int outWidth, outHeight;
    // Pivot that brings the turned picture back to the output's origin: (w/2, w/2) for 90, (h/2,
    // h/2) for 270 and the picture's centre for 180. For 4x2 by 90 about (2, 2), x' = y and y' = 4
    // - x, which exactly fills 2x4.
    float px, py;
};

void turnLikeTheToolkit(const TestBitmap& source, const TurnCase& c, TestBitmap* out) {
    out->fill(kUntouched);
    SkMatrix m;
    // Negated because setRotate turns clockwise for positive degrees.
    m.setRotate(static_cast<float>(-c.angle), c.px, c.py);
    SkCanvas canvas(out->bitmap);
    canvas.drawBitmapMatrix(source.bitmap, m);
}

TEST(SkCanvasTest, QuarterTurnsPlacePixelsAsTheToolkitExpects) {
    const TurnCase cases[] = {
        {4, 2, 90, 2, 4, 2, 2},  {6, 4, 90, 4, 6, 3, 3},  {2, 4, 90, 4, 2, 1, 1},
        {4, 4, 90, 4, 4, 2, 2},  {4, 2, 270, 2, 4, 1, 1}, {6, 4, 270, 4, 6, 2, 2},
        {4, 2, 180, 4, 2, 2, 1}, {6, 4, 180, 6, 4, 3, 2}, {4, 2, 0, 4, 2, 2, 1},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " by " << c.angle);
        TestBitmap source(c.width, c.height);
        TestBitmap out(c.outWidth, c.outHeight);
        turnLikeTheToolkit(source, c, &out);
        const int w = c.width, h = c.height;
        for (int j = 0; j < c.outHeight; ++j) {
            for (int i = 0; i < c.outWidth; ++i) {
                uint32_t expected;
                switch (c.angle) {
                    // For 4x2 by 90, the centre of result pixel (0, 0) maps back to (3.5, 0.5), so
                    // it shows source pixel (3, 0): the top right corner has moved to the top
                    // left.
                    case 90: expected = source.at(w - 1 - j, i); break;
                    // The opposite turn: for 4x2, result pixel (0, 0) shows source pixel (0, 1),
                    // the bottom left corner.
                    case 270: expected = source.at(j, h - 1 - i); break;
                    case 180: expected = source.at(w - 1 - i, h - 1 - j); break;
                    default: expected = source.at(i, j); break;
                }
                ASSERT_EQ(out.at(i, j), expected) << "result pixel (" << i << ", " << j << ")";
            }
        }
    }
}

TEST(SkCanvasTest, ScaleRepeatsOrPicksPixelsWithoutFiltering) {
    TestBitmap small(2, 2);
    TestBitmap big(4, 4);
    // Both bitmaps start from the same seed, so without this the first pixels of `big` would
    // already equal those of `small` and a missing draw could go unnoticed there.
    big.fill(0);
    {
        SkCanvas canvas(big.bitmap);
        canvas.scale(4.0f / 2.0f, 4.0f / 2.0f);
        canvas.drawBitmap(small.bitmap, 0, 0);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(big.at(x, y), small.at(x / 2, y / 2)) << x << "," << y;

    // Down by two: target pixel centres (0.5, 1.5) map to source 1 and 3.
    TestBitmap source(4, 4);
    // Needs no fill: it starts with the values of indices 0 to 3, while the source pixels expected
    // in it have indices 5, 7, 13 and 15.
    TestBitmap half(2, 2);
    SkCanvas canvas(half.bitmap);
    // The mapped centres fall exactly on the border between two source pixels (0.5 / 0.5 = 1.0),
    // and the pixel to the right of and below that border is the one taken.
    canvas.scale(0.5f, 0.5f);
    canvas.drawBitmap(source.bitmap, 0, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(half.at(x, y), source.at(2 * x + 1, 2 * y + 1));
}

TEST(SkCanvasTest, GeneralMatrixSamplesAtTheInverseMappedPixelCentre) {
    // A skew (x' = x + y): row 0 of the target samples at y = 0.5, row 1 at y = 1.5, one
    // pixel to the left.
    TestBitmap source(2, 2);
    TestBitmap out(4, 2);
    out.fill(kUntouched);
    SkMatrix skew;
    // Arguments run row by row: x scale, x skew, x shift, then y skew, y scale, y shift.
    skew.setAll(1, 1, 0, 0, 1, 0);
    SkCanvas canvas(out.bitmap);
    canvas.drawBitmapMatrix(source.bitmap, skew);
    // The inverse is x = x' - y. In row 0 the centres 0.5, 1.5 and 2.5 give 0, 1 and 2, and 2 is
    // already outside a source two pixels wide. In row 1 they give -1, 0 and 1, so the first pixel
    // stays untouched and the picture starts one further right.
    const uint32_t expected[2][4] = {{source.at(0, 0), source.at(1, 0), kUntouched, kUntouched},
                                     {kUntouched, source.at(0, 1), source.at(1, 1), kUntouched}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, y), expected[y][x]) << x << "," << y;
}

TEST(SkCanvasTest, DrawsAreClippedToTheTargetAndLeaveUncoveredPixelsAlone) {
    TestBitmap source(3, 3);
    TestBitmap out(4, 4);
    out.fill(kUntouched);
    SkCanvas canvas(out.bitmap);
    canvas.drawBitmap(source.bitmap, 2, -1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Source column 2 would land on x = 4 and source row 0 on y = -1, so both are cut off.
            // What remains is columns 0 and 1 of rows 1 and 2, and the source is looked up only
            // where this is true.
            const bool covered = x >= 2 && y <= 1;
            EXPECT_EQ(out.at(x, y), covered ? source.at(x - 2, y + 1) : kUntouched) << x << "," << y;
        }
    }
}

TEST(SkCanvasTest, NothingIsDrawnWithoutPixelsOrThroughASingularMatrix) {
    TestBitmap source(2, 2);
    SkBitmap noPixels;
    // Gives the bitmap a size but no memory behind it. The draw has no result to compare; the test
    // asks only that it returns.
    noPixels.setConfig(SkBitmap::kARGB_8888_Config, 4, 4);
    SkCanvas(noPixels).drawBitmap(source.bitmap, 0, 0);  // must not touch memory

    TestBitmap out(4, 4);
    out.fill(kUntouched);
    SkCanvas canvas(out.bitmap);
    // An x scale of 0 flattens the picture to a line, so the matrix has no inverse to sample
    // through.
    canvas.scale(0, 1);
    canvas.drawBitmap(source.bitmap, 0, 0);
    SkBitmap empty;
    canvas.drawBitmap(empty, 0, 0);
    for (uint32_t p : out.pixels) EXPECT_EQ(p, kUntouched);
}

// Draws `matrix` once through the canvas (which picks a fast kernel when one applies) and once
// through the reference kernel, into targets prefilled alike, and compares every pixel.
void expectFastEqualsGeneral(const TestBitmap& source, int targetWidth, int targetHeight, const SkMatrix& matrix) {
    // Both targets use seed 7 and the source usually seed 1, so pixels outside the drawn area are
    // compared as well: a kernel that writes too far shows up as a difference.
    TestBitmap fast(targetWidth, targetHeight, 7), general(targetWidth, targetHeight, 7);
    SkCanvas(fast.bitmap).drawBitmapMatrix(source.bitmap, matrix);

    namespace draw = kiv::skia::draw;
    const draw::Surface target{reinterpret_cast<uint8_t*>(general.pixels.data()), targetWidth, targetHeight,
                               static_cast<size_t>(targetWidth) * 4};
    const draw::Source src{reinterpret_cast<const uint8_t*>(source.pixels.data()), source.width, source.height,
                           static_cast<size_t>(source.width) * 4};
    draw::InverseMap inverse;
    // A failed assertion returns from this helper only, not from the calling test, so a caller
    // that wants to stop must check HasFatalFailure itself.
    ASSERT_TRUE(draw::invertMatrix(matrix, &inverse));
    const draw::Rect bounds = draw::coverBounds(matrix, src, target);
    // With empty bounds the reference target keeps its prefill, and the canvas must then have left
    // its own target alone too.
    if (!bounds.empty()) draw::drawGeneral(target, src, inverse, bounds);

    for (int y = 0; y < targetHeight; ++y)
        for (int x = 0; x < targetWidth; ++x)
            ASSERT_EQ(fast.at(x, y), general.at(x, y)) << "target pixel (" << x << ", " << y << ")";
}

// Reports whether the quarter-turn kernel accepts this matrix. Comparing pixels cannot tell, since
// a canvas that fell back to the general path would match as well. The pixels drawn into `scratch`
// are ignored.
bool takesQuarterTurnKernel(const TestBitmap& source, int targetWidth, int targetHeight, const SkMatrix& matrix) {
    TestBitmap scratch(targetWidth, targetHeight);
    namespace draw = kiv::skia::draw;
    const draw::Surface target{reinterpret_cast<uint8_t*>(scratch.pixels.data()), targetWidth, targetHeight,
                               static_cast<size_t>(targetWidth) * 4};
    const draw::Source src{reinterpret_cast<const uint8_t*>(source.pixels.data()), source.width, source.height,
                           static_cast<size_t>(source.width) * 4};
    return draw::drawQuarterTurn(target, src, matrix);
}

TEST(SkCanvasTest, QuarterTurnKernelMatchesTheGeneralPathOnOddAndEvenSizes) {
    const int sizes[][2] = {{1, 1}, {1, 5}, {2, 3}, {3, 2}, {4, 4}, {5, 7}, {7, 5}, {8, 3}, {9, 9}, {37, 70}, {70, 37}};
    const float angles[] = {0, 90, -90, 180, 270, 450, -180};
    int kernelRuns = 0;
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        TestBitmap source(w, h);
        for (float angle : angles) {
            // Integer division keeps each pivot whole, and with it the translation. On odd sizes
            // the pivot is then off centre: a half turn of width 5 about x = 2 gives x' = 4 - x,
            // which pushes one column past the left edge and leaves one uncovered on the right.
            const float pivots[][2] = {{float(w / 2), float(h / 2)},
                                       {float(w / 2), float(w / 2)},
                                       {float(h / 2), float(h / 2)},
                                       {0, 0},
                                       {3, -2}};
            for (const auto& pivot : pivots) {
                SCOPED_TRACE(testing::Message()
                             << w << "x" << h << " turned " << angle << " about " << pivot[0] << "," << pivot[1]);
                SkMatrix m;
                m.setRotate(angle, pivot[0], pivot[1]);
                // Targets of the turned size, of the same size, and a smaller one that clips.
                const int targets[][2] = {{h, w}, {w, h}, {std::max(1, w - 2), std::max(1, h - 1)}};
                for (const auto& t : targets) {
                    expectFastEqualsGeneral(source, t[0], t[1], m);
                    if (HasFatalFailure()) return;
                }
                // Counted once per pivot, for the turned size only, not for each of the three
                // targets.
                kernelRuns += takesQuarterTurnKernel(source, h, w, m);
            }
        }
        // Mirrors and transposing mirrors with an integer translation.
        SkMatrix mirror;
        mirror.setAll(-1, 0, float(w), 0, 1, 0);
        expectFastEqualsGeneral(source, w, h, mirror);
        SkMatrix transpose;
        // x' = h - y and y' = w - x, so source pixel (0, 0) lands in the far corner (h - 1, w - 1)
        // of the h x w target.
        transpose.setAll(0, -1, float(h), -1, 0, float(w));
        expectFastEqualsGeneral(source, h, w, transpose);
        kernelRuns += takesQuarterTurnKernel(source, h, w, transpose);
    }
    // 11 sizes, each with 7 angles times 5 pivots plus one transposing mirror, make 396. The plain
    // mirror is compared but not counted. Adding a size, angle or pivot means changing this
    // product.
    EXPECT_EQ(kernelRuns, 11 * (7 * 5 + 1)) << "every case above must have run on the quarter-turn kernel";
}

// A quarter turn goes across a wide target in tiles of columns (each reading as many source rows):
// targets one column past a tile, several tiles wide, of odd widths, and clipped, must still get
// every pixel the general path gives them.
TEST(SkCanvasTest, QuarterTurnsOfTallSourcesMatchTheGeneralPathAcrossTiles) {
    const int sizes[][2] = {{16, 1025}, {9, 2300}, {24, 3077}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        TestBitmap source(w, h);
        for (const float angle : {90.0f, 270.0f}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " turned " << angle);
            SkMatrix m;
            const float pivot = angle == 90 ? float(w) / 2 : float(h) / 2;
            m.setRotate(angle, pivot, pivot);
            ASSERT_TRUE(takesQuarterTurnKernel(source, h, w, m));
            expectFastEqualsGeneral(source, h, w, m);
            if (HasFatalFailure()) return;
            expectFastEqualsGeneral(source, h - 13, w - 1, m);
            if (HasFatalFailure()) return;
        }
        SkMatrix transpose;
        transpose.setAll(0, -1, float(h), -1, 0, float(w));
        expectFastEqualsGeneral(source, h, w, transpose);
    }
}

TEST(SkCanvasTest, ScaleKernelMatchesTheGeneralPathOnOddAndEvenSizes) {
    // Each entry is source width and height, then target width and height.
    const int pairs[][4] = {{2, 2, 4, 4},
                            {4, 4, 2, 2},
                            {5, 7, 7, 5},
                            {7, 5, 5, 7},
                            {1, 9, 9, 1},
                            {3, 3, 10, 10},
                            {33, 17, 100, 51},
                            {100, 51, 33, 17},
                            {6, 4, 6, 4},
                            {40, 12, 20, 6},
                            {41, 12, 20, 6},
                            {60, 9, 20, 3},
                            {20, 5, 40, 10},
                            {21, 5, 42, 11},
                            // Repeating column patterns: 3/4, 2/3, 5/7, 3/8.
                            {64, 8, 48, 6},
                            {403, 9, 302, 7},
                            {30, 9, 20, 6},
                            {70, 10, 50, 7},
                            {80, 8, 30, 3}};
    // Offsets that start a halving on an odd and on an even source column, and a doubling
    // with a single pixel before its pairs.
    const float offsets[][2] = {{0, 0}, {1.25f, -0.75f}, {-3, 2}, {1, 0}, {-0.25f, 0.5f}};
    for (const auto& p : pairs) {
        TestBitmap source(p[0], p[1]);
        for (const auto& offset : offsets) {
            SCOPED_TRACE(testing::Message() << p[0] << "x" << p[1] << " to " << p[2] << "x" << p[3] << " at "
                                            << offset[0] << "," << offset[1]);
            SkMatrix m;
            m.setScale(float(p[2]) / float(p[0]), float(p[3]) / float(p[1]));
            // Applied before the scale, so offsets are in source pixels. Halving with offset 0
            // starts at source column 1, with offset 1 at column 0. Doubling with offset -0.25
            // maps target centres 0.5, 1.5, 2.5 and 3.5 to 0.5, 1, 1.5 and 2, giving columns 0, 1,
            // 1, 2: one single pixel, then pairs.
            m.preTranslate(offset[0], offset[1]);
            expectFastEqualsGeneral(source, p[2], p[3], m);
            if (HasFatalFailure()) return;
        }
        SkMatrix flipped;
        // A negative x scale, x' = target width - 1.5x, with factors independent of the pair, so
        // the picture may overhang the target or leave part of it uncovered.
        flipped.setAll(-1.5f, 0, float(p[2]), 0, 2.5f, 0.5f);
        expectFastEqualsGeneral(source, p[2], p[3], flipped);
    }
}

TEST(SkCanvasTest, ScaleTablesKeptFromTheLastDrawFollowMappingBoundsAndSource) {
    // Draws in a row that share all but one of what the tables depend on: the source's size
    // (its last column inside the bounds or not), the translation, the target's size. Each is
    // drawn twice from different pixels, so that the second draw of each finds its own tables.
    struct Case {
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
        float scale, dx;
    };
    const Case cases[] = {{32, 8, 16, 4, 0.5f, 0},     {33, 8, 16, 4, 0.5f, 0},      {31, 8, 16, 4, 0.5f, 0},
                          {31, 9, 16, 4, 0.5f, 0},     {32, 8, 16, 4, 0.5f, 1},      {32, 8, 16, 4, 0.5f, 0.75f},
                          {32, 8, 17, 4, 0.5f, 0.75f}, {32, 8, 17, 4, 0.75f, 0.75f}, {32, 8, 16, 4, 0.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " to " << c.targetWidth << "x"
                                        << c.targetHeight << " by " << c.scale << " from " << c.dx);
        SkMatrix m;
        m.setScale(c.scale, c.scale);
        m.preTranslate(c.dx, 0);
        for (uint32_t seed : {3u, 4u}) {
            TestBitmap source(c.sourceWidth, c.sourceHeight, seed);
            expectFastEqualsGeneral(source, c.targetWidth, c.targetHeight, m);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(SkCanvasTest, ScalesIntoLargeTargetsMatchTheGeneralPath) {
    // Targets of several megabytes, written with streaming stores from 8 MB on here (beyond the
    // cache otherwise); each kind of row (halving, doubling, uneven steps) must still give the
    // general path's pixels.
    kiv::skia::draw::setScaleStreamingBytesForTesting(size_t(8) << 20);
    const int pairs[][4] = {{4000, 2200, 2000, 1100},
                            {1100, 1000, 2200, 1000},
                            {1500, 1000, 2100, 1100},
                            {4000, 1500, 3000, 1125}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << "x" << p[1] << " to " << p[2] << "x" << p[3]);
        TestBitmap source(p[0], p[1]);
        SkMatrix m;
        m.setScale(float(p[2]) / float(p[0]), float(p[3]) / float(p[1]));
        expectFastEqualsGeneral(source, p[2], p[3], m);
    }
    kiv::skia::draw::setScaleStreamingBytesForTesting(0);
}

// Drawing a bitmap onto its own pixels must give what drawing from a copy gives, whether it runs
// in place (half turns, mirrors) or through a copy (everything else).
TEST(SkCanvasTest, DrawingOntoItsOwnPixelsEqualsDrawingFromACopy) {
    struct Case {
        const char* what;
        // In the order setAll takes them.
        float sx, kx, tx, ky, sy, ty;
    };
    const int sizes[][2] = {{1, 1}, {4, 4}, {5, 3}, {6, 7}, {33, 9}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        // The off-centre half turn takes target pixel (x, y) from (w - 2 - x, h - y), so the last
        // column and the top row have no source and must keep their old values. The shift by one
        // would smear column 0 along the row if pixels were overwritten from left to right before
        // being read.
        const Case cases[] = {
            {"half turn", -1, 0, float(w), 0, -1, float(h)},
            {"half turn off centre", -1, 0, float(w - 1), 0, -1, float(h + 1)},
            {"mirror left-right", -1, 0, float(w), 0, 1, 0},
            {"mirror top-bottom", 1, 0, 0, 0, -1, float(h)},
            {"identity", 1, 0, 0, 0, 1, 0},
            {"shift by one", 1, 0, 1, 0, 1, 0},
            {"quarter turn", 0, -1, float(h), 1, 0, 0},
            {"scale up", 2, 0, 0, 0, 1.5f, 0},
            {"skew", 1, 0.5f, 0, 0, 1, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " " << c.what);
            SkMatrix m;
            m.setAll(c.sx, c.kx, c.tx, c.ky, c.sy, c.ty);
            TestBitmap self(w, h);
            TestBitmap copy(w, h);  // same pixels, separate memory
            // Starts with the same pixels as `self`, so places the draw does not cover also
            // compare equal.
            TestBitmap expected(w, h);
            SkCanvas(expected.bitmap).drawBitmapMatrix(copy.bitmap, m);
            SkCanvas(self.bitmap).drawBitmapMatrix(self.bitmap, m);
            ASSERT_EQ(self.pixels, expected.pixels);
        }
    }

    // Overlapping but not the same: a view one row further into the same memory.
    TestBitmap parent(5, 6);
    TestBitmap reference(5, 6);
    SkBitmap lower;
    lower.setConfig(SkBitmap::kARGB_8888_Config, 5, 5);
    // One row of 5 pixels in: this view covers rows 1 to 5 of the parent and ends exactly at the
    // end of its 30 pixels. `upper` covers rows 0 to 4, so the two share four rows although their
    // start addresses differ.
    lower.setPixels(parent.pixels.data() + 5);
    SkBitmap referenceLower;
    referenceLower.setConfig(SkBitmap::kARGB_8888_Config, 5, 5);
    referenceLower.setPixels(reference.pixels.data() + 5);
    TestBitmap source(5, 6);  // a pristine copy of the parent's pixels
    SkBitmap sourceUpper;
    sourceUpper.setConfig(SkBitmap::kARGB_8888_Config, 5, 5);
    sourceUpper.setPixels(source.pixels.data());
    SkMatrix turn;
    // The pivot is the centre of a 5x5 view, so the turn maps the view onto itself, (0, 0) going
    // to (4, 4).
    turn.setRotate(180, 2.5f, 2.5f);
    SkCanvas(referenceLower).drawBitmapMatrix(sourceUpper, turn);
    SkBitmap upper;
    upper.setConfig(SkBitmap::kARGB_8888_Config, 5, 5);
    upper.setPixels(parent.pixels.data());
    SkCanvas(lower).drawBitmapMatrix(upper, turn);
    // Compares the whole parent, including row 0, which lies outside the target view and must be
    // unchanged.
    EXPECT_EQ(parent.pixels, reference.pixels);
}

TEST(SkCanvasTest, ReadPixelsCopiesTheOverlapAsStoredAndRefusesOtherConfigs) {
    TestBitmap target(3, 3);
    // Straight-alpha pixels: readPixels must hand them back byte for byte, not premultiplied.
    const uint8_t translucent[4] = {200, 100, 50, 128};
    std::memcpy(&target.pixels[4], translucent, 4);  // pixel (1, 1)
    TestBitmap out(3, 3);
    out.fill(kUntouched);
    SkCanvas canvas(target.bitmap);
    // The offset is a position in the canvas: out (0, 0) receives target (1, 1). Only 2x2 pixels
    // overlap, and the last row and column of `out` stay as they were.
    ASSERT_TRUE(canvas.readPixels(&out.bitmap, 1, 1, SkCanvas::kRGBA_Unpremul_Config8888));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(out.at(x, y), (x < 2 && y < 2) ? target.at(x + 1, y + 1) : kUntouched) << x << "," << y;
    uint8_t bytes[4];
    std::memcpy(bytes, &out.pixels[0], 4);
    EXPECT_EQ(std::memcmp(bytes, translucent, 4), 0);

    EXPECT_FALSE(canvas.readPixels(&out.bitmap, 0, 0, SkCanvas::kRGBA_Premul_Config8888));
    // Column 3 is the first one past a target three pixels wide, so the overlap is empty, and that
    // counts as failure rather than as an empty success.
    EXPECT_FALSE(canvas.readPixels(&out.bitmap, 3, 0, SkCanvas::kRGBA_Unpremul_Config8888)) << "misses the target";
    SkBitmap noPixels;
    noPixels.setConfig(SkBitmap::kARGB_8888_Config, 3, 3);
    EXPECT_FALSE(canvas.readPixels(&noPixels, 0, 0, SkCanvas::kRGBA_Unpremul_Config8888));
    EXPECT_FALSE(canvas.readPixels(nullptr, 0, 0, SkCanvas::kRGBA_Unpremul_Config8888));
}

}  // namespace
