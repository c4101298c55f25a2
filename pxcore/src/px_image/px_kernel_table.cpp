// The one table of row kernels: for every pair of known formats the plain kernels and, where
// there is one, a SIMD kernel picked when the processor runs it.
#include <vector>

#include "pxcore/src/px_image/px_kernels.h"
#include "pxcore/src/px_image/px_kernels_plain.h"
#include "pxcore/src/px_image/px_kernels_simd.h"

namespace pxcore {

// Built once on first call and kept for the life of the program, so the returned pointer stays
// valid. The index is u * 256 + v: for u = 28, v = 228 entry 7396 holds -37. The offsets run from
// -135 to 135 and so fit int16_t.
const int16_t* greenOffsetTable() {
    static const std::vector<int16_t> table = [] {
        std::vector<int16_t> t(65536);
        for (int u = 0; u < 256; ++u) {
            for (int v = 0; v < 256; ++v) t[u * 256 + v] = static_cast<int16_t>(greenOffset(u, v));
        }
        return t;
    }();
    return table.data();
}

namespace {

struct KernelEntry {
    uint32_t src;
    uint32_t dst;
    RowKernels plain;
    // Filled whatever the processor; only the level passed to combine decides whether these are
    // used.
    RowKernels avx2;  // null fields: no kernel of that level
};

constexpr int lumaStepOf(uint32_t f) { return is422(f) ? 2 : 1; }
// Bytes between successive samples of the same chroma component: 4 in packed 4:2:2 groups, 2 where
// U and V are interleaved, 1 in separate planes.
constexpr int chromaStepOf(uint32_t f) {
    return is422(f) ? 4 : (f == PX_FORMAT_NV21 || f == PX_FORMAT_NV12) ? 2 : 1;
}

template <uint32_t S, uint32_t D>
KernelEntry yuvToRgbEntry() {
    KernelEntry e{S, D, {}, {}};
    // The branch not taken is never instantiated, so a GREY source needs no chroma kernel.
    if constexpr (S == PX_FORMAT_GREY) {
        e.plain.yuvToRgb = greyToRgbRowPlain<D>;
    } else {
        e.plain.yuvToRgb = yuvToRgbRowPlain<lumaStepOf(S), chromaStepOf(S), D>;
    }
    e.avx2.yuvToRgb = simdYuvToRgbRow(S, D);
    return e;
}

template <uint32_t S, uint32_t D>
KernelEntry rgbToYuvEntry() {
    KernelEntry e{S, D, {}, {}};
    e.plain.rgbToLuma = rgbToLumaRowPlain<S, lumaStepOf(D)>;
    // A GREY destination leaves the chroma field null.
    if constexpr (D != PX_FORMAT_GREY) e.plain.rgbToChroma = rgbToChromaRowPlain<S, chromaStepOf(D)>;
    if constexpr (is420(D)) e.plain.rgbToLumaChroma = rgbToLumaChromaRowPlain<S, chromaStepOf(D)>;
    e.avx2.rgbToLuma = simdRgbToLumaRow(S, D);
    e.avx2.rgbToChroma = simdRgbToChromaRow(S, D);
    e.avx2.rgbToLumaChroma = simdRgbToLumaChromaRow(S, D);
    return e;
}

template <uint32_t S, uint32_t D>
KernelEntry rgbToRgbEntry() {
    KernelEntry e{S, D, {}, {}};
    e.plain.rgbToRgb = rgbToRgbRowPlain<S, D>;
    e.avx2.rgbToRgb = simdRgbToRgbRow(S, D);
    return e;
}

#define PX_RGB_LIST(X, a) \
    X(a, PX_FORMAT_RGB8) X(a, PX_FORMAT_BGR8) X(a, PX_FORMAT_RGBA) X(a, PX_FORMAT_BGRA) \
    X(a, PX_FORMAT_ARGB) X(a, PX_FORMAT_ABGR)
// The same list under a second name: the preprocessor does not expand a macro again inside its own
// expansion, so nesting PX_RGB_LIST in itself for the RGB-to-RGB pairs would leave the inner call
// unexpanded.
#define PX_RGB_LIST_INNER(X, a) \
    X(a, PX_FORMAT_RGB8) X(a, PX_FORMAT_BGR8) X(a, PX_FORMAT_RGBA) X(a, PX_FORMAT_BGRA) \
    X(a, PX_FORMAT_ARGB) X(a, PX_FORMAT_ABGR)
#define PX_YUV_LIST(X, a) \
    X(a, PX_FORMAT_NV21) X(a, PX_FORMAT_NV12) X(a, PX_FORMAT_YV12) X(a, PX_FORMAT_YUVP) \
    X(a, PX_FORMAT_YUYV) X(a, PX_FORMAT_YVYU) X(a, PX_FORMAT_GREY)

// The trailing comma separates the entries in the table's initializer list.
#define PX_YUV_RGB(s, d) yuvToRgbEntry<s, d>(),
#define PX_RGB_YUV(s, d) rgbToYuvEntry<s, d>(),
#define PX_RGB_RGB(s, d) rgbToRgbEntry<s, d>(),
// The outer list passes its format as the second argument; it becomes the fixed source while the
// inner list runs through the destinations.
#define PX_FROM_YUV(unused, s) PX_RGB_LIST(PX_YUV_RGB, s)
#define PX_FROM_RGB_TO_YUV(unused, s) PX_YUV_LIST(PX_RGB_YUV, s)
#define PX_FROM_RGB_TO_RGB(unused, s) PX_RGB_LIST_INNER(PX_RGB_RGB, s)

// Holds 42 YUV-to-RGB, 42 RGB-to-YUV and 36 RGB-to-RGB entries, same-format pairs included. It
// never changes once built, so pointers into it stay valid.
const std::vector<KernelEntry>& kernelTable() {
    static const std::vector<KernelEntry> table = {
        PX_YUV_LIST(PX_FROM_YUV, 0)
        PX_RGB_LIST(PX_FROM_RGB_TO_YUV, 0)
        PX_RGB_LIST(PX_FROM_RGB_TO_RGB, 0)
    };
    return table;
}

// Null for a pair outside the table, such as YUV to YUV.
const KernelEntry* findEntry(uint32_t src, uint32_t dst) {
    for (const KernelEntry& e : kernelTable()) {
        if (e.src == src && e.dst == dst) return &e;
    }
    return nullptr;
}

template <typename Fn>
Fn pick(Fn simd, Fn plain) {
    return simd != nullptr ? simd : plain;
}

// The fallback is per field: RGB8 to RGBA gets the AVX2 shuffle, RGB8 to BGR8 keeps the plain
// kernel. A field null at both levels stays null.
RowKernels combine(const KernelEntry& e, KernelLevel level) {
    if (level == KernelLevel::Plain) return e.plain;
    RowKernels k;
    k.yuvToRgb = pick(e.avx2.yuvToRgb, e.plain.yuvToRgb);
    k.rgbToLuma = pick(e.avx2.rgbToLuma, e.plain.rgbToLuma);
    k.rgbToChroma = pick(e.avx2.rgbToChroma, e.plain.rgbToChroma);
    k.rgbToLumaChroma = pick(e.avx2.rgbToLumaChroma, e.plain.rgbToLumaChroma);
    k.rgbToRgb = pick(e.avx2.rgbToRgb, e.plain.rgbToRgb);
    return k;
}

// The table once more, each pair with the kernels of the best level this processor runs.
struct BestKernels {
    uint32_t src;
    uint32_t dst;
    RowKernels kernels;
};

// The processor is asked once, on first use, and the choice then holds for every later lookup.
const std::vector<BestKernels>& bestTable() {
    static const std::vector<BestKernels> best = [] {
        const KernelLevel level =
            kernelLevelSupported(KernelLevel::Avx2) ? KernelLevel::Avx2 : KernelLevel::Plain;
        std::vector<BestKernels> out;
        for (const KernelEntry& e : kernelTable()) out.push_back({e.src, e.dst, combine(e, level)});
        return out;
    }();
    return best;
}

}  // namespace

bool kernelLevelSupported(KernelLevel level) {
    return level == KernelLevel::Plain || simdAvx2Supported();
}

// The reference points to static storage. An unknown pair yields a set with every field null, so
// test a field before calling through it.
const RowKernels& rowKernels(uint32_t src, uint32_t dst) {
    static const RowKernels none;
    for (const BestKernels& e : bestTable()) {
        if (e.src == src && e.dst == dst) return e.kernels;
    }
    return none;
}

// The level is not checked against the processor here: ask kernelLevelSupported before running
// what this returns.
RowKernels rowKernelsAt(uint32_t src, uint32_t dst, KernelLevel level) {
    const KernelEntry* e = findEntry(src, dst);
    if (e == nullptr) return RowKernels();
    return combine(*e, level);
}

}  // namespace pxcore
