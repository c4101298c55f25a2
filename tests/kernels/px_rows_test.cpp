// Every version of every conversion row kernel against the conversion rules written out plainly:
// the JFIF equations in double precision to RGB, 16.16 fixed point from RGB, byte moves.
// YUV to RGB and RGB to YUV are compared over every possible input value.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pxcore/src/px_image/px_rows.h"

namespace {

using pxcore::rows::Isa;
using pxcore::rows::Kernels;
using pxcore::rows::Rgb32Layout;
using Bytes = std::vector<uint8_t>;

// Checks the conversion kernels of each instruction set against scalar formulas kept here, not
// against the plain kernels, which are themselves under test. A test builds a row, runs one kernel
// through the fixture and recomputes each pixel from the input with the same formulas. Two tests
// cover whole input ranges on one layout; the rest use short random rows to vary byte order,
// chroma form and width. The fixture skips sets the processor lacks, so no test body runs on them.
int clampToByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

struct Rgb {
    int r, g, b;
};

// The conversion to int cuts toward zero and the clamp follows, so nothing is rounded to nearest.
// For Y 100, U 128, V 228, red is 240.2 and becomes 240, green is 28.586 and becomes 28, blue
// stays 100. Kernels must match exactly, so changing a constant or the order of the subtractions
// can move results by one.
Rgb jfifToRgb(int y, int u, int v) {
    const double dU = u - 128, dV = v - 128;
    return {clampToByte(int(y + 1.402 * dV)), clampToByte(int((y - 0.34414 * dU) - 0.71414 * dV)),
            clampToByte(int(y + 1.772 * dU))};
}

// The weights add up to 65536, so grey keeps its value: 255 in all three gives exactly 255. The
// shift drops the fraction without rounding.
int lumaOf(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b) >> 16; }
// Takes the luma already cut to a whole number, so a kernel has to do the same. Pure blue has luma
// 29, and 226 * 36962 >> 16 is 127, which gives 255. The shift rounds down for negative
// differences too: b 0 with y 1 gives -1, hence 127.
int chromaU(int b, int y) { return clampToByte((((b - y) * 36962) >> 16) + 128); }
int chromaV(int r, int y) { return clampToByte((((r - y) * 46727) >> 16) + 128); }

// Each number is the byte position of red, green, blue and alpha in the pixel: kArgb has alpha in
// byte 0 and red in byte 1.
constexpr Rgb32Layout kRgba{0, 1, 2, 3}, kBgra{2, 1, 0, 3}, kArgb{1, 2, 3, 0}, kAbgr{3, 2, 1, 0};
const Rgb32Layout kLayouts[] = {kRgba, kBgra, kArgb, kAbgr};

std::string isaName(Isa isa) {
    // Without a default a compiler can warn about an enumerator that has no case. The names become
    // parts of test names, where gtest takes only letters, digits and underscores, so a new one
    // needs its own case.
    switch (isa) {
        case Isa::Plain: return "Plain";
        case Isa::Sse2: return "Sse2";
        case Isa::Ssse3: return "Ssse3";
        case Isa::Avx2: return "Avx2";
    }
    return "?";
}

Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(gen());
    return out;
}

class RowKernels : public ::testing::TestWithParam<Isa> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the kernels of a missing set are
        // never called, and the report still shows them as skipped.
        if (!pxcore::rows::supports(GetParam())) GTEST_SKIP() << "processor lacks " << isaName(GetParam());
    }
    const Kernels& k() const { return pxcore::rows::kernelsFor(GetParam()); }
};

// Each row pair holds one V and all 256 U values, two pixels per row each; successive passes
// move the luma so that every Y meets every (U, V). Chroma is interleaved V, U as in NV21.
TEST_P(RowKernels, YuvToRgbEqualsDoublePrecisionForEveryInput) {
    // 256 U values times the two pixels that share each.
    constexpr int kWidth = 512;
    Bytes y0(kWidth), y1(kWidth), pairs(kWidth), out0(kWidth * 4), out1(kWidth * 4);
    long mismatches = 0;
    for (int pass = 0; pass < 64 && mismatches == 0; ++pass) {
        for (int x = 0; x < kWidth; ++x) {
            // The four pixels over one chroma pair get four successive lumas: pass 0 has 0 and 1
            // above 2 and 3, pass 63 ends at 255. With 64 passes, 256 V values and 1024 pixels,
            // that is 2^24 combinations, each met once.
            y0[x] = uint8_t(4 * pass + (x & 1));
            y1[x] = uint8_t(4 * pass + 2 + (x & 1));
        }
        for (int v = 0; v < 256; ++v) {
            for (int u = 0; u < 256; ++u) {
                pairs[2 * u] = uint8_t(v);
                pairs[2 * u + 1] = uint8_t(u);
            }
            // V comes first in memory, so the U pointer is one byte in and both advance by 2.
            k().yuv420ToRgb32(y0.data(), y1.data(), pairs.data() + 1, pairs.data(), 2, out0.data(), out1.data(),
                              kWidth, kRgba);
            for (int x = 0; x < kWidth; ++x) {
                for (int row = 0; row < 2; ++row) {
                    const int y = row ? y1[x] : y0[x];
                    const Rgb want = jfifToRgb(y, x / 2, v);
                    const uint8_t* px = (row ? out1.data() : out0.data()) + 4 * x;
                    if (px[0] != want.r || px[1] != want.g || px[2] != want.b || px[3] != 255) {
                        // Only the first four mismatches are printed, and the outer loop stops
                        // after the pass that found them.
                        if (++mismatches < 5)
                            ADD_FAILURE() << "Y " << y << " U " << x / 2 << " V " << v << ": got " << int(px[0]) << ","
                                          << int(px[1]) << "," << int(px[2]) << " want " << want.r << "," << want.g
                                          << "," << want.b;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every layout, planar and interleaved chroma, widths that leave a tail for each vector size.
TEST_P(RowKernels, YuvToRgbPlacesComponentsForEveryLayoutAndWidth) {
    // All even, since two pixels share a chroma sample. 14, 30 and 46 fall two short of a multiple
    // of 16, 64 leaves no tail, and 2 is nothing but tail.
    for (int width : {2, 14, 30, 46, 64, 94}) {
        const Bytes y0 = randomBytes(width, 1), y1 = randomBytes(width, 2), chroma = randomBytes(width, 3);
        for (const Rgb32Layout& l : kLayouts) {
            for (int form = 0; form < 3; ++form) {  // U V pairs, V U pairs, planes
                const int step = form == 2 ? 1 : 2;
                const uint8_t* u = chroma.data() + (form == 1 ? 1 : 0);
                // As planes, the same bytes are cut in half: width / 2 of U, then width / 2 of V,
                // with a step of 1.
                const uint8_t* v = form == 0 ? chroma.data() + 1 : form == 1 ? chroma.data() : chroma.data() + width / 2;
                Bytes out0(width * 4), out1(width * 4);
                k().yuv420ToRgb32(y0.data(), y1.data(), u, v, step, out0.data(), out1.data(), width, l);
                for (int x = 0; x < width; ++x) {
                    // Both pixels of a pair read one chroma position: x 4 and x 5 read index 4 in
                    // pairs and 2 in planes.
                    const int c = (x / 2) * step;
                    for (int row = 0; row < 2; ++row) {
                        const Rgb want = jfifToRgb(row ? y1[x] : y0[x], u[c], v[c]);
                        const uint8_t* px = (row ? out1.data() : out0.data()) + 4 * x;
                        ASSERT_EQ(px[l.r], want.r) << "width " << width << " form " << form << " x " << x;
                        ASSERT_EQ(px[l.g], want.g) << "width " << width << " form " << form << " x " << x;
                        ASSERT_EQ(px[l.b], want.b) << "width " << width << " form " << form << " x " << x;
                        ASSERT_EQ(px[l.a], 255);
                    }
                }
            }
        }
    }
}

// All 2^24 colours, each once at an even pixel (luma and chroma) and once at an odd one.
TEST_P(RowKernels, RgbToYuvEqualsFixedPointForEveryColour) {
    constexpr int kWidth = 4096;
    Bytes src(kWidth * 4), luma(kWidth), pairs(kWidth);
    long mismatches = 0;
    // Each row brings 2048 new colours at its even pixels, so first advances by half the width.
    for (uint32_t first = 0; first < (1u << 24) && mismatches == 0; first += kWidth / 2) {
        for (int x = 0; x < kWidth; ++x) {
            // Odd pixels are half the range away, and what passes 2^24 wraps because only the low
            // three bytes are stored. The two pixels of a pair thus differ by 128 in blue, so
            // chroma averaged over both would be noticed.
            const uint32_t colour = first + uint32_t(x / 2) + ((x & 1) ? (1u << 23) : 0);
            src[4 * x] = uint8_t(colour);
            src[4 * x + 1] = uint8_t(colour >> 8);
            src[4 * x + 2] = uint8_t(colour >> 16);
            // Alpha changes along the row and must have no effect on the result.
            src[4 * x + 3] = uint8_t(x);
        }
        k().rgb32ToYuv420(src.data(), luma.data(), pairs.data() + 1, pairs.data(), 2, kWidth, kRgba);
        for (int x = 0; x < kWidth; ++x) {
            const int r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2];
            const int y = lumaOf(r, g, b);
            bool ok = luma[x] == y;
            // Chroma is taken from the even pixel alone, with that pixel's own luma. For even x, V
            // is at pairs[x] and U right after it.
            if ((x & 1) == 0) ok = ok && pairs[x] == chromaV(r, y) && pairs[x + 1] == chromaU(b, y);
            if (!ok && ++mismatches < 5) ADD_FAILURE() << "colour " << r << "," << g << "," << b << " at " << x;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(RowKernels, RgbToYuvForEveryLayoutChromaFormAndWidth) {
    for (int width : {2, 14, 30, 46, 64, 94}) {
        const Bytes src = randomBytes(size_t(width) * 4, 7);
        for (const Rgb32Layout& l : kLayouts) {
            for (int form = 0; form < 4; ++form) {  // V U pairs, U V pairs, planes, luma only
                Bytes luma(width), chroma(width, 0xAA);
                // Left null in the last form, which asks the kernel for luma only.
                uint8_t *u = nullptr, *v = nullptr;
                int step = 2;
                if (form == 0) {
                    u = chroma.data() + 1;
                    v = chroma.data();
                } else if (form == 1) {
                    u = chroma.data();
                    v = chroma.data() + 1;
                } else if (form == 2) {
                    u = chroma.data();
                    v = chroma.data() + width / 2;
                    step = 1;
                }
                k().rgb32ToYuv420(src.data(), luma.data(), u, v, step, width, l);
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = src.data() + 4 * x;
                    const int y = lumaOf(p[l.r], p[l.g], p[l.b]);
                    ASSERT_EQ(luma[x], y) << "width " << width << " x " << x;
                    // No chroma to compare for a luma-only row, nor for the second pixel of a
                    // pair.
                    if (u == nullptr || (x & 1)) continue;
                    ASSERT_EQ(u[(x / 2) * step], chromaU(p[l.b], y)) << "form " << form << " x " << x;
                    ASSERT_EQ(v[(x / 2) * step], chromaV(p[l.r], y)) << "form " << form << " x " << x;
                }
                if (form == 3) {
                    // The buffer was never passed to the kernel, so its fill must be intact.
                    EXPECT_EQ(chroma, Bytes(width, 0xAA)) << "luma-only row wrote chroma";
                }
            }
        }
    }
}

TEST_P(RowKernels, Rgb24ToRgb32MovesEveryByteAndSetsAlpha) {
    // A 24-bit pixel has no alpha; the fourth number only fills the struct, and the checks read
    // just the first three of the source.
    const Rgb32Layout rgb{0, 1, 2, 0}, bgr{2, 1, 0, 0};
    for (int width : {1, 15, 16, 33, 70}) {
        // Exactly three bytes per pixel with nothing behind them, so a kernel that loads wider
        // blocks must stop early enough and finish the row another way.
        const Bytes src = randomBytes(size_t(width) * 3, 11);
        for (const Rgb32Layout& s : {rgb, bgr}) {
            for (const Rgb32Layout& d : kLayouts) {
                Bytes out(size_t(width) * 4);
                k().rgb24ToRgb32(src.data(), s, out.data(), d, width);
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(out[4 * x + d.r], src[3 * x + s.r]) << "width " << width << " x " << x;
                    ASSERT_EQ(out[4 * x + d.g], src[3 * x + s.g]);
                    ASSERT_EQ(out[4 * x + d.b], src[3 * x + s.b]);
                    ASSERT_EQ(out[4 * x + d.a], 255);
                }
            }
        }
    }
}

TEST_P(RowKernels, SplitPairsSeparatesBothHalves) {
    // Below, at and above 16 pairs; 40 leaves a tail of 8 after two blocks of 16.
    for (int count : {1, 15, 16, 40}) {
        const Bytes pairs = randomBytes(size_t(count) * 2, 13);
        Bytes first(count), second(count);
        k().splitPairs(pairs.data(), first.data(), second.data(), count);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(first[i], pairs[2 * i]);
            ASSERT_EQ(second[i], pairs[2 * i + 1]);
        }
    }
}

TEST_P(RowKernels, PackedToPlanarTakesLumaAndChromaInEitherOrder) {
    for (int width : {2, 14, 16, 50}) {
        const Bytes packed = randomBytes(size_t(width) * 2, 17);
        for (int order = 0; order < 3; ++order) {  // 1 then 3, 3 then 1, luma only
            // Four packed bytes hold two pixels: luma at 0 and 2, chroma at 1 and 3. The two
            // positions say which chroma byte goes first in the output pair, so order 1 turns
            // bytes 1, 3 into 3, 1.
            const int firstAt = order == 1 ? 3 : 1, secondAt = order == 1 ? 1 : 3;
            Bytes luma(width), pairs(width, 0x55);
            k().packedToPlanar(packed.data(), luma.data(), order == 2 ? nullptr : pairs.data(), firstAt, secondAt, width);
            for (int x = 0; x < width; ++x) ASSERT_EQ(luma[x], packed[2 * x]) << "width " << width << " x " << x;
            for (int i = 0; i < width / 2; ++i) {
                // With a null chroma pointer the buffer keeps its 0x55.
                ASSERT_EQ(pairs[2 * i], order == 2 ? 0x55 : packed[4 * i + firstAt]) << "order " << order;
                ASSERT_EQ(pairs[2 * i + 1], order == 2 ? 0x55 : packed[4 * i + secondAt]) << "order " << order;
            }
        }
    }
}

// Lists every set whatever the processor, unlike a suite built from the supported levels; SetUp
// does the filtering.
INSTANTIATE_TEST_SUITE_P(EveryVersion, RowKernels, ::testing::Values(Isa::Plain, Isa::Sse2, Isa::Ssse3, Isa::Avx2),
                         [](const ::testing::TestParamInfo<Isa>& info) { return isaName(info.param); });

TEST(RowKernelDispatch, BestVersionIsOneThisProcessorRuns) {
    EXPECT_TRUE(pxcore::rows::supports(pxcore::rows::bestIsa()));
    // Compares addresses: the default table has to be the very object returned for the best set,
    // not an equal copy.
    EXPECT_EQ(&pxcore::rows::kernels(), &pxcore::rows::kernelsFor(pxcore::rows::bestIsa()));
}

}  // namespace
