// The SIMD row kernels of the colour conversion against the conversion rules written out plainly
// (the JFIF equations in double precision to RGB, 16.16 fixed point from RGB, byte moves) and
// against the plain kernels. YUV to RGB is compared for every Y, U and V, RGB to YUV for every
// colour. On a processor without AVX2 the plain kernels are compared with the rules alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "PXImage.h"
#include "kernels/convert_rows.h"
#include "level_params.h"

namespace {

using kiv::KernelLevel;
using kiv::ConvertKernels;
using Bytes = std::vector<uint8_t>;

int clampToByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

struct Rgb {
    int r, g, b;
};

// Each operation rounded to double as it happens: stored through volatile, so that x87's wider
// registers (32-bit x86 without SSE2 arithmetic) give the same values as SSE2.
Rgb jfif(int y, int u, int v) {
    const double dU = u - 128, dV = v - 128;
    volatile double redTerm = 1.402 * dV, blueTerm = 1.772 * dU;
    volatile double red = y + redTerm, blue = y + blueTerm;
    volatile double greenU = 0.34414 * dU, greenV = 0.71414 * dV;
    volatile double greenPartial = y - greenU;
    volatile double green = greenPartial - greenV;
    return {clampToByte(int(red)), clampToByte(int(green)), clampToByte(int(blue))};
}

int lumaOf(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b) >> 16; }
int chromaU(int b, int y) { return clampToByte((((b - y) * 36962) >> 16) + 128); }
int chromaV(int r, int y) { return clampToByte((((r - y) * 46727) >> 16) + 128); }

struct Order {
    uint32_t format;
    int r, g, b, a;
};
const Order kRgb32[] = {{PX_FORMAT_RGBA, 0, 1, 2, 3}, {PX_FORMAT_BGRA, 2, 1, 0, 3},
                        {PX_FORMAT_ARGB, 1, 2, 3, 0}, {PX_FORMAT_ABGR, 3, 2, 1, 0}};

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
        for (int pass = 0; pass < 128 && mismatches == 0; ++pass) {
            for (int x = 0; x < kWidth; ++x) luma[x] = uint8_t(2 * pass + (x & 1));
            for (int v = 0; v < 256; ++v) {
                for (int u = 0; u < 256; ++u) {
                    pairs[2 * u] = uint8_t(v);
                    pairs[2 * u + 1] = uint8_t(u);
                }
                row(luma.data(), pairs.data() + 1, pairs.data(), out.data(), kWidth);
                for (int x = 0; x < kWidth; ++x) {
                    const Rgb want = jfif(luma[x], x / 2, v);
                    const uint8_t* px = out.data() + 4 * x;
                    if (px[0] == want.r && px[1] == want.g && px[2] == want.b && px[3] == 255) continue;
                    if (++mismatches < 5)
                        ADD_FAILURE() << "level " << int(level) << " Y " << int(luma[x]) << " U " << x / 2 << " V "
                                      << v << ": got " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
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
                for (int width : {2, 30, 34, 64, 98}) {
                    const Bytes y = randomBytes(width, 1), chroma = randomBytes(width, 2);
                    // Chroma where the format keeps it: NV21 pairs are V, U; YV12 has V first.
                    const bool interleaved = src == PX_FORMAT_NV21 || src == PX_FORMAT_NV12;
                    const bool vFirst = src == PX_FORMAT_NV21 || src == PX_FORMAT_YV12;
                    const int second = interleaved ? 1 : width / 2;
                    const uint8_t* u = chroma.data() + (vFirst ? second : 0);
                    const uint8_t* v = chroma.data() + (vFirst ? 0 : second);
                    Bytes want(width * 4), got(width * 4);
                    plain.yuvToRgb(y.data(), u, v, want.data(), width);
                    k.yuvToRgb(y.data(), u, v, got.data(), width);
                    ASSERT_EQ(got, want) << "width " << width << " to " << d.r << d.g << d.b << d.a;
                    for (int x = 0; x < width; ++x) {
                        const int step = interleaved ? 2 : 1;
                        const Rgb ref = jfif(y[x], u[(x / 2) * step], v[(x / 2) * step]);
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

// All 2^24 colours, each once at an even pixel (which gives the chroma) and once at an odd one.
TEST(ConvertKernels, RgbaToNv21EqualsFixedPointForEveryColour) {
    for (KernelLevel level : levels()) {
        const ConvertKernels k = kiv::convertKernelsAt(PX_FORMAT_RGBA, PX_FORMAT_NV21, level);
        constexpr int kWidth = 4096;
        Bytes src(kWidth * 4), luma(kWidth), pairs(kWidth);
        long mismatches = 0;
        for (uint32_t first = 0; first < (1u << 24) && mismatches == 0; first += kWidth / 2) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t colour = first + uint32_t(x / 2) + ((x & 1) ? (1u << 23) : 0);
                src[4 * x] = uint8_t(colour);
                src[4 * x + 1] = uint8_t(colour >> 8);
                src[4 * x + 2] = uint8_t(colour >> 16);
                src[4 * x + 3] = uint8_t(x);
            }
            // The separate kernels of a lower row, then the one-pass kernel of an upper row.
            for (bool onePass : {false, true}) {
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
                    const int y = lumaOf(r, g, b);
                    bool ok = luma[x] == y;
                    if ((x & 1) == 0) ok = ok && pairs[x] == chromaV(r, y) && pairs[x + 1] == chromaU(b, y);
                    if (!ok && ++mismatches < 5)
                        ADD_FAILURE() << "level " << int(level) << " one pass " << onePass << " colour " << r
                                      << "," << g << "," << b;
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
                for (int width : {2, 30, 34, 64, 98}) {
                    const Bytes src = randomBytes(size_t(width) * 4, 5);
                    Bytes wantY(width), gotY(width);
                    plain.rgbToLuma(src.data(), wantY.data(), width);
                    k.rgbToLuma(src.data(), gotY.data(), width);
                    ASSERT_EQ(gotY, wantY) << "width " << width;
                    if (dst == PX_FORMAT_GREY) continue;
                    const bool interleaved = dst == PX_FORMAT_NV21 || dst == PX_FORMAT_NV12;
                    Bytes want(width, 0xAA), got(width, 0xAA);
                    auto run = [&](const ConvertKernels& kernels, Bytes& out) {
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
                    for (int x = 0; x < width; x += 2) {
                        const uint8_t* p = src.data() + 4 * x;
                        const int y = lumaOf(p[s.r], p[s.g], p[s.b]);
                        const int step = interleaved ? 2 : 1;
                        const uint8_t* u = got.data() + (dst == PX_FORMAT_NV21 ? 1 : 0);
                        const uint8_t* v = interleaved ? (dst == PX_FORMAT_NV21 ? got.data() : got.data() + 1)
                                                       : got.data() + width / 2;
                        ASSERT_EQ(u[(x / 2) * step], chromaU(p[s.b], y));
                        ASSERT_EQ(v[(x / 2) * step], chromaV(p[s.r], y));
                    }
                }
            }
        }
    }
}

TEST(ConvertKernels, RgbToRgb32MovesEveryComponentForEveryOrderAndCount) {
    const Order sources[] = {{PX_FORMAT_RGB8, 0, 1, 2, -1}, {PX_FORMAT_BGR8, 2, 1, 0, -1}, kRgb32[0], kRgb32[1],
                             kRgb32[2],                     kRgb32[3]};
    for (const Order& s : sources) {
        const int sb = s.a < 0 ? 3 : 4;
        for (const Order& d : kRgb32) {
            if (s.format == d.format) continue;
            for (KernelLevel level : levels()) {
                const auto row = kiv::convertKernelsAt(s.format, d.format, level).rgbToRgb;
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
                        ASSERT_EQ(px[d.a], s.a < 0 ? 255 : in[s.a]);
                    }
                }
            }
        }
    }
}

}  // namespace
