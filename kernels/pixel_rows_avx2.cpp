// AVX2 kernels of pixel_rows.h: eight pixels a register. The quarter turn runs in strips of
// eight target rows swept across the whole target width, so that at most eight target rows are
// being written at a time (whole lines, which streaming stores need) while the eight source
// columns they come from are read down the source, prefetched well ahead.
#include "kernels/pixel_rows.h"

#include "kernels/pixel_rows_plain.h"

#if KIV_X86_KERNELS
#include <immintrin.h>

#include <algorithm>

namespace kiv {
namespace {

KIV_TARGET_AVX2 inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KIV_TARGET_AVX2 inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Bytes before `p` reaches a multiple of 32, at most `limit`.
inline size_t bytesToAlignment(const uint8_t* p, size_t limit) {
    const size_t lead = (32 - (reinterpret_cast<uintptr_t>(p) & 31)) & 31;
    return std::min(lead, limit);
}

KIV_TARGET_AVX2 void copyStreamingAvx2(uint8_t* out, const uint8_t* in, size_t bytes) {
    size_t i = bytesToAlignment(out, bytes);
    memcpy(out, in, i);
    for (; i + 128 <= bytes; i += 128) {
        const __m256i a = load(in + i), b = load(in + i + 32), c = load(in + i + 64), d = load(in + i + 96);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 32), b);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 64), c);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 96), d);
    }
    _mm_sfence();
    memcpy(out + i, in + i, bytes - i);
}

// Pixels to copy plainly first so that the loads of a row read backwards start on a 32-byte
// boundary: the load of pixels i to i + 7 begins 4 * (i + 8) bytes before the end of the row.
// None for a row that does not end on a pixel boundary, which no lead of whole pixels aligns.
inline int pixelsToAlignedLoads(const uint8_t* inLast, int count) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(inLast) + 4;
    if (end % 4 != 0) return 0;
    return std::min(count, static_cast<int>(end % 32 / 4));
}

// Loads that straddle two cache lines measure costlier here than stores that do: the few pixels
// up to a 32-byte source boundary go plainly first. Rows of equal stride and alignment (the
// usual frame) then have their stores aligned as well, the row's two ends being as far from a
// boundary.
KIV_TARGET_AVX2 void copyReversedAvx2(uint8_t* out, const uint8_t* inLast, int count) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int i = pixelsToAlignedLoads(inLast, count);
    plain::copyReversed(out, inLast, i);
    for (; i + 16 <= count; i += 16) {
        const __m256i a = load(inLast - (i + 7) * 4);
        const __m256i b = load(inLast - (i + 15) * 4);
        store(out + i * 4, _mm256_permutevar8x32_epi32(a, reverse));
        store(out + i * 4 + 32, _mm256_permutevar8x32_epi32(b, reverse));
    }
    if (i + 8 <= count) {
        store(out + i * 4, _mm256_permutevar8x32_epi32(load(inLast - (i + 7) * 4), reverse));
        i += 8;
    }
    plain::copyReversed(out + i * 4, inLast - i * 4, count - i);
}

KIV_TARGET_AVX2 void swapReversedAvx2(uint8_t* a, uint8_t* bLast, int count) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        uint8_t* front = a + i * 4;
        uint8_t* back = bLast - (i + 7) * 4;
        const __m256i f = load(front);
        const __m256i r = load(back);
        store(front, _mm256_permutevar8x32_epi32(r, reverse));
        store(back, _mm256_permutevar8x32_epi32(f, reverse));
    }
    plain::swapReversed(a + i * 4, bLast - i * 4, count - i);
}

// Source rows this far ahead of the block being turned are asked for.
constexpr int kPrefetchRows = 128;

// One 8x8 block: eight source runs of eight pixels in, eight target runs out.
template <bool kStream>
KIV_TARGET_AVX2 inline void transpose8x8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride) {
    __m256i a[8];
    for (int k = 0; k < 8; ++k) a[k] = load(src + srcStride * k);
    __m256i t[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi32(a[2 * k], a[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(a[2 * k], a[2 * k + 1]);
    }
    __m256i u[8];
    for (int half = 0; half < 2; ++half) {
        const __m256i* q = t + 4 * half;
        u[4 * half + 0] = _mm256_unpacklo_epi64(q[0], q[2]);
        u[4 * half + 1] = _mm256_unpackhi_epi64(q[0], q[2]);
        u[4 * half + 2] = _mm256_unpacklo_epi64(q[1], q[3]);
        u[4 * half + 3] = _mm256_unpackhi_epi64(q[1], q[3]);
    }
    for (int j = 0; j < 4; ++j) {
        const __m256i low = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
        const __m256i high = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
        if (kStream) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + dstStride * j), low);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + dstStride * (j + 4)), high);
        } else {
            store(dst + dstStride * j, low);
            store(dst + dstStride * (j + 4), high);
        }
    }
}

// One strip of eight target rows across `width` target pixels.
template <bool kStream>
KIV_TARGET_AVX2 void transposeStrip(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                                    int width, int lead) {
    plain::transpose(src, srcStride, dst, dstStride, lead, 8);
    int c = lead;
    for (; c + 8 <= width; c += 8) {
        if (c + kPrefetchRows + 8 <= width) {
            const uint8_t* ahead = src + srcStride * (c + kPrefetchRows);
            for (int k = 0; k < 8; ++k) _mm_prefetch(reinterpret_cast<const char*>(ahead + srcStride * k), _MM_HINT_T0);
        }
        transpose8x8<kStream>(src + srcStride * c, srcStride, dst + 4 * c, dstStride);
    }
    plain::transpose(src + srcStride * c, srcStride, dst + 4 * c, dstStride, width - c, 8);
}

KIV_TARGET_AVX2 void transposeAvx2(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                                   int width, int height, bool stream) {
    // Streaming stores need 32-byte aligned targets: the first pixels of every strip up to that
    // alignment are turned one by one, which lines up every row when the stride keeps it.
    const bool streams = stream && dstStride % 32 == 0 && reinterpret_cast<uintptr_t>(dst) % 4 == 0;
    const int lead = streams ? static_cast<int>(bytesToAlignment(dst, static_cast<size_t>(width) * 4) / 4) : 0;
    int r = 0;
    for (; r + 8 <= height; r += 8) {
        if (streams) {
            transposeStrip<true>(src + 4 * r, srcStride, dst + dstStride * r, dstStride, width, lead);
        } else {
            transposeStrip<false>(src + 4 * r, srcStride, dst + dstStride * r, dstStride, width, 0);
        }
    }
    if (streams) _mm_sfence();
    plain::transpose(src + 4 * r, srcStride, dst + dstStride * r, dstStride, width, height - r);
}

// Streaming stores of 32 bytes need 32-byte alignment; a target aligned to 16 only (what callers
// check for) takes two 16-byte streaming stores.
KIV_TARGET_AVX2 inline void put(uint8_t* p, __m256i v, bool stream) {
    if (!stream) {
        store(p, v);
    } else if ((reinterpret_cast<uintptr_t>(p) & 31) == 0) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    } else {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
    }
}

// Pixels 1, 3, 5, ... (odd) or 0, 2, 4, ... of `in`, eight per step, for up to `limit` outputs;
// returns how many were written.
template <bool kOdd>
KIV_TARGET_AVX2 int halveRow(uint8_t* out, const uint8_t* in, int limit, bool stream) {
    int i = 0;
    for (; i + 8 <= limit; i += 8, in += 64) {
        const __m256 a = _mm256_castsi256_ps(load(in));
        const __m256 b = _mm256_castsi256_ps(load(in + 32));
        // In-lane picks give a0 a2 b0 b2 | a4 a6 b4 b6; the 64-bit quarters go back in order.
        const __m256 kept = kOdd ? _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))
                                 : _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        put(out + i * 4, _mm256_permute4x64_epi64(_mm256_castps_si256(kept), 0xD8), stream);
    }
    return i;
}

KIV_TARGET_AVX2 void gatherStepAvx2(uint8_t* out, const uint8_t* in, int first, int step, int count, bool stream) {
    const uint8_t* p = in + static_cast<ptrdiff_t>(first) * 4;
    int i = 0;
    if (step == 2) {
        // Halving: start one pixel early when possible so that the last load ends on the last
        // pixel used; otherwise leave the final block to the plain loop.
        i = first > 0 ? halveRow<true>(out, p - 4, count, stream) : halveRow<false>(out, p, count - 1, stream);
    } else {
        // Other steps: eight single loads put together. The gather instruction measures slower
        // than that here.
        const ptrdiff_t stride = static_cast<ptrdiff_t>(step) * 4;
        for (; i + 8 <= count; i += 8) {
            const uint8_t* at = p + static_cast<ptrdiff_t>(i) * stride;
            int px[8];
            for (int j = 0; j < 8; ++j) memcpy(&px[j], at + j * stride, 4);
            put(out + i * 4, _mm256_setr_epi32(px[0], px[1], px[2], px[3], px[4], px[5], px[6], px[7]), stream);
        }
    }
    if (stream) _mm_sfence();
    plain::gatherStep(out + i * 4, in, first + i * step, step, count - i);
}

// One load of eight source pixels and one in-register permutation give as many periods of the
// pattern as those pixels hold; the store writes eight pixels, the ones past those periods rewritten by the next
// step, so the stores are ordinary ones (streaming stores would meet half-written lines). A
// load never reaches past the last pixel the row samples.
KIV_TARGET_AVX2 void gatherPeriodicAvx2(uint8_t* out, const uint8_t* in, int first, int period, int advance,
                                        const int8_t* offsets, int count, bool) {
    int highest = 0;
    for (int k = 0; k < period; ++k) highest = offsets[k] > highest ? offsets[k] : highest;
    // As many whole periods as eight source pixels hold, and no more than eight outputs.
    int periods = 8 / period;
    while (periods > 1 && (periods - 1) * advance + highest > 7) --periods;
    const int perStep = periods * period;
    alignas(32) int order[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < perStep; ++j) order[j] = (j / period) * advance + offsets[j % period];
    const __m256i permutation = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
    const int lastUsed = count > 0 ? plain::periodicColumn(first, period, advance, offsets, count - 1) : first;
    int i = 0;
    int base = first;
    for (; i + 8 <= count && base + 7 <= lastUsed; i += perStep, base += periods * advance) {
        const __m256i pixels = load(in + static_cast<size_t>(base) * 4);
        store(out + i * 4, _mm256_permutevar8x32_epi32(pixels, permutation));
    }
    for (; i < count; ++i)
        plain::copyPixel(out + i * 4,
                         in + static_cast<size_t>(plain::periodicColumn(first, period, advance, offsets, i)) * 4);
}

// Each of eight source pixels twice: two stores per load.
KIV_TARGET_AVX2 void doubledAvx2(uint8_t* out, const uint8_t* in, int count, bool stream) {
    const __m256i low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = load(in + (i / 2) * 4);
        put(out + i * 4, _mm256_permutevar8x32_epi32(v, low), stream);
        put(out + i * 4 + 32, _mm256_permutevar8x32_epi32(v, high), stream);
    }
    if (stream) _mm_sfence();
    for (; i < count; ++i) plain::copyPixel(out + i * 4, in + (i / 2) * 4);
}

}  // namespace

void addPixelRowsAvx2(PixelRowKernels* table) {
    table->copyStreaming = copyStreamingAvx2;
    table->copyReversed = copyReversedAvx2;
    table->swapReversed = swapReversedAvx2;
    table->transpose = transposeAvx2;
    table->gatherStep = gatherStepAvx2;
    table->gatherPeriodic = gatherPeriodicAvx2;
    table->doubled = doubledAvx2;
}

}  // namespace kiv

#else

namespace kiv {
void addPixelRowsAvx2(PixelRowKernels*) {}
}  // namespace kiv

#endif
