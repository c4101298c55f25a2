// Row kernels of every level against each other and, exhaustively for the YUV to RGB and RGB
// to YUV equations, against the model written from the equations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PXImage.h"
#include "convert_reference.h"
#include "kernels/convert_rows.h"

namespace {

using kiv::KernelLevel;
using kiv::ConvertKernels;

// Fetches matching row kernels from convertKernelsAt at the Plain and Avx2 levels, feeds both the
// same random rows and requires identical output buffers, untouched bytes included. The small
// helpers turn a format code into pixel sizes and chroma spacing, from which the tests lay out
// their buffers. The fixture supplies the random bytes and skips its tests on a machine without
// AVX2. The exhaustive tests stand outside the fixture, so the Plain level is still checked there;
// they walk all 16,777,216 input triples and compare each level with expected values instead of
// with the other level.
const uint32_t kYuv[] = {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YV12, PX_FORMAT_YUVP,
                         PX_FORMAT_YUYV, PX_FORMAT_YVYU, PX_FORMAT_GREY};
const uint32_t kRgb[] = {PX_FORMAT_RGB8, PX_FORMAT_BGR8, PX_FORMAT_RGBA,
                         PX_FORMAT_BGRA, PX_FORMAT_ARGB, PX_FORMAT_ABGR};

// Copies the four bytes in memory order, so the trace text is readable on a little-endian machine.
std::string name(uint32_t f) { return std::string(reinterpret_cast<const char*>(&f), 4); }
int rgbBytes(uint32_t f) { return f == PX_FORMAT_RGB8 || f == PX_FORMAT_BGR8 ? 3 : 4; }
bool isPacked(uint32_t f) { return f == PX_FORMAT_YUYV || f == PX_FORMAT_YVYU; }
// Bytes from one U sample to the next U sample: 4 in packed rows, 2 where U and V alternate, 1 in
// separate planes. GREY also falls through to 1, though it has no chroma.
int chromaStep(uint32_t f) {
    return isPacked(f) ? 4 : (f == PX_FORMAT_NV12 || f == PX_FORMAT_NV21) ? 2 : 1;
}

class KernelLevelsTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so no AVX2 kernel is called on a
    // processor that lacks it.
    void SetUp() override {
        if (!kiv::kernelLevelSupported(KernelLevel::Avx2)) GTEST_SKIP() << "no AVX2 here";
    }
    // The fixed seed and a new fixture per test give each test the same bytes on every run,
    // whatever ran before it.
    std::mt19937 rng{99};
    std::vector<uint8_t> random(size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = uint8_t(rng());
        return v;
    }
};

// All even, because two pixels share a chroma pair. They lie on and beside multiples of 16, so
// block-wise code meets rows with and without a remainder.
const int kWidths[] = {2, 14, 16, 18, 32, 34, 48, 62, 64, 66, 100};
constexpr size_t kGuard = 64;  // bytes after each output that no kernel may touch

TEST_F(KernelLevelsTest, YuvToRgbLevelsAgree) {
    for (uint32_t s : kYuv) {
        for (uint32_t d : kRgb) {
            const ConvertKernels plain = kiv::convertKernelsAt(s, d, KernelLevel::Plain);
            const ConvertKernels simd = kiv::convertKernelsAt(s, d, KernelLevel::Avx2);
            ASSERT_NE(plain.yuvToRgb, nullptr);
            for (int w : kWidths) {
                SCOPED_TRACE(name(s) + " -> " + name(d) + " width " + std::to_string(w));
                const int lumaStep = isPacked(s) ? 2 : 1;
                std::vector<uint8_t> luma = random(size_t(w) * lumaStep + 8);
                std::vector<uint8_t> chroma = random(size_t(w) * 2 + 8);
                // Plant the pair whose green depends on Y, in the middle of the row.
                const int step = chromaStep(s);
                // A row has w / 2 chroma pairs, so pair w / 4 is the middle one. Width 100 in NV12
                // gives pair 25 at byte 50; in YUYV it gives byte 100, to which u and v add 1 and
                // 3.
                const size_t at = size_t(w / 4) * step;
                const uint8_t* u = chroma.data() + (s == PX_FORMAT_NV21 ? 1 : 0);
                // For separate planes V starts at byte w, clear of the w / 2 bytes of U before it.
                const uint8_t* v = chroma.data() + (s == PX_FORMAT_NV21 ? 0 : (step == 1 ? w : 1));
                if (s == PX_FORMAT_YUYV || s == PX_FORMAT_YVYU) {
                    u = luma.data() + (s == PX_FORMAT_YUYV ? 1 : 3);
                    v = luma.data() + (s == PX_FORMAT_YUYV ? 3 : 1);
                }
                const_cast<uint8_t*>(u)[at] = kiv::kGreenQuirkU;
                const_cast<uint8_t*>(v)[at] = kiv::kGreenQuirkV;
                // Both outputs start with the same fill, so a byte that only one level writes
                // shows up as a difference.
                std::vector<uint8_t> a(size_t(w) * rgbBytes(d) + kGuard, 0xA5), b = a;
                plain.yuvToRgb(luma.data(), u, v, a.data(), w);
                simd.yuvToRgb(luma.data(), u, v, b.data(), w);
                EXPECT_EQ(a, b);
                // Checking the guard of a is enough for both, since a and b were just compared in
                // full.
                EXPECT_EQ(std::vector<uint8_t>(a.end() - kGuard, a.end()), std::vector<uint8_t>(kGuard, 0xA5));
            }
        }
    }
}

TEST_F(KernelLevelsTest, RgbToYuvLevelsAgree) {
    for (uint32_t s : kRgb) {
        for (uint32_t d : kYuv) {
            const ConvertKernels plain = kiv::convertKernelsAt(s, d, KernelLevel::Plain);
            const ConvertKernels simd = kiv::convertKernelsAt(s, d, KernelLevel::Avx2);
            for (int w : kWidths) {
                SCOPED_TRACE(name(s) + " -> " + name(d) + " width " + std::to_string(w));
                const std::vector<uint8_t> in = random(size_t(w) * rgbBytes(s));
                // Two bytes a pixel covers the widest chroma layout: w / 2 pairs, four bytes
                // apart. Separate planes need only w + w / 2.
                const size_t outBytes = size_t(w) * 2 + kGuard;
                std::vector<uint8_t> ya(outBytes, 0x5A), yb = ya, ca = ya, cb = ya;
                plain.rgbToLuma(in.data(), ya.data(), w);
                simd.rgbToLuma(in.data(), yb.data(), w);
                EXPECT_EQ(ya, yb);
                if (plain.rgbToChroma == nullptr) continue;  // GREY
                const int step = chromaStep(d);
                // The layout's own order: NV21 keeps V first.
                const bool vFirst = d == PX_FORMAT_NV21;
                uint8_t* u = ca.data() + (vFirst ? 1 : 0);
                // With U at 0, step / 2 puts V at 1 for NV12 and at 2 for the packed formats,
                // midway between two U samples.
                uint8_t* v = ca.data() + (vFirst ? 0 : (step == 1 ? w : step / 2));
                plain.rgbToChroma(in.data(), u, v, w);
                // Reuses the offsets of u and v within ca, so both levels write to the same
                // positions.
                simd.rgbToChroma(in.data(), cb.data() + (u - ca.data()), cb.data() + (v - ca.data()), w);
                EXPECT_EQ(ca, cb);
            }
        }
    }
}

TEST_F(KernelLevelsTest, RgbToRgbLevelsAgree) {
    for (uint32_t s : kRgb) {
        for (uint32_t d : kRgb) {
            const ConvertKernels plain = kiv::convertKernelsAt(s, d, KernelLevel::Plain);
            const ConvertKernels simd = kiv::convertKernelsAt(s, d, KernelLevel::Avx2);
            // Odd counts are allowed here because no chroma is shared between pixels.
            for (int n : {1, 7, 8, 9, 10, 11, 16, 17, 40, 101}) {
                SCOPED_TRACE(name(s) + " -> " + name(d) + " count " + std::to_string(n));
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

// Every (Y, U, V): one row of 256 luma values per chroma pair, through the interleaved kernels
// of each level, against the double-precision equations.
TEST(KernelExhaustiveTest, YuvToRgbMatchesEquationsForEveryTriple) {
    // Holds 48 MiB of RGB, computed once and reused for both levels. The entry for (u, v, y)
    // starts at (u * 256 + v) * 768 + 3 * y, so (1, 2, 3) is at 198153.
    std::vector<uint8_t> expected(size_t(65536) * 256 * 3);
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            uint8_t* e = &expected[(size_t(u) * 256 + v) * 256 * 3];
            for (int y = 0; y < 256; ++y) kivtest::referenceYuvToRgb(y, u, v, e + 3 * y, e + 3 * y + 1, e + 3 * y + 2);
        }
    }
    std::vector<uint8_t> luma(256), chroma(256), out(256 * 4);
    for (int i = 0; i < 256; ++i) luma[i] = uint8_t(i);
    for (KernelLevel level : {KernelLevel::Plain, KernelLevel::Avx2}) {
        if (!kiv::kernelLevelSupported(level)) continue;
        const auto row = kiv::convertKernelsAt(PX_FORMAT_NV12, PX_FORMAT_RGBA, level).yuvToRgb;
        size_t mismatches = 0;
        for (int u = 0; u < 256; ++u) {
            for (int v = 0; v < 256; ++v) {
                // The same pair fills the whole row, so column y of the output is the result for
                // (y, u, v).
                for (int i = 0; i < 128; ++i) {
                    chroma[2 * i] = uint8_t(u);
                    chroma[2 * i + 1] = uint8_t(v);
                }
                row(luma.data(), chroma.data(), chroma.data() + 1, out.data(), 256);
                const uint8_t* e = &expected[(size_t(u) * 256 + v) * 256 * 3];
                for (int y = 0; y < 256; ++y) {
                    // The conditions are joined with ||, so a pixel adds at most 1 however many
                    // channels differ. Alpha must come out as 255.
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
    for (KernelLevel level : {KernelLevel::Plain, KernelLevel::Avx2}) {
        if (!kiv::kernelLevelSupported(level)) continue;
        const ConvertKernels k = kiv::convertKernelsAt(PX_FORMAT_RGBA, PX_FORMAT_NV12, level);
        size_t mismatches = 0;
        for (int r = 0; r < 256; ++r) {
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) {
                    rgba[4 * b] = uint8_t(r);
                    rgba[4 * b + 1] = uint8_t(g);
                    rgba[4 * b + 2] = uint8_t(b);
                    // Alpha varies along the row, so a kernel that let it into the sums would miss
                    // the expected values. For b = 100 it is 700 mod 256 = 188.
                    rgba[4 * b + 3] = uint8_t(b * 7);
                }
                k.rgbToLuma(rgba.data(), y.data(), 256);
                k.rgbToChroma(rgba.data(), uv.data(), uv.data() + 1, 256);
                for (int b = 0; b < 256; ++b) {
                    // The weights add up to 65536, so a grey pixel keeps its value and the result
                    // needs no clamp.
                    const int ey = (19595 * r + 38470 * g + 7471 * b) >> 16;
                    mismatches += y[b] != ey;
                    // Pixels b and b + 1 share the pair stored at uv[b] and uv[b + 1], and the
                    // expected chroma comes from the even pixel alone, not from an average.
                    if (b % 2 != 0) continue;
                    // The shift rounds negative products down. For (255, 0, 0), ey is 76 and -76 *
                    // 36962 >> 16 is -43, so eu is 85; division rounding towards zero would give
                    // 86.
                    const int eu = std::min(255, std::max(0, (((b - ey) * 36962) >> 16) + 128));
                    const int ev = std::min(255, std::max(0, (((r - ey) * 46727) >> 16) + 128));
                    mismatches += uv[b] != eu || uv[b + 1] != ev;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "level " << int(level);
    }
}

}  // namespace
