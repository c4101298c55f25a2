// Conversion between the YUV layouts (and GREY): luma copied, chroma moved, dropped, repeated
// or set to 127; nothing is averaged.
#include <cstring>

#include "kernels/convert_rows.h"
#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "kernels/yuv_rows.h"
#include "pxcore/src/px_image/px_convert_planes.h"
#include "pxcore/src/px_image/px_formats.h"

namespace kiv {
namespace pxcore {
namespace {

constexpr uint8_t kGreyChroma = 127;

// Luma: planes copy in one block; 4:2:2 groups step over their chroma.
template <int SRC_STEP, int DST_STEP>
void copyLuma(const uint8_t* src, uint8_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i * DST_STEP] = src[i * SRC_STEP];
}

// 4:2:2 luma (the even bytes) into a plane.
void lumaOf422(const uint8_t* src, uint8_t* dst, size_t count) {
    kiv::rowKernels().evenBytes(src, dst, static_cast<int>(count));
}

void copyLumaOf(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const size_t w = static_cast<size_t>(src.width);
    const int h = src.height;
    const bool srcPacked = isYuv422(src.format);
    const bool dstPacked = isYuv422(dst.format);
    if (!srcPacked && !dstPacked) {
        // Planes: in bands of rows over the workers, one block per band where rows touch.
        const bool oneRun = src.rowsTouch(0) && dst.rowsTouch(0);
        auto band = [&](int first, int end) {
            if (oneRun) {
                memcpy(dst.row(0, first), src.row(0, first), w * (end - first));
                return;
            }
            for (int y = first; y < end; ++y) memcpy(dst.row(0, y), src.row(0, y), w);
        };
        kiv::forEachBand(h, 1, w, kiv::band_cost::kYuvMove, band);
        return;
    }
    for (int y = 0; y < h; ++y) {
        if (srcPacked && dstPacked)
            copyLuma<2, 2>(src.row(0, y), dst.row(0, y), w);
        else if (srcPacked)
            lumaOf422(src.row(0, y), dst.row(0, y), w);
        else
            copyLuma<1, 2>(src.row(0, y), dst.row(0, y), w);
    }
}

template <int SRC_STEP, int DST_STEP>
void moveChroma(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        du[i * DST_STEP] = su[i * SRC_STEP];
        dv[i * DST_STEP] = sv[i * SRC_STEP];
    }
}

// Interleaved pairs (su and sv adjacent) into two planes.
void pairsToPlanes(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, size_t count) {
    const uint8_t* pairs = su < sv ? su : sv;
    uint8_t* first = su < sv ? du : dv;
    uint8_t* second = su < sv ? dv : du;
    kiv::rowKernels().splitPairs(pairs, first, second, static_cast<int>(count));
}

// Two planes into interleaved pairs (du and dv adjacent).
void planesToPairs(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, size_t count) {
    const bool uFirst = du < dv;
    kiv::rowKernels().mergePairs(uFirst ? su : sv, uFirst ? sv : su, uFirst ? du : dv, static_cast<int>(count));
}

// Interleaved pairs into interleaved pairs: the same order is one block, the other order swaps
// the two bytes of every pair (a loop the compiler vectorises: source and target are apart).
void pairsToPairs(const uint8_t* su, const uint8_t* sv, uint8_t* du, uint8_t* dv, size_t count) {
    const uint8_t* from = su < sv ? su : sv;
    uint8_t* to = du < dv ? du : dv;
    if ((su < sv) == (du < dv)) {
        memcpy(to, from, 2 * count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        to[2 * i] = from[2 * i + 1];
        to[2 * i + 1] = from[2 * i];
    }
}

// `count` U and V samples from one chroma run to another, each side with its own step (1, 2
// or 4); the steps are constants of the loop so that it vectorises.
void moveChromaRun(const uint8_t* su, const uint8_t* sv, int srcStep, uint8_t* du, uint8_t* dv, int dstStep,
                   size_t count) {
    switch (srcStep * 8 + dstStep) {
        case 1 * 8 + 1: moveChroma<1, 1>(su, sv, du, dv, count); break;
        case 1 * 8 + 2: planesToPairs(su, sv, du, dv, count); break;
        case 1 * 8 + 4: moveChroma<1, 4>(su, sv, du, dv, count); break;
        case 2 * 8 + 1: pairsToPlanes(su, sv, du, dv, count); break;
        case 2 * 8 + 2: pairsToPairs(su, sv, du, dv, count); break;
        case 2 * 8 + 4: moveChroma<2, 4>(su, sv, du, dv, count); break;
        case 4 * 8 + 1: moveChroma<4, 1>(su, sv, du, dv, count); break;
        case 4 * 8 + 2: moveChroma<4, 2>(su, sv, du, dv, count); break;
        default: moveChroma<4, 4>(su, sv, du, dv, count); break;
    }
}

void fillChroma(uint8_t* u, uint8_t* v, int step, size_t count) {
    if (step == 1) {
        memset(u, kGreyChroma, count);
        memset(v, kGreyChroma, count);
        return;
    }
    if (step == 2) {
        // Interleaved pairs: one run of both samples.
        memset(u < v ? u : v, kGreyChroma, 2 * count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        u[i * step] = kGreyChroma;
        v[i * step] = kGreyChroma;
    }
}

// 4:2:2 into an interleaved 4:2:0 layout in one pass over the source: both rows' luma and the
// upper row's chroma while the rows are in cache. The kernels and the order of the pairs are
// chosen once per call; each row pair then costs two kernel calls.
void packedToSemiPlanar(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const kiv::RowKernels& kernels = kiv::rowKernels();
    const int w = src.width;
    const kiv::ChromaRow<const uint8_t> in = kiv::chromaRowOf(src, 0);
    const kiv::ChromaRow<uint8_t> out = kiv::chromaRowOf(dst, 0);
    // The odd bytes of a group in order are the pairs when the pair's first sample comes first
    // in the group; otherwise the two bytes of each pair swap.
    const bool swap = (out.u < out.v) != (in.u < in.v);
    // Bands of whole row pairs over the workers.
    auto band = [&](int first, int end) {
        for (int y = first; y < end; y += 2) {
            uint8_t* pairs = dst.row(1, y / 2);
            kernels.splitLumaFirstToPairs(src.row(0, y), dst.row(0, y), pairs, w / 2, swap);
            if (y + 1 < end) kernels.evenBytes(src.row(0, y + 1), dst.row(0, y + 1), w);
        }
    };
    kiv::forEachBand(src.height, 2, static_cast<size_t>(w) * 3, kiv::band_cost::kRepack, band);
}

template <class Byte>
bool chromaRowsTouch(const kiv::BasicPlaneView<Byte>& view) {
    for (int p = 1; p < view.planes(); ++p) {
        if (!view.rowsTouch(p)) return false;
    }
    return true;
}

// Between 4:2:0 layouts in one pass over the workers: each band copies its luma rows and moves
// the chroma rows of its row pairs, each as one run where the rows touch on both sides. A frame
// too small to cut is then one block copy and one chroma run, with no work per row.
void yuv420ToYuv420(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const size_t w = static_cast<size_t>(src.width);
    const size_t pairs = w / 2;
    const bool lumaRun = src.rowsTouch(0) && dst.rowsTouch(0);
    const bool chromaRun = chromaRowsTouch(src) && chromaRowsTouch(dst);
    auto band = [&](int first, int end) {
        if (lumaRun) {
            kiv::pixelRowKernels().copy(dst.row(0, first), src.row(0, first), w * static_cast<size_t>(end - first));
        } else {
            for (int y = first; y < end; ++y) memcpy(dst.row(0, y), src.row(0, y), w);
        }
        // Bands start on row pairs and 4:2:0 pictures have an even height.
        const int chromaFirst = first / 2;
        const int chromaEnd = end / 2;
        if (chromaRun) {
            const kiv::ChromaRow<const uint8_t> in = kiv::chromaRowOf(src, first);
            const kiv::ChromaRow<uint8_t> out = kiv::chromaRowOf(dst, first);
            moveChromaRun(in.u, in.v, in.step, out.u, out.v, out.step,
                          pairs * static_cast<size_t>(chromaEnd - chromaFirst));
            return;
        }
        for (int r = chromaFirst; r < chromaEnd; ++r) {
            const kiv::ChromaRow<const uint8_t> in = kiv::chromaRowOf(src, 2 * r);
            const kiv::ChromaRow<uint8_t> out = kiv::chromaRowOf(dst, 2 * r);
            moveChromaRun(in.u, in.v, in.step, out.u, out.v, out.step, pairs);
        }
    };
    // A row's luma and its half share of a chroma row.
    kiv::forEachBand(src.height, 2, w + w / 2, kiv::band_cost::kYuvMove, band);
}

// Samples of a row handled per stretch where chroma passes through planes on the stack.
constexpr int kStretch = 1024;

// 4:2:0 into packed 4:2:2, in bands of rows: each row's luma with the chroma row of its pair,
// interleaved into groups by the merge kernel, interleaved chroma split into planes on the stack
// a stretch at a time first.
void yuv420ToPacked422(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const kiv::RowKernels& kernels = kiv::rowKernels();
    const bool vFirstOut = isVFirst(dst.format);
    const bool pairsIn = isSemiPlanar420(src.format);
    const int w = src.width;
    auto band = [&](int first, int end) {
        uint8_t firstSamples[kStretch / 2], secondSamples[kStretch / 2];
        for (int y = first; y < end; ++y) {
            const kiv::ChromaRow<const uint8_t> in = kiv::chromaRowOf(src, y);
            for (int x = 0; x < w; x += kStretch) {
                const int n = w - x < kStretch ? w - x : kStretch;
                const uint8_t* u = in.u + (x / 2) * in.step;
                const uint8_t* v = in.v + (x / 2) * in.step;
                if (pairsIn) {
                    // Split in the pair's own order, then name the planes.
                    const bool uFirst = in.u < in.v;
                    kernels.splitPairs(uFirst ? u : v, firstSamples, secondSamples, n / 2);
                    u = uFirst ? firstSamples : secondSamples;
                    v = uFirst ? secondSamples : firstSamples;
                }
                kernels.mergeLumaFirst(src.row(0, y) + x, vFirstOut ? v : u, vFirstOut ? u : v, dst.row(0, y) + 2 * x,
                                       n / 2);
            }
        }
    };
    kiv::forEachBand(src.height, 1, static_cast<size_t>(w) * 2, kiv::band_cost::kYuvMove, band);
}

// Packed 4:2:2 into the other chroma order: the two chroma bytes of every group swap. Taken as a
// 4-byte pixel, a group is what the reorder from ARGB to ABGR moves (bytes 0 and 2 stay, 1 and 3
// trade places), so that kernel runs over the groups.
void swapPackedChroma(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const kiv::RgbToRgbRowFn swap = kiv::convertKernels(PX_FORMAT_ARGB, PX_FORMAT_ABGR).rgbToRgb;
    const int groups = src.width / 2;
    auto band = [&](int first, int end) {
        for (int y = first; y < end; ++y) swap(src.row(0, y), dst.row(0, y), groups);
    };
    kiv::forEachBand(src.height, 1, static_cast<size_t>(groups) * 4, kiv::band_cost::kYuvMove, band);
}

// GREY into packed 4:2:2: the merge kernel interleaves each row's luma with chroma of 127.
void greyToPacked422(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    static const struct GreyChroma {
        uint8_t samples[kStretch / 2];
        GreyChroma() { memset(samples, kGreyChroma, sizeof samples); }
    } grey;
    const auto merge = kiv::rowKernels().mergeLumaFirst;
    const int w = src.width;  // even for 4:2:2
    auto band = [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < w; x += kStretch) {
                const int n = w - x < kStretch ? w - x : kStretch;
                merge(src.row(0, y) + x, grey.samples, grey.samples, dst.row(0, y) + 2 * x, n / 2);
            }
        }
    };
    kiv::forEachBand(src.height, 1, static_cast<size_t>(w) * 3, kiv::band_cost::kYuvMove, band);
}

}  // namespace

void convertYuvToYuv(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    if (isGrey(src.format) && isPacked422(dst.format)) {
        greyToPacked422(src, dst);
        return;
    }
    if (isYuv420(src.format) && isPacked422(dst.format)) {
        yuv420ToPacked422(src, dst);
        return;
    }
    if (isPacked422(src.format) && isPacked422(dst.format)) {
        swapPackedChroma(src, dst);
        return;
    }
    if (isYuv422(src.format) && isSemiPlanar420(dst.format)) {
        packedToSemiPlanar(src, dst);
        return;
    }
    if (isYuv420(src.format) && isYuv420(dst.format)) {
        yuv420ToYuv420(src, dst);
        return;
    }
    copyLumaOf(src, dst);
    if (isGrey(dst.format)) return;

    const size_t pairs = static_cast<size_t>(src.width) / 2;  // chroma samples of one chroma row
    const int h = src.height;
    // Chroma rows of the destination: one per row pair of 4:2:0, one per row of 4:2:2.
    const int dstChromaRows = isYuv420(dst.format) ? h / 2 : h;
    const int dstRowStep = isYuv420(dst.format) ? 2 : 1;
    auto moveRows = [&](int first, int end) {
        for (int r = first; r < end; ++r) {
            // Image row whose chroma the destination row takes: for 4:2:2 into 4:2:0 the upper
            // row of each pair (the lower row's is skipped); each 4:2:0 chroma row serves both
            // rows of its pair.
            const int y = r * dstRowStep;
            const kiv::ChromaRow<uint8_t> out = kiv::chromaRowOf(dst, y);
            if (isGrey(src.format)) {
                fillChroma(out.u, out.v, out.step, pairs);
                continue;
            }
            const kiv::ChromaRow<const uint8_t> in = kiv::chromaRowOf(src, y);
            moveChromaRun(in.u, in.v, in.step, out.u, out.v, out.step, pairs);
        }
    };
    if (!isGrey(src.format) && isYuv420(src.format) == isYuv420(dst.format)) {
        // Chroma rows of one layout family in bands over the workers.
        kiv::forEachBand(dstChromaRows, 1, 2 * pairs, kiv::band_cost::kYuvMove, moveRows);
    } else {
        moveRows(0, dstChromaRows);
    }
}

}  // namespace pxcore
}  // namespace kiv
