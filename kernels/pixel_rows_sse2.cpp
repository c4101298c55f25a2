// SSE2 kernels of pixel_rows.h: four pixels a register, the plain kernels finishing each row.
#include "kernels/pixel_rows.h"

#include "kernels/pixel_rows_plain.h"

#if KIV_X86_KERNELS
#include <emmintrin.h>

#include <algorithm>

namespace kiv {
namespace {

KIV_TARGET_SSE2 inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
KIV_TARGET_SSE2 inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
KIV_TARGET_SSE2 inline void put(uint8_t* p, __m128i v, bool stream) {
    if (stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        store(p, v);
    }
}
KIV_TARGET_SSE2 inline __m128i pixelAt(const uint8_t* p) {
    int value;
    memcpy(&value, p, 4);
    return _mm_cvtsi32_si128(value);
}
// Four pixels from four places into one register, in order.
KIV_TARGET_SSE2 inline __m128i fourPixels(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
    const __m128i low = _mm_unpacklo_epi32(pixelAt(a), pixelAt(b));
    const __m128i high = _mm_unpacklo_epi32(pixelAt(c), pixelAt(d));
    return _mm_unpacklo_epi64(low, high);
}

// Source rows are read in runs that skip whole rows, which the hardware prefetcher picks up
// late at every page; asking for the line half a kilobyte ahead keeps the loads fed.
constexpr int kPrefetchAhead = 512;
KIV_TARGET_SSE2 inline void prefetchAhead(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
}

// Large spans would make the C library's memcpy switch to non-temporal stores, which measure
// slower here than ordinary stores that the next reader then finds in cache.
KIV_TARGET_SSE2 void copySse2(uint8_t* out, const uint8_t* in, size_t bytes) {
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = load(in + i), b = load(in + i + 16), c = load(in + i + 32), d = load(in + i + 48);
        store(out + i, a);
        store(out + i + 16, b);
        store(out + i + 32, c);
        store(out + i + 48, d);
    }
    memcpy(out + i, in + i, bytes - i);
}

KIV_TARGET_SSE2 void copyStreamingSse2(uint8_t* out, const uint8_t* in, size_t bytes) {
    // Streaming stores need 16-byte aligned targets: the bytes up to that are copied plainly.
    size_t i = std::min(bytes, (16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15);
    memcpy(out, in, i);
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = load(in + i), b = load(in + i + 16), c = load(in + i + 32), d = load(in + i + 48);
        put(out + i, a, true);
        put(out + i + 16, b, true);
        put(out + i + 32, c, true);
        put(out + i + 48, d, true);
    }
    _mm_sfence();
    memcpy(out + i, in + i, bytes - i);
}

// As in the AVX2 kernel: the pixels up to a 16-byte source boundary go plainly first, so that no
// load straddles two cache lines.
KIV_TARGET_SSE2 void copyReversedSse2(uint8_t* out, const uint8_t* inLast, int count) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(inLast) + 4;
    int i = end % 4 != 0 ? 0 : std::min(count, static_cast<int>(end % 16 / 4));
    plain::copyReversed(out, inLast, i);
    for (; i + 8 <= count; i += 8) {
        const __m128i a = load(inLast - (i + 3) * 4);
        const __m128i b = load(inLast - (i + 7) * 4);
        store(out + i * 4, _mm_shuffle_epi32(a, 0x1B));
        store(out + i * 4 + 16, _mm_shuffle_epi32(b, 0x1B));
    }
    if (i + 4 <= count) {
        store(out + i * 4, _mm_shuffle_epi32(load(inLast - (i + 3) * 4), 0x1B));
        i += 4;
    }
    plain::copyReversed(out + i * 4, inLast - i * 4, count - i);
}

KIV_TARGET_SSE2 void swapReversedSse2(uint8_t* a, uint8_t* bLast, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        uint8_t* front = a + i * 4;
        uint8_t* back = bLast - (i + 3) * 4;
        const __m128i f = load(front);
        const __m128i r = load(back);
        store(front, _mm_shuffle_epi32(r, 0x1B));
        store(back, _mm_shuffle_epi32(f, 0x1B));
    }
    plain::swapReversed(a + i * 4, bLast - i * 4, count - i);
}

// One 4x4 block: four source runs of four pixels, transposed in registers.
KIV_TARGET_SSE2 inline void transpose4x4(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride) {
    const __m128i r0 = load(src), r1 = load(src + srcStride);
    const __m128i r2 = load(src + 2 * srcStride), r3 = load(src + 3 * srcStride);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);  // r0[0] r1[0] r0[1] r1[1]
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);  // r0[2] r1[2] r0[3] r1[3]
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    store(dst, _mm_unpacklo_epi64(t0, t1));
    store(dst + dstStride, _mm_unpackhi_epi64(t0, t1));
    store(dst + 2 * dstStride, _mm_unpacklo_epi64(t2, t3));
    store(dst + 3 * dstStride, _mm_unpackhi_epi64(t2, t3));
}

constexpr int kTile = 32;  // 32 source runs of 128 bytes: a tile's reads stay in L1

KIV_TARGET_SSE2 void transposeTile(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                                   int width, int height) {
    const int fullWidth = width / 4 * 4;
    const int fullHeight = height / 4 * 4;
    for (int r = 0; r < fullHeight; r += 4) {
        for (int c = 0; c < fullWidth; c += 4)
            transpose4x4(src + srcStride * c + 4 * r, srcStride, dst + dstStride * r + 4 * c, dstStride);
    }
    plain::transpose(src + srcStride * fullWidth, srcStride, dst + 4 * fullWidth, dstStride, width - fullWidth,
                     fullHeight);
    plain::transpose(src + 4 * fullHeight, srcStride, dst + dstStride * fullHeight, dstStride, width,
                     height - fullHeight);
}

KIV_TARGET_SSE2 void transposeSse2(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                                   int width, int height, bool) {
    for (int r = 0; r < height; r += kTile) {
        const int rows = std::min(kTile, height - r);
        for (int c = 0; c < width; c += kTile) {
            transposeTile(src + srcStride * c + 4 * r, srcStride, dst + dstStride * r + 4 * c, dstStride,
                          std::min(kTile, width - c), rows);
        }
    }
}

// Four loads, one store: the stores, not the loads, bound a scalar gather.
KIV_TARGET_SSE2 void gatherSse2(uint8_t* out, const uint8_t* in, const int* columns, int count, bool stream) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        prefetchAhead(in + static_cast<size_t>(columns[i]) * 4);
        put(out + i * 4,
            fourPixels(in + static_cast<size_t>(columns[i]) * 4, in + static_cast<size_t>(columns[i + 1]) * 4,
                       in + static_cast<size_t>(columns[i + 2]) * 4, in + static_cast<size_t>(columns[i + 3]) * 4),
            stream);
    }
    if (stream) _mm_sfence();
    plain::gather(out + i * 4, in, columns + i, count - i);
}

// Pixels 1, 3, 5, ... (odd) or 0, 2, 4, ... of `in`, four per step, for up to `limit` outputs;
// returns how many were written.
template <bool kOdd>
KIV_TARGET_SSE2 int halveRow(uint8_t* out, const uint8_t* in, int limit, bool stream) {
    int i = 0;
    for (; i + 4 <= limit; i += 4, in += 32) {
        prefetchAhead(in);
        const __m128 a = _mm_castsi128_ps(load(in));
        const __m128 b = _mm_castsi128_ps(load(in + 16));
        const __m128 kept = kOdd ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))
                                 : _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        put(out + i * 4, _mm_castps_si128(kept), stream);
    }
    return i;
}

KIV_TARGET_SSE2 void gatherStepSse2(uint8_t* out, const uint8_t* in, int first, int step, int count, bool stream) {
    const uint8_t* p = in + static_cast<ptrdiff_t>(first) * 4;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(step) * 4;
    int i = 0;
    if (step == 2) {
        // Halving: two loads of four pixels, every other one kept. Start one pixel early when
        // possible so that the last load ends on the last pixel used; otherwise leave the final
        // block to the loop below.
        i = first > 0 ? halveRow<true>(out, p - 4, count, stream) : halveRow<false>(out, p, count - 1, stream);
        p += static_cast<ptrdiff_t>(i) * stride;
    }
    for (; i + 4 <= count; i += 4, p += 4 * stride) {
        prefetchAhead(p);
        put(out + i * 4, fourPixels(p, p + stride, p + 2 * stride, p + 3 * stride), stream);
    }
    if (stream) _mm_sfence();
    for (; i < count; ++i, p += stride) plain::copyPixel(out + i * 4, p);
}

KIV_TARGET_SSE2 void gatherPeriodicSse2(uint8_t* out, const uint8_t* in, int first, int period, int advance,
                                        const int8_t* offsets, int count, bool stream) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint8_t* px[4];
        for (int j = 0; j < 4; ++j)
            px[j] = in + static_cast<size_t>(plain::periodicColumn(first, period, advance, offsets, i + j)) * 4;
        put(out + i * 4, fourPixels(px[0], px[1], px[2], px[3]), stream);
    }
    if (stream) _mm_sfence();
    for (; i < count; ++i)
        plain::copyPixel(out + i * 4,
                         in + static_cast<size_t>(plain::periodicColumn(first, period, advance, offsets, i)) * 4);
}

KIV_TARGET_SSE2 void doubledSse2(uint8_t* out, const uint8_t* in, int count, bool stream) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        prefetchAhead(in + (i / 2) * 4);
        const __m128i v = load(in + (i / 2) * 4);
        put(out + i * 4, _mm_unpacklo_epi32(v, v), stream);
        put(out + i * 4 + 16, _mm_unpackhi_epi32(v, v), stream);
    }
    if (stream) _mm_sfence();
    for (; i < count; ++i) plain::copyPixel(out + i * 4, in + (i / 2) * 4);
}

}  // namespace

void addPixelRowsSse2(PixelRowKernels* table) {
    table->copy = copySse2;
    table->copyStreaming = copyStreamingSse2;
    table->copyReversed = copyReversedSse2;
    table->swapReversed = swapReversedSse2;
    table->transpose = transposeSse2;
    table->gather = gatherSse2;
    table->gatherStep = gatherStepSse2;
    table->gatherPeriodic = gatherPeriodicSse2;
    table->doubled = doubledSse2;
}

}  // namespace kiv

#else

namespace kiv {
void addPixelRowsSse2(PixelRowKernels*) {}
}  // namespace kiv

#endif
