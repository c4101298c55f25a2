// Conversion between the YUV layouts (and GREY): luma copied, chroma moved, dropped, repeated
// or set to 127; nothing is averaged.
#include <cstring>

#include "kernels/row_bands.h"
#include "kernels/yuv_rows.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_layouts.h"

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

void copyLumaOf(const PXImage* src, PXImage* dst) {
    const size_t n = pixelCount(src);
    const bool srcPacked = is422(src->format);
    const bool dstPacked = is422(dst->format);
    if (!srcPacked && !dstPacked) {
        // Planes: one block, in bands of rows over the workers.
        const size_t w = static_cast<size_t>(src->width);
        auto band = [&](int first, int end) {
            memcpy(dst->data + w * first, src->data + w * first, w * (end - first));
        };
        kiv::forEachBand(src->height, 1, w, band);
    } else if (srcPacked && dstPacked) {
        copyLuma<2, 2>(src->data, dst->data, n);
    } else if (srcPacked) {
        lumaOf422(src->data, dst->data, n);
    } else {
        copyLuma<1, 2>(src->data, dst->data, n);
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

// `count` U and V samples from one chroma run to another, each side with its own step (1, 2
// or 4); the steps are constants of the loop so that it vectorises.
void moveChromaRun(const uint8_t* su, const uint8_t* sv, int srcStep, uint8_t* du, uint8_t* dv, int dstStep,
                   size_t count) {
    switch (srcStep * 8 + dstStep) {
        case 1 * 8 + 1: moveChroma<1, 1>(su, sv, du, dv, count); break;
        case 1 * 8 + 2: moveChroma<1, 2>(su, sv, du, dv, count); break;
        case 1 * 8 + 4: moveChroma<1, 4>(su, sv, du, dv, count); break;
        case 2 * 8 + 1: pairsToPlanes(su, sv, du, dv, count); break;
        case 2 * 8 + 2: moveChroma<2, 2>(su, sv, du, dv, count); break;
        case 2 * 8 + 4: moveChroma<2, 4>(su, sv, du, dv, count); break;
        case 4 * 8 + 1: moveChroma<4, 1>(su, sv, du, dv, count); break;
        case 4 * 8 + 2: moveChroma<4, 2>(su, sv, du, dv, count); break;
        default: moveChroma<4, 4>(su, sv, du, dv, count); break;
    }
}

// One 4:2:2 row of `w` pixels (U and V at the odd bytes of each group) into its luma and the
// interleaved pairs of a 4:2:0 chroma row (du and dv adjacent), in one pass. The odd bytes in
// order are the pairs when the pair's first sample comes first in the group; otherwise the two
// bytes of each pair swap.
void packedRowToLumaAndPairs(const uint8_t* group, const uint8_t* su, const uint8_t* sv, uint8_t* luma, uint8_t* du,
                             uint8_t* dv, size_t w) {
    const bool inOrder = (du < dv) == (su < sv);
    kiv::rowKernels().splitLumaFirstToPairs(group, luma, du < dv ? du : dv, static_cast<int>(w / 2), !inOrder);
}

void fillChroma(uint8_t* u, uint8_t* v, int step, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        u[i * step] = kGreyChroma;
        v[i * step] = kGreyChroma;
    }
}

uint8_t* writable(const uint8_t* p) { return const_cast<uint8_t*>(p); }

}  // namespace

// 4:2:2 into an interleaved 4:2:0 layout in one pass over the source: both rows' luma and the
// upper row's chroma while the rows are in cache.
void packedToSemiPlanar(const PXImage* src, PXImage* dst) {
    const size_t w = static_cast<size_t>(src->width);
    const size_t h = static_cast<size_t>(src->height);
    const YuvAccess s = yuvAccess(src);
    const YuvAccess d = yuvAccess(dst);
    // Bands of whole row pairs over the workers.
    auto band = [&](int first, int end) {
        for (size_t y = first; y < static_cast<size_t>(end); ++y) {
            const size_t in = y * w * 2;
            if (y % 2 != 0) {
                lumaOf422(src->data + in, dst->data + y * w, w);
                continue;
            }
            const size_t out = static_cast<size_t>(d.chromaRowBytes) * (y / 2);
            packedRowToLumaAndPairs(src->data + in, s.u + in, s.v + in, dst->data + y * w, writable(d.u) + out,
                                    writable(d.v) + out, w);
        }
    };
    kiv::forEachBand(static_cast<int>(h), 2, w * 3, band);
}

bool convertYuvToYuv(const PXImage* src, PXImage* dst) {
    if (is422(src->format) && (dst->format == PX_FORMAT_NV21 || dst->format == PX_FORMAT_NV12)) {
        packedToSemiPlanar(src, dst);
        return true;
    }
    copyLumaOf(src, dst);
    if (dst->format == PX_FORMAT_GREY) return true;

    const size_t w = static_cast<size_t>(src->width);
    const size_t h = static_cast<size_t>(src->height);
    const size_t pairs = is420(dst->format) ? (w * h / 2) / 2 : w * h / 2;
    const YuvAccess s = yuvAccess(src);
    const YuvAccess d = yuvAccess(dst);
    uint8_t* du = writable(d.u);
    uint8_t* dv = writable(d.v);

    if (src->format == PX_FORMAT_GREY) {
        fillChroma(du, dv, d.chromaStep, pairs);
    } else if (is420(src->format) == is420(dst->format)) {
        // One run of samples, in pieces over the workers.
        const int ss = s.chromaStep, ds = d.chromaStep;
        auto piece = [&](int first, int end) {
            const size_t at = static_cast<size_t>(first);
            moveChromaRun(s.u + at * ss, s.v + at * ss, ss, du + at * ds, dv + at * ds, ds, end - first);
        };
        kiv::forEachBand(static_cast<int>(pairs), 1, 2, piece);
    } else if (is422(src->format)) {
        // Upper row of each pair gives the block's chroma; the lower row's is skipped.
        for (size_t y = 0; y + 1 < h; y += 2) {
            const size_t in = y * w * 2;
            const size_t out = static_cast<size_t>(d.chromaRowBytes) * (y / 2);
            moveChromaRun(s.u + in, s.v + in, 4, du + out, dv + out, d.chromaStep, w / 2);
        }
    } else {
        // Each chroma row serves both rows of its pair.
        for (size_t y = 0; y < h; ++y) {
            const size_t in = static_cast<size_t>(s.chromaRowBytes) * (y / 2);
            const size_t out = y * w * 2;
            moveChromaRun(s.u + in, s.v + in, s.chromaStep, du + out, dv + out, 4, w / 2);
        }
    }
    return true;
}

}  // namespace pxcore
}  // namespace kiv
