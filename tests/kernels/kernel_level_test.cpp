// Which level the tables hold: the best one the processor runs, a lower one while a test asks
// for it, and on 32-bit x86 the SIMD levels as on 64-bit.
#include <gtest/gtest.h>

#include "PXImage.h"
#include "formats.h"
#include "kernels/convert_rows.h"
#include "kernels/pixel_rows.h"
#include "kernels/yuv_rows.h"
#include "level_params.h"

namespace {

using kiv::KernelLevel;

bool sameTables(KernelLevel level) {
    const kiv::RowKernels yuv = kiv::rowKernelsAt(level);
    const kiv::PixelRowKernels pixels = kiv::pixelRowKernelsAt(level);
    const kiv::ConvertKernels convert = kiv::convertKernelsAt(PX_FORMAT_NV21, PX_FORMAT_RGBA, level);
    return kiv::rowKernels().splitPairs == yuv.splitPairs && kiv::pixelRowKernels().transpose == pixels.transpose &&
           kiv::convertKernels(PX_FORMAT_NV21, PX_FORMAT_RGBA).yuvToRgb == convert.yuvToRgb;
}

TEST(KernelLevel, TablesHoldTheBestLevelTheProcessorRuns) {
    const KernelLevel best = kiv::bestKernelLevel();
    EXPECT_EQ(kiv::kernelLevel(), best);
    EXPECT_TRUE(sameTables(best));
#if defined(__x86_64__) || defined(__i386__)
    // Every processor of both ABIs runs SSE2; the 32-bit ABI asks for SSSE3 as well.
    EXPECT_GE(static_cast<int>(best), static_cast<int>(KernelLevel::Sse2));
    EXPECT_NE(kiv::rowKernels().splitPairs, kiv::portableRowKernels().splitPairs);
#endif
#if defined(__i386__)
    EXPECT_GE(static_cast<int>(best), static_cast<int>(KernelLevel::Ssse3));
#endif
    if (kiv::kernelLevelSupported(KernelLevel::Avx2)) {
        EXPECT_EQ(best, KernelLevel::Avx2);
        EXPECT_NE(kiv::pixelRowKernels().transpose, kiv::portablePixelRowKernels().transpose);
    }
    std::printf("kernel level: %s\n", kiv::kernelLevelName(best));
}

// A processor without AVX2 (the 32-bit devices) still converts 4:2:0 to and from the 4-byte RGB
// orders with vector kernels: every SIMD level replaces the plain rows to RGB, SSSE3 and above
// the rows from RGB too.
TEST(KernelLevel, EverySimdLevelHasItsOwnYuvRgbRows) {
    const std::vector<uint32_t> yuv = kivtest::formatsWhere(kiv::isYuv420);
    const std::vector<uint32_t> rgb = kivtest::formatsWhere(kiv::isRgb32);
    for (const KernelLevel level : kivtest::supportedKernelLevels()) {
        if (level == KernelLevel::Plain) continue;
        for (const uint32_t y : yuv) {
            for (const uint32_t c : rgb) {
                const kiv::ConvertKernels plain = kiv::convertKernelsAt(y, c, KernelLevel::Plain);
                const kiv::ConvertKernels simd = kiv::convertKernelsAt(y, c, level);
                EXPECT_NE(simd.yuvToRgb, plain.yuvToRgb) << kiv::kernelLevelName(level);
                if (level < KernelLevel::Ssse3) continue;
                const kiv::ConvertKernels back = kiv::convertKernelsAt(c, y, level);
                const kiv::ConvertKernels plainBack = kiv::convertKernelsAt(c, y, KernelLevel::Plain);
                EXPECT_NE(back.rgbToLuma, plainBack.rgbToLuma) << kiv::kernelLevelName(level);
                EXPECT_NE(back.rgbToChroma, plainBack.rgbToChroma) << kiv::kernelLevelName(level);
                EXPECT_NE(back.rgbToLumaChroma, plainBack.rgbToLumaChroma) << kiv::kernelLevelName(level);
            }
        }
    }
}

TEST(KernelLevel, TestHookRefillsEveryTable) {
    for (const KernelLevel level : kivtest::supportedKernelLevels()) {
        kiv::setKernelLevelForTesting(level);
        EXPECT_EQ(kiv::kernelLevel(), level);
        EXPECT_TRUE(sameTables(level)) << kiv::kernelLevelName(level);
    }
    kiv::restoreKernelLevelForTesting();
    EXPECT_EQ(kiv::kernelLevel(), kiv::bestKernelLevel());
    EXPECT_TRUE(sameTables(kiv::bestKernelLevel()));
}

}  // namespace
