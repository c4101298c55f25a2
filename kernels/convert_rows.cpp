// The one table of conversion row kernels: every pair of known formats with its plain kernels,
// then overwritten with the kernels of each level the processor runs. Static storage only: the
// table is filled once, on first use, and never allocates.
#include "kernels/convert_rows.h"

#include <mutex>

#include "kernels/convert_rows_plain.h"
#include "kernels/kernel_families.h"
#include "kernels/rgb_orders.h"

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

constexpr int lumaStepOf(uint32_t f) { return isPacked422(f) ? 2 : 1; }
// Byte distance between successive samples of one chroma component: a packed 4:2:2 group of 4
// bytes holds one U and one V, and semi-planar rows alternate them.
constexpr int chromaStepOf(uint32_t f) { return isPacked422(f) ? 4 : isSemiPlanar420(f) ? 2 : 1; }

template <uint32_t S, uint32_t D>
constexpr PairKernels yuvToRgbEntry() {
    PairKernels e{S, D, {}};
    if constexpr (S == PX_FORMAT_GREY) {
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
    // A GREY destination leaves this slot null, which tells a caller there is no chroma to write.
    if constexpr (D != PX_FORMAT_GREY) e.kernels.rgbToChroma = rgbToChromaRowPlain<S, chromaStepOf(D)>;
    if constexpr (isYuv420(D)) e.kernels.rgbToLumaChroma = rgbToLumaChromaRowPlain<S, chromaStepOf(D)>;
    return e;
}

template <uint32_t S, uint32_t D>
constexpr PairKernels rgbToRgbEntry() {
    PairKernels e{S, D, {}};
    e.kernels.rgbToRgb = rgbToRgbRowPlain<S, D>;
    return e;
}

#define KIV_RGB_LIST(X, a) \
    X(a, PX_FORMAT_RGB8) \
    X(a, PX_FORMAT_BGR8) X(a, PX_FORMAT_RGBA) X(a, PX_FORMAT_BGRA) X(a, PX_FORMAT_ARGB) X(a, PX_FORMAT_ABGR)
// Same list under a second name, because the preprocessor does not expand a macro again inside its
// own expansion, as pairing RGB with RGB would need.
#define KIV_RGB_LIST_INNER(X, a) \
    X(a, PX_FORMAT_RGB8) \
    X(a, PX_FORMAT_BGR8) X(a, PX_FORMAT_RGBA) X(a, PX_FORMAT_BGRA) X(a, PX_FORMAT_ARGB) X(a, PX_FORMAT_ABGR)
#define KIV_YUV_LIST(X, a) \
    X(a, PX_FORMAT_NV21) \
    X(a, PX_FORMAT_NV12) X(a, PX_FORMAT_YV12) X(a, PX_FORMAT_YUVP) X(a, PX_FORMAT_YUYV) X(a, PX_FORMAT_YVYU) \
        X(a, PX_FORMAT_GREY)

#define KIV_YUV_RGB(s, d) yuvToRgbEntry<s, d>(),
#define KIV_RGB_YUV(s, d) rgbToYuvEntry<s, d>(),
#define KIV_RGB_RGB(s, d) rgbToRgbEntry<s, d>(),
#define KIV_FROM_YUV(unused, s) KIV_RGB_LIST(KIV_YUV_RGB, s)
#define KIV_FROM_RGB_TO_YUV(unused, s) KIV_YUV_LIST(KIV_RGB_YUV, s)
#define KIV_FROM_RGB_TO_RGB(unused, s) KIV_RGB_LIST_INNER(KIV_RGB_RGB, s)

// Holds 7 x 6 + 6 x 7 + 6 x 6 = 120 pairs, same-format RGB pairs included. YUV to YUV has no
// entry, so indexOf gives -1 for it.
constexpr PairKernels kPlainTable[] = {KIV_YUV_LIST(KIV_FROM_YUV, 0) KIV_RGB_LIST(KIV_FROM_RGB_TO_YUV, 0)
                                           KIV_RGB_LIST(KIV_FROM_RGB_TO_RGB, 0)};
constexpr int kPairCount = sizeof(kPlainTable) / sizeof(kPlainTable[0]);

// Has the same order as kPlainTable, so one index serves both.
PairKernels gTable[kPairCount];

int indexOf(uint32_t src, uint32_t dst) {
    for (int i = 0; i < kPairCount; ++i) {
        if (kPlainTable[i].src == src && kPlainTable[i].dst == dst) return i;
    }
    return -1;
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

void fillOnce() {
    static std::once_flag filled;
    std::call_once(filled, [] { fill(kernelLevel()); });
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
