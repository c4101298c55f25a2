// The one table of conversion row kernels: every pair of known formats with its plain kernels,
// then overwritten with the kernels of each level the processor runs. Static storage only: the
// table is filled once, on first use, and never allocates.
#include "kernels/convert_rows.h"

#include <array>
#include <utility>

#include "kernels/convert_rows_plain.h"
#include "kernels/kernel_families.h"
#include "kernels/pixel_formats.h"

namespace kiv {

namespace {

// Holds greenOffset for every chroma pair at index u * 256 + v, so a lookup replaces the division.
// The values run from 135 at (0, 0) to -135 at (255, 255), so int16_t holds them all.
struct GreenTable {
    int16_t offsets[65536];
    GreenTable() {
        for (int u = 0; u < 256; ++u) {
            for (int v = 0; v < 256; ++v) offsets[u * 256 + v] = static_cast<int16_t>(greenOffset(u, v));
        }
    }
};

}  // namespace

const int16_t* greenOffsetTable() {
    // A function-local static is built on the first call, even when threads race to it, and the
    // pointer stays valid afterwards.
    static const GreenTable table;
    return table.offsets;
}

namespace {

struct PairKernels {
    uint32_t src;
    uint32_t dst;
    ConvertKernels kernels;
};

template <uint32_t S, uint32_t D>
constexpr PairKernels yuvToRgbEntry() {
    PairKernels e{S, D, {}};
    if constexpr (isGrey(S)) {
        e.kernels.yuvToRgb = greyToRgbRowPlain<D>;
    } else {
        e.kernels.yuvToRgb = yuvToRgbRowPlain<lumaStepOf(S), chromaStepOf(S), D>;
    }
    return e;
}

template <uint32_t S, uint32_t D>
constexpr PairKernels rgbToYuvEntry() {
    PairKernels e{S, D, {}};
    e.kernels.rgbToLuma = rgbToLumaRowPlain<S, lumaStepOf(D)>;
    if constexpr (!isGrey(D)) e.kernels.rgbToChroma = rgbToChromaRowPlain<S, chromaStepOf(D)>;
    if constexpr (isYuv420(D)) e.kernels.rgbToLumaChroma = rgbToLumaChromaRowPlain<S, chromaStepOf(D)>;
    return e;
}

template <uint32_t S, uint32_t D>
constexpr PairKernels rgbToRgbEntry() {
    PairKernels e{S, D, {}};
    e.kernels.rgbToRgb = rgbToRgbRowPlain<S, D>;
    return e;
}

// The entry of one (source row, destination row) pair of the format table. Pairs within the YUV
// family have no row kernels of this table (they move samples, px_convert_yuv.cpp).
template <int SI, int DI>
constexpr PairKernels entryOf() {
    constexpr uint32_t s = kPixelFormats[SI].fourcc;
    constexpr uint32_t d = kPixelFormats[DI].fourcc;
    if constexpr (isYuvFamily(s) && isRgbFamily(d)) {
        return yuvToRgbEntry<s, d>();
    } else if constexpr (isRgbFamily(s) && isYuvFamily(d)) {
        return rgbToYuvEntry<s, d>();
    } else if constexpr (isRgbFamily(s) && isRgbFamily(d)) {
        return rgbToRgbEntry<s, d>();
    } else {
        return PairKernels{s, d, {}};
    }
}

constexpr int kPairCount = kPixelFormatCount * kPixelFormatCount;

// Entry i is the pair (row i / count, row i % count).
template <int... I>
constexpr std::array<PairKernels, sizeof...(I)> plainTableOf(std::integer_sequence<int, I...>) {
    return {{entryOf<I / kPixelFormatCount, I % kPixelFormatCount>()...}};
}

constexpr std::array<PairKernels, kPairCount> kPlainTable = plainTableOf(std::make_integer_sequence<int, kPairCount>());

// Has the same order as kPlainTable, so one index serves both.
PairKernels gTable[kPairCount];

int indexOf(uint32_t src, uint32_t dst) {
    const int s = formatIndex(src);
    const int d = formatIndex(dst);
    return s < 0 || d < 0 ? -1 : s * kPixelFormatCount + d;
}

// Levels are applied in ascending order, so the highest one wins and a slot it leaves alone keeps
// the kernel from below.
ConvertKernels atLevel(int index, KernelLevel level) {
    ConvertKernels k = kPlainTable[index].kernels;
    const uint32_t src = kPlainTable[index].src;
    const uint32_t dst = kPlainTable[index].dst;
    if (level >= KernelLevel::Sse2) addConvertRowsSse2(src, dst, &k);
    if (level >= KernelLevel::Ssse3) addConvertRowsSsse3(src, dst, &k);
    if (level >= KernelLevel::Avx2) addConvertRowsAvx2(src, dst, &k);
    return k;
}

void fill(KernelLevel level) {
    for (int i = 0; i < kPairCount; ++i) gTable[i] = {kPlainTable[i].src, kPlainTable[i].dst, atLevel(i, level)};
}

// A function-local static rather than std::call_once: its guard is one load on every later
// call, where call_once sets up thread-local state each time.
void fillOnce() {
    static const bool filled = (fill(kernelLevel()), true);
    (void)filled;
}

}  // namespace

const ConvertKernels& convertKernels(uint32_t src, uint32_t dst) {
    static const ConvertKernels none{};
    fillOnce();
    const int i = indexOf(src, dst);
    return i < 0 ? none : gTable[i].kernels;
}

ConvertKernels convertKernelsAt(uint32_t src, uint32_t dst, KernelLevel level) {
    const int i = indexOf(src, dst);
    if (i < 0) return ConvertKernels();
    // An unsupported level drops straight to the plain kernels, not to the next lower level.
    return atLevel(i, kernelLevelSupported(level) ? level : KernelLevel::Plain);
}

void refillConvertKernels(KernelLevel level) {
    // Uses up the once flag first; otherwise the first later convertKernels call would fill the
    // table again and undo this level.
    fillOnce();
    // Rewrites entries in place without a lock, so no other thread may be converting meanwhile;
    // references already handed out see the new kernels.
    fill(level);
}

}  // namespace kiv
