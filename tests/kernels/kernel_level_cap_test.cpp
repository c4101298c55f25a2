// KIV_KERNEL_LEVEL as a process sees it: CTest runs this suite once per value. The tables hold
// the best level the processor runs, or the named one when it is lower, and conversions give
// the bytes of the plain kernels whatever the cap.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "PXImage.h"
#include "formats.h"
#include "kernels/convert_rows.h"
#include "kernels/kernel_level.h"
#include "kernels/pixel_rows.h"
#include "kernels/yuv_rows.h"
#include "rw_log_capture.h"

namespace {

using kiv::KernelLevel;

// The level this process should run at, from the variable as the test reads it.
KernelLevel expectedLevel() {
    const char* wanted = std::getenv("KIV_KERNEL_LEVEL");
    const struct {
        const char* name;
        KernelLevel level;
    } kNames[] = {{"plain", KernelLevel::Plain},
                  {"sse2", KernelLevel::Sse2},
                  {"ssse3", KernelLevel::Ssse3},
                  {"avx2", KernelLevel::Avx2}};
    const KernelLevel best = kiv::bestKernelLevel();
    if (wanted == nullptr) return best;
    for (const auto& n : kNames) {
        if (strcasecmp(wanted, n.name) == 0) return n.level < best ? n.level : best;
    }
    return best;
}

bool tablesHold(KernelLevel level) {
    const kiv::ConvertKernels convert = kiv::convertKernelsAt(PX_FORMAT_NV21, PX_FORMAT_RGBA, level);
    const kiv::ConvertKernels back = kiv::convertKernelsAt(PX_FORMAT_RGBA, PX_FORMAT_NV12, level);
    return kiv::convertKernels(PX_FORMAT_NV21, PX_FORMAT_RGBA).yuvToRgb == convert.yuvToRgb &&
           kiv::convertKernels(PX_FORMAT_RGBA, PX_FORMAT_NV12).rgbToLumaChroma == back.rgbToLumaChroma &&
           kiv::rowKernels().splitPairs == kiv::rowKernelsAt(level).splitPairs &&
           kiv::pixelRowKernels().transpose == kiv::pixelRowKernelsAt(level).transpose;
}

// Every pair of formats over one random 66 x 34 picture, the outputs end to end.
std::vector<uint8_t> everyConversion() {
    constexpr int kW = 66, kH = 34;
    std::mt19937 rng(7);
    std::vector<uint8_t> all;
    for (uint32_t from : kivtest::allFormats()) {
        PXImage* src = PXImage_createNew(kW, kH, from);
        for (int i = 0; i < PXImage_requiredSize(kW, kH, from); ++i) src->data[i] = static_cast<uint8_t>(rng());
        for (uint32_t to : kivtest::allFormats()) {
            PXImage* dst = PXImage_copyAndConvert(src, to);
            EXPECT_NE(dst, nullptr);
            if (dst != nullptr) all.insert(all.end(), dst->data, dst->data + dst->size);
            PXImage_destroy(dst);
        }
        PXImage_destroy(src);
    }
    return all;
}

TEST(KernelLevelCap, TablesHoldTheCappedLevel) {
    const KernelLevel expected = expectedLevel();
    EXPECT_EQ(kiv::configuredKernelLevel(), expected);
    EXPECT_EQ(kiv::kernelLevel(), expected) << "holds " << kiv::kernelLevelName(kiv::kernelLevel());
    EXPECT_TRUE(tablesHold(expected));
}

TEST(KernelLevelCap, ConversionsGiveThePlainBytes) {
    kivtest::RwLogCapture quiet;
    const std::vector<uint8_t> capped = everyConversion();
    kiv::setKernelLevelForTesting(KernelLevel::Plain);
    const std::vector<uint8_t> plain = everyConversion();
    kiv::restoreKernelLevelForTesting();
    EXPECT_EQ(capped, plain);
    // Back at the capped level, not the best one.
    EXPECT_EQ(kiv::kernelLevel(), expectedLevel());
    EXPECT_TRUE(tablesHold(expectedLevel()));
}

}  // namespace
