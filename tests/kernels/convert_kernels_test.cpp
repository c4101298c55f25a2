// The row kernels of the colour conversion at every level the processor runs, against the model
// of tests/support/convert_reference (the JFIF equations in double precision to RGB, 16.16 fixed
// point from RGB, byte moves) and against the plain kernels. YUV to RGB is compared for every Y,
// U and V, RGB to YUV for every colour; every format pair at many widths, with guard bytes after
// each output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PXImage.h"
#include "convert_reference.h"
#include "formats.h"
#include "kernels/convert_rows.h"
#include "level_params.h"
#include "pixels.h"

namespace {

using kiv::ConvertKernels;
using kiv::KernelLevel;
using Bytes = std::vector<uint8_t>;

// Checks the row kernels by running them on made-up rows and comparing the bytes. Each test asks
// convertKernelsAt for the kernel table of a format pair at one level, and calls the row functions
// in it with separate U and V pointers, which is how one kernel signature serves interleaved,
// planar and packed layouts. The expected bytes come from the reference model, from the plain
// table, or from both. Since the plain rows are themselves held to the model, agreement with them
// carries the model's result over to other widths, layouts and byte orders.
struct Rgb {
    int r, g, b;
};

// Widens the model's bytes to int, so that they compare and print as numbers.
Rgb modelRgb(int y, int u, int v) {
    uint8_t r, g, b;
    kivtest::referenceYuvToRgb(y, u, v, &r, &g, &b);
    return {r, g, b};
}

using kivtest::referenceChromaU;
using kivtest::referenceChromaV;
using kivtest::referenceLuma;

// Byte offsets of the components within one pixel. An a of -1 marks a 3-byte format without alpha;
// it must not be used as an index.
struct Order {
    uint32_t format;
    int r, g, b, a;
};
const Order kRgb32[] = {{PX_FORMAT_RGBA, 0, 1, 2, 3},
                        {PX_FORMAT_BGRA, 2, 1, 0, 3},
                        {PX_FORMAT_ARGB, 1, 2, 3, 0},
                        {PX_FORMAT_ABGR, 3, 2, 1, 0}};

// The fixed seed makes a failure repeatable: the same n and seed give the same bytes. Callers use
// different seeds for rows that must differ, such as luma and chroma or the upper and lower row of
// a pair.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(gen());
    return out;
}

std::vector<KernelLevel> levels() { return kivtest::supportedKernelLevels(); }

// A row holds one V and all 256 U values, two pixels each; 128 passes move the luma so that
// every Y meets every (U, V). Chroma interleaved V, U as in NV21.
TEST(ConvertKernels, Nv21ToRgbaEqualsDoublePrecisionForEveryInput) {
    for (KernelLevel level : levels()) {
        const auto row = kiv::convertKernelsAt(PX_FORMAT_NV21, PX_FORMAT_RGBA, level).yuvToRgb;
        ASSERT_NE(row, nullptr);
        constexpr int kWidth = 512;
        Bytes luma(kWidth), pairs(kWidth), out(kWidth * 4);
        long mismatches = 0;
        // 128 passes of 256 V rows with 512 pixels make 2^24 triples, each met once. A pass that
        // finds a mismatch is finished, but no further one starts.
        for (int pass = 0; pass < 128 && mismatches == 0; ++pass) {
            // Pass 5 alternates 10 and 11 along the row, so both luma values of the pass meet each
            // U, one at the even and one at the odd pixel of its pair.
            for (int x = 0; x < kWidth; ++x) luma[x] = uint8_t(2 * pass + (x & 1));
            for (int v = 0; v < 256; ++v) {
                for (int u = 0; u < 256; ++u) {
                    pairs[2 * u] = uint8_t(v);
                    pairs[2 * u + 1] = uint8_t(u);
                }
                // The U pointer is one byte past the V pointer because V leads each pair here.
                // Pixels 2u and 2u + 1 share pair u, which is why the check below takes x / 2 as
                // U.
                row(luma.data(), pairs.data() + 1, pairs.data(), out.data(), kWidth);
                for (int x = 0; x < kWidth; ++x) {
                    const Rgb want = modelRgb(luma[x], x / 2, v);
                    const uint8_t* px = out.data() + 4 * x;
                    if (px[0] == want.r && px[1] == want.g && px[2] == want.b && px[3] == 255) continue;
                    // Details are printed for the first four mismatches only; the count goes on,
                    // and the check after the passes reports it.
                    if (++mismatches < 5)
                        ADD_FAILURE() << "level " << int(level) << " Y " << int(luma[x]) << " U " << x / 2 << " V " << v
                                      << ": got " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "level " << int(level);
    }
}

// Every 4:2:0 source and 4-byte order; widths leave a tail after each vector.
TEST(ConvertKernels, Yuv420ToRgb32MatchesPlainForEveryLayoutAndWidth) {
    const uint32_t sources[] = {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YV12, PX_FORMAT_YUVP};
    for (uint32_t src : sources) {
        for (const Order& d : kRgb32) {
            const ConvertKernels plain = kiv::convertKernelsAt(src, d.format, KernelLevel::Plain);
            for (KernelLevel level : levels()) {
                const ConvertKernels k = kiv::convertKernelsAt(src, d.format, level);
                // Even widths, since two pixels share a chroma pair. 34 and 98 leave two pixels
                // after blocks of 32, while 2 is shorter than a 16-byte vector.
                for (int width : {2, 30, 34, 64, 98}) {
                    const Bytes y = randomBytes(width, 1), chroma = randomBytes(width, 2);
                    // Chroma where the format keeps it: NV21 pairs are V, U; YV12 has V first.
                    const bool interleaved = src == PX_FORMAT_NV21 || src == PX_FORMAT_NV12;
                    const bool vFirst = src == PX_FORMAT_NV21 || src == PX_FORMAT_YV12;
                    // Distance from the first chroma component to the second: the next byte in a
                    // pair, or the next plane, which starts after width / 2 samples. At width 30 a
                    // planar row has its second plane at byte 15.
                    const int second = interleaved ? 1 : width / 2;
                    const uint8_t* u = chroma.data() + (vFirst ? second : 0);
                    const uint8_t* v = chroma.data() + (vFirst ? 0 : second);
                    Bytes want(width * 4), got(width * 4);
                    plain.yuvToRgb(y.data(), u, v, want.data(), width);
                    k.yuvToRgb(y.data(), u, v, got.data(), width);
                    ASSERT_EQ(got, want) << "width " << width << " to " << d.r << d.g << d.b << d.a;
                    // Two rows over the same chroma in one pass: each the bytes of its own row.
                    // Every SIMD level has the row-pair kernel, the plain table none.
                    ASSERT_EQ(k.yuvToRgbPair != nullptr, level >= KernelLevel::Sse2);
                    // The plain level has passed its single-row comparison above, but by leaving
                    // here it skips the model check at the end of the loop; that check runs for
                    // the levels with a row pair.
                    if (k.yuvToRgbPair == nullptr) continue;
                    // A second luma row with other contents, so that a pair kernel that swaps its
                    // rows or writes one twice gives different bytes.
                    const Bytes y1 = randomBytes(width, 3);
                    Bytes want1(width * 4), got0(width * 4, 0xAA), got1(width * 4, 0xAA);
                    plain.yuvToRgb(y1.data(), u, v, want1.data(), width);
                    k.yuvToRgbPair(y.data(), y1.data(), u, v, got0.data(), got1.data(), width);
                    ASSERT_EQ(got0, want) << "pair, width " << width;
                    ASSERT_EQ(got1, want1) << "pair, width " << width;
                    for (int x = 0; x < width; ++x) {
                        const int step = interleaved ? 2 : 1;
                        // Pixels 4 and 5 both use pair 2: byte offset 4 when interleaved, 2 when
                        // planar. The u and v pointers already carry the order of the components,
                        // so the same offset serves both.
                        const Rgb ref = modelRgb(y[x], u[(x / 2) * step], v[(x / 2) * step]);
                        ASSERT_EQ(got[4 * x + d.r], ref.r);
                        ASSERT_EQ(got[4 * x + d.g], ref.g);
                        ASSERT_EQ(got[4 * x + d.b], ref.b);
                        ASSERT_EQ(got[4 * x + d.a], 255);
                    }
                }
            }
        }
    }
}

// Vector blocks whose chroma holds the one pair with a Y-dependent green (U 28, V 228) among
// others, with every luma around the range where it matters, one row and two at a time.
TEST(ConvertKernels, GreenQuirkPairInsideVectorBlocksMatchesPlain) {
    constexpr int kWidth = 96;
    Bytes pairs(kWidth), y0(kWidth), y1(kWidth);
    // The two rows cross the same luma range in opposite directions, 80 to 175 and 175 to 80. A
    // quirk pair therefore meets different luma in the upper and the lower row, and a green worked
    // out for one row cannot pass for the other.
    for (int x = 0; x < kWidth; ++x) {
        y0[x] = uint8_t(80 + x);
        y1[x] = uint8_t(175 - x);
    }
    for (int i = 0; i < kWidth / 2; ++i) {
        // Pairs 1, 6, 11 and so on. A spacing of 5 shares no factor with power-of-two block sizes,
        // so the quirk falls on changing positions within a vector, with ordinary pairs beside it.
        const bool quirk = i % 5 == 1;
        pairs[2 * i] = uint8_t(quirk ? 228 : 100 + i);  // V first, as NV21 keeps them
        pairs[2 * i + 1] = uint8_t(quirk ? 28 : 40 + i);
    }
    const ConvertKernels plain = kiv::convertKernelsAt(PX_FORMAT_NV21, PX_FORMAT_RGBA, KernelLevel::Plain);
    Bytes want0(kWidth * 4), want1(kWidth * 4);
    plain.yuvToRgb(y0.data(), pairs.data() + 1, pairs.data(), want0.data(), kWidth);
    plain.yuvToRgb(y1.data(), pairs.data() + 1, pairs.data(), want1.data(), kWidth);
    for (KernelLevel level : levels()) {
        const ConvertKernels k = kiv::convertKernelsAt(PX_FORMAT_NV21, PX_FORMAT_RGBA, level);
        Bytes row(kWidth * 4), got0(kWidth * 4), got1(kWidth * 4);
        k.yuvToRgb(y0.data(), pairs.data() + 1, pairs.data(), row.data(), kWidth);
        EXPECT_EQ(row, want0) << "level " << int(level);
        if (k.yuvToRgbPair == nullptr) continue;
        k.yuvToRgbPair(y0.data(), y1.data(), pairs.data() + 1, pairs.data(), got0.data(), got1.data(), kWidth);
        EXPECT_EQ(got0, want0) << "level " << int(level);
        EXPECT_EQ(got1, want1) << "level " << int(level);
    }
}

// All 2^24 colours, each once at an even pixel (which gives the chroma) and once at an odd one.
TEST(ConvertKernels, RgbaToNv21EqualsFixedPointForEveryColour) {
    for (KernelLevel level : levels()) {
        const ConvertKernels k = kiv::convertKernelsAt(PX_FORMAT_RGBA, PX_FORMAT_NV21, level);
        constexpr int kWidth = 4096;
        Bytes src(kWidth * 4), luma(kWidth), pairs(kWidth);
        long mismatches = 0;
        // Each step covers 2048 new colours at the even pixels, half the row width, because the
        // odd pixels carry a second set.
        for (uint32_t first = 0; first < (1u << 24) && mismatches == 0; first += kWidth / 2) {
            for (int x = 0; x < kWidth; ++x) {
                // At first 0, pixels 2 and 3 get colours 1 and 0x800001. The odd pixels run half
                // the range ahead and wrap past 2^24, as only the low 24 bits are stored. Bit 23
                // is the top bit of blue, so the two pixels of a pair differ by 128 there, and
                // chroma that mixed in the odd pixel would show.
                const uint32_t colour = first + uint32_t(x / 2) + ((x & 1) ? (1u << 23) : 0);
                src[4 * x] = uint8_t(colour);
                src[4 * x + 1] = uint8_t(colour >> 8);
                src[4 * x + 2] = uint8_t(colour >> 16);
                // Alpha changes along the row, so that a kernel letting it leak into luma or
                // chroma is caught.
                src[4 * x + 3] = uint8_t(x);
            }
            // The separate kernels of a lower row, then the one-pass kernel of an upper row.
            for (bool onePass : {false, true}) {
                // Clears what the separate kernels wrote; otherwise their correct bytes could hide
                // ones that the one-pass kernel leaves out.
                std::fill(luma.begin(), luma.end(), 0);
                std::fill(pairs.begin(), pairs.end(), 0);
                if (onePass) {
                    k.rgbToLumaChroma(src.data(), luma.data(), pairs.data() + 1, pairs.data(), kWidth);
                } else {
                    k.rgbToLuma(src.data(), luma.data(), kWidth);
                    k.rgbToChroma(src.data(), pairs.data() + 1, pairs.data(), kWidth);
                }
                for (int x = 0; x < kWidth; ++x) {
                    const int r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2];
                    const int y = referenceLuma(r, g, b);
                    bool ok = luma[x] == y;
                    // Chroma exists once per two pixels and comes from the even one, using that
                    // pixel's luma. For x = 6 the pair lies in bytes 6 and 7, V first.
                    if ((x & 1) == 0)
                        ok = ok && pairs[x] == referenceChromaV(r, y) && pairs[x + 1] == referenceChromaU(b, y);
                    if (!ok && ++mismatches < 5)
                        ADD_FAILURE() << "level " << int(level) << " one pass " << onePass << " colour " << r << ","
                                      << g << "," << b;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "level " << int(level);
    }
}

TEST(ConvertKernels, Rgb32ToYuv420MatchesPlainForEveryOrderLayoutAndWidth) {
    const uint32_t targets[] = {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YV12, PX_FORMAT_YUVP, PX_FORMAT_GREY};
    for (const Order& s : kRgb32) {
        for (uint32_t dst : targets) {
            const ConvertKernels plain = kiv::convertKernelsAt(s.format, dst, KernelLevel::Plain);
            for (KernelLevel level : levels()) {
                const ConvertKernels k = kiv::convertKernelsAt(s.format, dst, level);
                // For a planar target, width 30 puts 15 samples in each plane, so the chroma count
                // is odd as well as short of a full vector.
                for (int width : {2, 30, 34, 64, 98}) {
                    const Bytes src = randomBytes(size_t(width) * 4, 5);
                    Bytes wantY(width), gotY(width);
                    plain.rgbToLuma(src.data(), wantY.data(), width);
                    k.rgbToLuma(src.data(), gotY.data(), width);
                    ASSERT_EQ(gotY, wantY) << "width " << width;
                    // Grey has no chroma, so nothing after the luma comparison applies to it.
                    if (dst == PX_FORMAT_GREY) continue;
                    const bool interleaved = dst == PX_FORMAT_NV21 || dst == PX_FORMAT_NV12;
                    // The filler makes a byte that only one kernel writes show up as a difference,
                    // since the whole buffers are compared.
                    Bytes want(width, 0xAA), got(width, 0xAA);
                    auto run = [&](const ConvertKernels& kernels, Bytes& out) {
                        // NV21 has U at byte 1 and V at 0, NV12 the reverse. Planar targets get U
                        // first and V at width / 2, even for YV12: the kernels take two pointers,
                        // so the order of the planes in memory does not matter to them.
                        uint8_t* u = out.data() + (dst == PX_FORMAT_NV21 ? 1 : 0);
                        uint8_t* v = interleaved ? (dst == PX_FORMAT_NV21 ? out.data() : out.data() + 1)
                                                 : out.data() + width / 2;
                        kernels.rgbToChroma(src.data(), u, v, width);
                    };
                    run(plain, want);
                    run(k, got);
                    ASSERT_EQ(got, want) << "width " << width;
                    // The one-pass kernel gives the bytes of the two separate plain kernels, and
                    // writes no chroma byte they leave alone.
                    Bytes onePassY(width), onePass(width, 0xAA);
                    uint8_t* u = onePass.data() + (dst == PX_FORMAT_NV21 ? 1 : 0);
                    uint8_t* v = interleaved ? (dst == PX_FORMAT_NV21 ? onePass.data() : onePass.data() + 1)
                                             : onePass.data() + width / 2;
                    k.rgbToLumaChroma(src.data(), onePassY.data(), u, v, width);
                    ASSERT_EQ(onePassY, wantY) << "width " << width;
                    ASSERT_EQ(onePass, want) << "width " << width;
                    // A row pair in one pass: the upper row as above, the lower row's luma as the
                    // luma kernel gives it; no chroma byte beyond those.
                    if (k.rgbToYuv420Pair != nullptr) {
                        // The lower row has other contents, and the expected chroma is still that
                        // of the upper row alone. A pair kernel that averaged the two rows, or
                        // took chroma from the lower one, would fail.
                        const Bytes lower = randomBytes(size_t(width) * 4, 6);
                        Bytes wantLowerY(width), pairY0(width), pairY1(width), pairChroma(width, 0xAA);
                        plain.rgbToLuma(lower.data(), wantLowerY.data(), width);
                        uint8_t* pu = pairChroma.data() + (dst == PX_FORMAT_NV21 ? 1 : 0);
                        uint8_t* pv = interleaved ? (dst == PX_FORMAT_NV21 ? pairChroma.data() : pairChroma.data() + 1)
                                                  : pairChroma.data() + width / 2;
                        k.rgbToYuv420Pair(src.data(), lower.data(), pairY0.data(), pairY1.data(), pu, pv, width);
                        ASSERT_EQ(pairY0, wantY) << "pair, width " << width;
                        ASSERT_EQ(pairY1, wantLowerY) << "pair, width " << width;
                        ASSERT_EQ(pairChroma, want) << "pair, width " << width;
                    }
                    // Steps over even pixels, the ones chroma is taken from. This ties the bytes
                    // to the model, so that an error shared by the plain and the vector kernels is
                    // not missed.
                    for (int x = 0; x < width; x += 2) {
                        const uint8_t* p = src.data() + 4 * x;
                        const int y = referenceLuma(p[s.r], p[s.g], p[s.b]);
                        const int step = interleaved ? 2 : 1;
                        const uint8_t* u = got.data() + (dst == PX_FORMAT_NV21 ? 1 : 0);
                        const uint8_t* v = interleaved ? (dst == PX_FORMAT_NV21 ? got.data() : got.data() + 1)
                                                       : got.data() + width / 2;
                        // U depends on blue and luma, V on red and luma. Pixel 6 has its U at
                        // offset 6 from u when interleaved and at 3 when planar.
                        ASSERT_EQ(u[(x / 2) * step], referenceChromaU(p[s.b], y));
                        ASSERT_EQ(v[(x / 2) * step], referenceChromaV(p[s.r], y));
                    }
                }
            }
        }
    }
}

TEST(ConvertKernels, RgbToRgb32MovesEveryComponentForEveryOrderAndCount) {
    const Order sources[] = {
        {PX_FORMAT_RGB8, 0, 1, 2, -1}, {PX_FORMAT_BGR8, 2, 1, 0, -1}, kRgb32[0], kRgb32[1], kRgb32[2], kRgb32[3]};
    for (const Order& s : sources) {
        // Source bytes per pixel: a format without alpha has three.
        const int sb = s.a < 0 ? 3 : 4;
        for (const Order& d : kRgb32) {
            // Equal formats are left out here; RgbToRgbLevelsAgree runs them too.
            if (s.format == d.format) continue;
            for (KernelLevel level : levels()) {
                const auto row = kiv::convertKernelsAt(s.format, d.format, level).rgbToRgb;
                // Odd counts are allowed because no chroma is shared between pixels. 17, 18 and 33
                // end just after a multiple of 16.
                for (int count : {1, 7, 17, 18, 33, 70}) {
                    const Bytes src = randomBytes(size_t(count) * sb, 9);
                    Bytes out(size_t(count) * 4);
                    row(src.data(), out.data(), count);
                    for (int i = 0; i < count; ++i) {
                        const uint8_t* in = src.data() + sb * i;
                        const uint8_t* px = out.data() + 4 * i;
                        ASSERT_EQ(px[d.r], in[s.r]) << "count " << count << " pixel " << i;
                        ASSERT_EQ(px[d.g], in[s.g]);
                        ASSERT_EQ(px[d.b], in[s.b]);
                        // Alpha is moved like the other components, or set to 255 when the source
                        // has none. From ARGB to RGBA, source byte 0 goes to destination byte 3.
                        ASSERT_EQ(px[d.a], s.a < 0 ? 255 : in[s.a]);
                    }
                }
            }
        }
    }
}

// Both lists are built from the library's own family predicates, so the level tests below follow
// its grouping of formats and not a list kept by hand.
const std::vector<uint32_t> kYuv = kivtest::formatsWhere(kiv::isYuvFamily);
const std::vector<uint32_t> kRgb = kivtest::formatsWhere(kiv::isRgbFamily);

using kiv::rgbBytes;
bool isPacked(uint32_t f) { return f == PX_FORMAT_YUYV || f == PX_FORMAT_YVYU; }
// Distance in bytes between two U samples of a row. A packed row holds two pixels in four bytes,
// with one U and one V among them; an interleaved pair takes two. The value 1 stands for separate
// planes and is also what GREY gets.
int chromaStep(uint32_t f) { return isPacked(f) ? 4 : (f == PX_FORMAT_NV12 || f == PX_FORMAT_NV21) ? 2 : 1; }

std::string pairName(uint32_t s, uint32_t d, KernelLevel level) {
    return kivtest::fourccName(s) + " -> " + kivtest::fourccName(d) + " level " + kiv::kernelLevelName(level);
}

// Every level against the plain kernels, for every pair of formats, with guard bytes after each
// output that no kernel may touch.
class KernelLevelsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts from seed 99. Within a test
    // the draws run on from case to case: adding or skipping a case changes the data of those
    // after it.
    std::mt19937 rng{99};
    std::vector<uint8_t> random(size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = uint8_t(rng());
        return v;
    }
};

// Widths at, just below and just above 16, 32 and 64, so that rows end on a vector boundary and on
// either side of it. They are even, as the formats with shared chroma need whole pairs.
const int kWidths[] = {2, 14, 16, 18, 32, 34, 48, 62, 64, 66, 100};
constexpr size_t kGuard = 64;

TEST_F(KernelLevelsTest, YuvToRgbLevelsAgree) {
    for (uint32_t s : kYuv) {
        for (uint32_t d : kRgb) {
            const ConvertKernels plain = kiv::convertKernelsAt(s, d, KernelLevel::Plain);
            // Stops at a format pair without a plain row, before the call through the pointer.
            ASSERT_NE(plain.yuvToRgb, nullptr);
            for (KernelLevel level : levels()) {
                const ConvertKernels simd = kiv::convertKernelsAt(s, d, level);
                for (int w : kWidths) {
                    SCOPED_TRACE(pairName(s, d, level) + " width " + std::to_string(w));
                    const int lumaStep = isPacked(s) ? 2 : 1;
                    // A packed row takes two bytes a pixel and holds its chroma too. The eight
                    // extra bytes leave some room after the samples.
                    std::vector<uint8_t> luma = random(size_t(w) * lumaStep + 8);
                    std::vector<uint8_t> chroma = random(size_t(w) * 2 + 8);
                    // Plant the pair whose green depends on Y, in the middle of the row.
                    const int step = chromaStep(s);
                    // For width 16 this is pair 4, which pixels 8 and 9 share: byte offset 4 in a
                    // plane, 8 among interleaved pairs, 16 in a packed row.
                    const size_t at = size_t(w / 4) * step;
                    const uint8_t* u = chroma.data() + (s == PX_FORMAT_NV21 ? 1 : 0);
                    // Separate planes lie w bytes apart in the chroma buffer, which holds 2 * w
                    // bytes and some slack. Packed sources replace both pointers below, since
                    // their chroma lies between the luma bytes.
                    const uint8_t* v = chroma.data() + (s == PX_FORMAT_NV21 ? 0 : (step == 1 ? w : 1));
                    if (isPacked(s)) {
                        u = luma.data() + (s == PX_FORMAT_YUYV ? 1 : 3);
                        v = luma.data() + (s == PX_FORMAT_YUYV ? 3 : 1);
                    }
                    // The cast is allowed because the vectors behind these pointers are not const.
                    // It must come before both kernel calls, so that they read the same planted
                    // pair.
                    const_cast<uint8_t*>(u)[at] = kiv::kGreenQuirkU;
                    const_cast<uint8_t*>(v)[at] = kiv::kGreenQuirkV;
                    // b starts as a copy of a, filler included, so a byte that only one of the
                    // kernels writes makes them differ.
                    std::vector<uint8_t> a(size_t(w) * rgbBytes(d) + kGuard, 0xA5), b = a;
                    plain.yuvToRgb(luma.data(), u, v, a.data(), w);
                    simd.yuvToRgb(luma.data(), u, v, b.data(), w);
                    EXPECT_EQ(a, b);
                    // The comparison above covers the guard of b. This one holds the plain kernel
                    // to its own row length; without it, both kernels could write the same bytes
                    // past the end and still agree.
                    EXPECT_EQ(std::vector<uint8_t>(a.end() - kGuard, a.end()), std::vector<uint8_t>(kGuard, 0xA5));
                }
            }
        }
    }
}

TEST_F(KernelLevelsTest, RgbToYuvLevelsAgree) {
    for (uint32_t s : kRgb) {
        for (uint32_t d : kYuv) {
            const ConvertKernels plain = kiv::convertKernelsAt(s, d, KernelLevel::Plain);
            for (KernelLevel level : levels()) {
                const ConvertKernels simd = kiv::convertKernelsAt(s, d, level);
                for (int w : kWidths) {
                    SCOPED_TRACE(pairName(s, d, level) + " width " + std::to_string(w));
                    const std::vector<uint8_t> in = random(size_t(w) * rgbBytes(s));
                    // Two bytes a pixel is enough for the widest case here, luma or chroma spread
                    // over a packed row, or two planes w bytes apart.
                    const size_t outBytes = size_t(w) * 2 + kGuard;
                    std::vector<uint8_t> ya(outBytes, 0x5A), yb = ya, ca = ya, cb = ya;
                    plain.rgbToLuma(in.data(), ya.data(), w);
                    simd.rgbToLuma(in.data(), yb.data(), w);
                    EXPECT_EQ(ya, yb);
                    // Luma has been compared by now; a null chroma kernel means the target has
                    // nothing more to check.
                    if (plain.rgbToChroma == nullptr) continue;  // GREY
                    const int step = chromaStep(d);
                    // The layout's own order: NV21 keeps V first.
                    const bool vFirst = d == PX_FORMAT_NV21;
                    uint8_t* u = ca.data() + (vFirst ? 1 : 0);
                    // V starts w bytes after U for planes, one byte after for pairs and two for
                    // packed rows. With step 4, U falls on 0, 4, 8 and V on 2, 6, 10, the same
                    // spacing as in a real packed row, though without the luma bytes between them.
                    uint8_t* v = ca.data() + (vFirst ? 0 : (step == 1 ? w : step / 2));
                    plain.rgbToChroma(in.data(), u, v, w);
                    // Uses the offsets of u and v again in the second buffer, so both results have
                    // the same layout. Comparing the whole buffers then covers the gaps between
                    // samples and the guard too.
                    simd.rgbToChroma(in.data(), cb.data() + (u - ca.data()), cb.data() + (v - ca.data()), w);
                    EXPECT_EQ(ca, cb);
                }
            }
        }
    }
}

TEST_F(KernelLevelsTest, RgbToRgbLevelsAgree) {
    for (uint32_t s : kRgb) {
        for (uint32_t d : kRgb) {
            const ConvertKernels plain = kiv::convertKernelsAt(s, d, KernelLevel::Plain);
            for (KernelLevel level : levels()) {
                const ConvertKernels simd = kiv::convertKernelsAt(s, d, level);
                // 7 to 11 and 16 to 17 step across the sizes at which a vector loop may start or
                // hand over to its tail; 1 has no room for a vector loop at all.
                for (int n : {1, 7, 8, 9, 10, 11, 16, 17, 40, 101}) {
                    SCOPED_TRACE(pairName(s, d, level) + " count " + std::to_string(n));
                    // Exactly sized input: a kernel reading past it shows under ASan.
                    std::vector<uint8_t> in = random(size_t(n) * rgbBytes(s));
                    std::vector<uint8_t> a(size_t(n) * rgbBytes(d) + kGuard, 0x3C), b = a;
                    plain.rgbToRgb(in.data(), a.data(), n);
                    simd.rgbToRgb(in.data(), b.data(), n);
                    EXPECT_EQ(a, b);
                }
            }
        }
    }
}

// The 3-byte to 4-byte rows choose their first vector store by where the destination lies: for
// every placement within 32 bytes (and the unaligned ones, which never reach a boundary) and for
// sources that start anywhere, the bytes are the plain kernel's, with nothing written before or
// after the row and nothing read past the source (ASan).
TEST_F(KernelLevelsTest, Rgb24ToRgb32AgreesWhereverTheRowsLie) {
    // Both pairs reverse the three colour bytes and add an alpha byte, so a plain copy of the
    // components cannot pass.
    const uint32_t pairs[][2] = {{PX_FORMAT_RGB8, PX_FORMAT_BGRA}, {PX_FORMAT_BGR8, PX_FORMAT_RGBA}};
    for (const auto& pair : pairs) {
        const ConvertKernels plain = kiv::convertKernelsAt(pair[0], pair[1], KernelLevel::Plain);
        for (KernelLevel level : levels()) {
            const auto row = kiv::convertKernelsAt(pair[0], pair[1], level).rgbToRgb;
            // Destination pixels are four bytes, so a row that starts at a multiple of 4 reaches a
            // 32-byte boundary after whole pixels: from +12 after five. From +1, +2 or +3 it never
            // does.
            for (int dstOffset : {0, 4, 12, 20, 28, 1, 2, 3}) {
                for (int srcOffset : {0, 1, 7}) {
                    for (int n : {3, 8, 9, 24, 25, 26, 40, 77, 130}) {
                        SCOPED_TRACE(pairName(pair[0], pair[1], level) + " count " + std::to_string(n) +
                                     " destination +" + std::to_string(dstOffset) + " source +" +
                                     std::to_string(srcOffset));
                        // The source ends where its allocation ends.
                        std::vector<uint8_t> in = random(size_t(srcOffset) + size_t(n) * 3);
                        // The destination within a 32-byte aligned block, guarded on both sides.
                        const size_t span = kGuard + size_t(n) * 4 + kGuard;
                        // The spare 64 bytes hold the largest shift: up to 31 to reach alignment
                        // and 28 of offset, 59 together.
                        std::vector<uint8_t> a(span + 64, 0x3C), b = a;
                        const auto guarded = [&](std::vector<uint8_t>& v) {
                            // kGuard is a multiple of 32, so aligning the address behind the guard
                            // aligns the block as well. If data() is 16 past a boundary, the shift
                            // is 16; with dstOffset 4 the block starts at byte 20 and the row at
                            // byte 84, whose address is 4 past a boundary.
                            const uintptr_t base = reinterpret_cast<uintptr_t>(v.data()) + kGuard;
                            return v.data() + (32 - base % 32) % 32 + dstOffset;
                        };
                        plain.rgbToRgb(in.data() + srcOffset, guarded(a) + kGuard, n);
                        row(in.data() + srcOffset, guarded(b) + kGuard, n);
                        // Compares from each buffer's own start of the block, because the two
                        // allocations may be aligned differently and then need different shifts.
                        // The span takes in the guards before and after the row.
                        EXPECT_EQ(std::vector<uint8_t>(guarded(a), guarded(a) + span),
                                  std::vector<uint8_t>(guarded(b), guarded(b) + span));
                    }
                }
            }
        }
    }
}

// Every (Y, U, V): one row of 256 luma values per chroma pair, through the interleaved kernels
// of each level, against the double-precision equations.
TEST(KernelExhaustiveTest, YuvToRgbMatchesEquationsForEveryTriple) {
    // Holds three bytes for each of the 2^24 triples, about 50 million bytes, worked out once and
    // reused for each level. The entry for U 1, V 2, Y 3 starts at ((1 * 256 + 2) * 256 + 3) * 3 =
    // 198153.
    std::vector<uint8_t> expected(size_t(65536) * 256 * 3);
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            uint8_t* e = &expected[(size_t(u) * 256 + v) * 256 * 3];
            for (int y = 0; y < 256; ++y) kivtest::referenceYuvToRgb(y, u, v, e + 3 * y, e + 3 * y + 1, e + 3 * y + 2);
        }
    }
    std::vector<uint8_t> luma(256), chroma(256), out(256 * 4);
    // The luma row never changes: pixel i has Y = i, which lets the check below use y as both
    // pixel index and luma value.
    for (int i = 0; i < 256; ++i) luma[i] = uint8_t(i);
    for (KernelLevel level : levels()) {
        const auto row = kiv::convertKernelsAt(PX_FORMAT_NV12, PX_FORMAT_RGBA, level).yuvToRgb;
        size_t mismatches = 0;
        for (int u = 0; u < 256; ++u) {
            for (int v = 0; v < 256; ++v) {
                // Fills all 128 pairs of the row with one (U, V), so that each of the 256 luma
                // values meets it.
                for (int i = 0; i < 128; ++i) {
                    chroma[2 * i] = uint8_t(u);
                    chroma[2 * i + 1] = uint8_t(v);
                }
                row(luma.data(), chroma.data(), chroma.data() + 1, out.data(), 256);
                const uint8_t* e = &expected[(size_t(u) * 256 + v) * 256 * 3];
                for (int y = 0; y < 256; ++y) {
                    // The whole condition adds at most 1 a pixel, however many components are
                    // wrong. Alpha must be 255, as the source has none.
                    mismatches += out[4 * y] != e[3 * y] || out[4 * y + 1] != e[3 * y + 1] ||
                                  out[4 * y + 2] != e[3 * y + 2] || out[4 * y + 3] != 255;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "level " << int(level);
    }
}

// Every (R, G, B) through the luma and interleaved chroma kernels of each level.
TEST(KernelExhaustiveTest, RgbToYuvMatchesEquationsForEveryTriple) {
    std::vector<uint8_t> rgba(256 * 4), y(256), uv(256);
    for (KernelLevel level : levels()) {
        const ConvertKernels k = kiv::convertKernelsAt(PX_FORMAT_RGBA, PX_FORMAT_NV12, level);
        size_t mismatches = 0;
        for (int r = 0; r < 256; ++r) {
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) {
                    rgba[4 * b] = uint8_t(r);
                    rgba[4 * b + 1] = uint8_t(g);
                    rgba[4 * b + 2] = uint8_t(b);
                    // The factor keeps alpha different from blue for most pixels, so a kernel that
                    // reads the wrong byte is noticed. The product is cut to its low eight bits.
                    rgba[4 * b + 3] = uint8_t(b * 7);
                }
                // Red and green are fixed for the row and blue equals the pixel index, so one call
                // covers 256 colours.
                k.rgbToLuma(rgba.data(), y.data(), 256);
                k.rgbToChroma(rgba.data(), uv.data(), uv.data() + 1, 256);
                for (int b = 0; b < 256; ++b) {
                    const int ey = referenceLuma(r, g, b);
                    mismatches += y[b] != ey;
                    // Chroma comes from even pixels, so here it is checked for even blue values
                    // only. RgbaToNv21EqualsFixedPointForEveryColour puts each colour at an even
                    // pixel and covers the others.
                    if (b % 2 != 0) continue;
                    const int eu = referenceChromaU(b, ey);
                    const int ev = referenceChromaV(r, ey);
                    // Pair b / 2 starts at byte b, U first as NV12 keeps it: for blue 6, U is byte
                    // 6 and V byte 7. A wrong pair counts once, even if both bytes differ.
                    mismatches += uv[b] != eu || uv[b + 1] != ev;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "level " << int(level);
    }
}

}  // namespace
