// AVX2 row kernels, compiled for that instruction set only and chosen at run time. Each works
// on blocks of 16 pixels and hands the rest of the row (and any block it cannot take exactly)
// to the plain kernel, so results are always those of the plain kernels.
#include "pxcore/src/px_image/px_kernels_simd.h"

#include "pxcore/src/px_image/px_kernels_plain.h"
#include "pxcore/src/px_image/px_layouts.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PX_HAVE_AVX2_KERNELS 1
#endif

namespace pxcore {

bool simdAvx2Supported() {
#ifdef PX_HAVE_AVX2_KERNELS
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#ifdef PX_HAVE_AVX2_KERNELS
namespace {

#define PX_AVX2 __attribute__((target("avx2")))

// Byte positions of the four components of a 32-bit order, component by memory byte.
constexpr int slotOf(uint32_t f, int byte) {
    return rgbR(f) == byte ? 0 : rgbG(f) == byte ? 1 : rgbB(f) == byte ? 2 : 3;
}

// 16 pixels from 16-bit R, G, B, A lanes (pixel i in lane i) to 64 bytes of a 32-bit order.
template <uint32_t D>
PX_AVX2 inline void storeRgb32(uint8_t* out, __m256i r, __m256i g, __m256i b, __m256i a) {
    const __m256i comp[4] = {r, g, b, a};
    // Each pack keeps pixels 0-7 in the lower lane and 8-15 in the upper one.
    const __m256i c01 = _mm256_packus_epi16(comp[slotOf(D, 0)], comp[slotOf(D, 1)]);
    const __m256i c23 = _mm256_packus_epi16(comp[slotOf(D, 2)], comp[slotOf(D, 3)]);
    const __m256i p01 = _mm256_unpacklo_epi8(c01, _mm256_srli_si256(c01, 8));
    const __m256i p23 = _mm256_unpacklo_epi8(c23, _mm256_srli_si256(c23, 8));
    const __m256i lo = _mm256_unpacklo_epi16(p01, p23);  // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(p01, p23);  // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Interleaved chroma (NV12: U first, NV21: V first) to a 32-bit order.
template <bool U_FIRST, uint32_t D>
PX_AVX2 void nvToRgb32Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb,
                          int width) {
    const uint8_t* chroma = U_FIRST ? u : v;
    // The one pair whose green depends on Y is left to the plain kernel.
    const uint16_t quirk = U_FIRST ? uint16_t(kGreenQuirkU | kGreenQuirkV << 8)
                                   : uint16_t(kGreenQuirkV | kGreenQuirkU << 8);
    const __m128i quirkWords = _mm_set1_epi16(static_cast<short>(quirk));
    // Per chroma pair (U lane, V lane): 8 x blue and 8 x red coefficients, 13-bit scale.
    const __m256i rbCoeff = U_FIRST ? _mm256_set1_epi32(14516 | (11485 << 16))
                                    : _mm256_set1_epi32(11485 | (14516 << 16));
    // Green: -(721713 dU + 1497660 dV) >> 21, the factors split at 2^10 to fit 16 bits.
    const __m256i gHigh = U_FIRST ? _mm256_set1_epi32(704 | (1462 << 16)) : _mm256_set1_epi32(1462 | (704 << 16));
    const __m256i gLow = U_FIRST ? _mm256_set1_epi32(817 | (572 << 16)) : _mm256_set1_epi32(572 | (817 << 16));
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i alpha = _mm256_set1_epi16(255);
    // Copy the U (or V) word of each dword into both words.
    const __m256i dupLow = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                            0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i dupHigh = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,
                                             2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    constexpr auto plain = yuvToRgbRowPlain<1, 2, D>;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(c8, quirkWords)) != 0) {
            plain(y + x, u + x, v + x, rgb + x * 4, 16);
            continue;
        }
        const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(c8), bias);
        const __m256i rb = _mm256_mulhi_epi16(_mm256_slli_epi16(d, 3), rbCoeff);
        const __m256i gSum = _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(d, gHigh), 10),
                                              _mm256_madd_epi16(d, gLow));
        const __m256i g = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), gSum), 21);
        const __m256i blue = _mm256_shuffle_epi8(rb, U_FIRST ? dupLow : dupHigh);
        const __m256i red = _mm256_shuffle_epi8(rb, U_FIRST ? dupHigh : dupLow);
        const __m256i green = _mm256_shuffle_epi8(g, dupLow);
        const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
        storeRgb32<D>(rgb + x * 4, _mm256_add_epi16(luma, red), _mm256_add_epi16(luma, green),
                      _mm256_add_epi16(luma, blue), alpha);
    }
    if (x < width) plain(y + x, u + x, v + x, rgb + x * 4, width - x);
}

// 8 pixels of a 32-bit order: their 16.16 luma sums' results as 32-bit lanes. The green
// weight 38470 exceeds 16 bits: it enters as 38470 - 65536 and G << 16 is added back.
template <uint32_t S>
PX_AVX2 inline __m256i luma8(__m256i px) {
    constexpr int16_t weights[4] = {
        int16_t(slotOf(S, 0) == 0 ? 19595 : slotOf(S, 0) == 1 ? 38470 - 65536 : slotOf(S, 0) == 2 ? 7471 : 0),
        int16_t(slotOf(S, 1) == 0 ? 19595 : slotOf(S, 1) == 1 ? 38470 - 65536 : slotOf(S, 1) == 2 ? 7471 : 0),
        int16_t(slotOf(S, 2) == 0 ? 19595 : slotOf(S, 2) == 1 ? 38470 - 65536 : slotOf(S, 2) == 2 ? 7471 : 0),
        int16_t(slotOf(S, 3) == 0 ? 19595 : slotOf(S, 3) == 1 ? 38470 - 65536 : slotOf(S, 3) == 2 ? 7471 : 0),
    };
    const __m256i w = _mm256_setr_epi16(weights[0], weights[1], weights[2], weights[3], weights[0],
                                        weights[1], weights[2], weights[3], weights[0], weights[1],
                                        weights[2], weights[3], weights[0], weights[1], weights[2],
                                        weights[3]);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), w);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), w);
    const __m256i sum = _mm256_hadd_epi32(lo, hi);  // pixels in order within each lane
    const __m256i green = _mm256_slli_epi32(
        _mm256_and_si256(_mm256_srli_epi32(px, 8 * rgbG(S)), _mm256_set1_epi32(0xFF)), 16);
    return _mm256_srli_epi32(_mm256_add_epi32(sum, green), 16);
}

template <uint32_t S>
PX_AVX2 inline __m256i component8(__m256i px, int byte) {
    return _mm256_and_si256(_mm256_srli_epi32(px, 8 * byte), _mm256_set1_epi32(0xFF));
}

// Two groups of eight 32-bit lanes to sixteen 16-bit lanes in pixel order.
PX_AVX2 inline __m256i narrow(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

template <uint32_t S>
PX_AVX2 void rgb32ToLumaRow(const uint8_t* rgb, uint8_t* y, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + x * 4));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + x * 4 + 32));
        const __m256i luma = narrow(luma8<S>(a), luma8<S>(b));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma, luma), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm256_castsi256_si128(bytes));
    }
    if (x < width) rgbToLumaRowPlain<S, 1>(rgb + x * 4, y + x, width - x);
}

// Chroma of the left pixel of each pair into interleaved pairs (NV12: U first).
template <uint32_t S, bool U_FIRST>
PX_AVX2 void rgb32ToNvChromaRow(const uint8_t* rgb, uint8_t* u, uint8_t* v, int width) {
    uint8_t* chroma = U_FIRST ? u : v;
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i byteMax = _mm256_set1_epi16(255);
    const __m256i lowWord = _mm256_set1_epi32(0xFFFF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + x * 4));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + x * 4 + 32));
        const __m256i luma = narrow(luma8<S>(a), luma8<S>(b));
        const __m256i red = narrow(component8<S>(a, rgbR(S)), component8<S>(b, rgbR(S)));
        const __m256i blue = narrow(component8<S>(a, rgbB(S)), component8<S>(b, rgbB(S)));
        // floor(d * k / 65536) for k above 2^15 is mulhi(d, k - 65536) + d.
        const __m256i dB = _mm256_sub_epi16(blue, luma);
        const __m256i dR = _mm256_sub_epi16(red, luma);
        __m256i cu = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(dB, _mm256_set1_epi16(36962 - 65536)), dB), bias);
        __m256i cv = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(dR, _mm256_set1_epi16(46727 - 65536)), dR), bias);
        cu = _mm256_min_epi16(_mm256_max_epi16(cu, zero), byteMax);
        cv = _mm256_min_epi16(_mm256_max_epi16(cv, zero), byteMax);
        // Left pixels sit in the low word of each dword: one pair per dword.
        const __m256i first = _mm256_and_si256(U_FIRST ? cu : cv, lowWord);
        const __m256i second = _mm256_slli_epi32(_mm256_and_si256(U_FIRST ? cv : cu, lowWord), 8);
        const __m256i pairs = _mm256_or_si256(first, second);  // eight 16-bit pairs in dwords
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(pairs, pairs), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm256_castsi256_si128(words));
    }
    if (x < width) rgbToChromaRowPlain<S, 2>(rgb + x * 4, u + x, v + x, width - x);
}

// Reorders between RGB orders with one byte shuffle per 128-bit lane (4 pixels per lane).
template <uint32_t S, uint32_t D>
PX_AVX2 void rgbShuffleRow(const uint8_t* src, uint8_t* dst, int count) {
    constexpr int sb = rgbBytes(S);
    alignas(32) int8_t mask[32];
    for (int lane = 0; lane < 2; ++lane) {
        for (int p = 0; p < 4; ++p) {
            int8_t* m = mask + lane * 16 + p * 4;
            m[rgbR(D)] = int8_t(p * sb + rgbR(S));
            m[rgbG(D)] = int8_t(p * sb + rgbG(S));
            m[rgbB(D)] = int8_t(p * sb + rgbB(S));
            if constexpr (rgbA(D) >= 0) m[rgbA(D)] = rgbA(S) >= 0 ? int8_t(p * sb + (rgbA(S) < 0 ? 0 : rgbA(S))) : int8_t(-128);
        }
    }
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
    int32_t alphaBits = 0;
    if constexpr (rgbA(S) < 0) alphaBits = int32_t(0xFFu << (8 * rgbA(D)));
    const __m256i alpha = _mm256_set1_epi32(alphaBits);
    int i = 0;
    // Each lane reads 16 bytes from its four pixels' start: stop while that stays inside.
    for (; (i + 8) * sb + (16 - 4 * sb) <= count * sb; i += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * sb));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (i + 4) * sb));
        const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        const __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(px, shuffle), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), out);
    }
    if (i < count) rgbToRgbRowPlain<S, D>(src + i * sb, dst + i * 4, count - i);
}

}  // namespace

YuvToRgbRowFn simdYuvToRgbRow(uint32_t src, uint32_t dst) {
#define PX_NV_CASE(D)                                                    \
    if (dst == D) {                                                      \
        if (src == PX_FORMAT_NV12) return nvToRgb32Row<true, D>;         \
        if (src == PX_FORMAT_NV21) return nvToRgb32Row<false, D>;        \
    }
    PX_NV_CASE(PX_FORMAT_RGBA)
    PX_NV_CASE(PX_FORMAT_BGRA)
    PX_NV_CASE(PX_FORMAT_ARGB)
    PX_NV_CASE(PX_FORMAT_ABGR)
#undef PX_NV_CASE
    return nullptr;
}

RgbToLumaRowFn simdRgbToLumaRow(uint32_t src, uint32_t dst) {
    if (!(is420(dst) || dst == PX_FORMAT_GREY)) return nullptr;
    switch (src) {
    case PX_FORMAT_RGBA: return rgb32ToLumaRow<PX_FORMAT_RGBA>;
    case PX_FORMAT_BGRA: return rgb32ToLumaRow<PX_FORMAT_BGRA>;
    case PX_FORMAT_ARGB: return rgb32ToLumaRow<PX_FORMAT_ARGB>;
    case PX_FORMAT_ABGR: return rgb32ToLumaRow<PX_FORMAT_ABGR>;
    default: return nullptr;
    }
}

RgbToChromaRowFn simdRgbToChromaRow(uint32_t src, uint32_t dst) {
#define PX_NV_CHROMA(S)                                                   \
    if (src == S) {                                                       \
        if (dst == PX_FORMAT_NV12) return rgb32ToNvChromaRow<S, true>;   \
        if (dst == PX_FORMAT_NV21) return rgb32ToNvChromaRow<S, false>;  \
    }
    PX_NV_CHROMA(PX_FORMAT_RGBA)
    PX_NV_CHROMA(PX_FORMAT_BGRA)
    PX_NV_CHROMA(PX_FORMAT_ARGB)
    PX_NV_CHROMA(PX_FORMAT_ABGR)
#undef PX_NV_CHROMA
    return nullptr;
}

RgbToRgbRowFn simdRgbToRgbRow(uint32_t src, uint32_t dst) {
    if (rgbBytes(dst) != 4) return nullptr;
#define PX_SHUFFLE_FROM(S)                                                                  \
    if (src == S) {                                                                         \
        switch (dst) {                                                                      \
        case PX_FORMAT_RGBA: return rgbShuffleRow<S, PX_FORMAT_RGBA>;                       \
        case PX_FORMAT_BGRA: return rgbShuffleRow<S, PX_FORMAT_BGRA>;                       \
        case PX_FORMAT_ARGB: return rgbShuffleRow<S, PX_FORMAT_ARGB>;                       \
        case PX_FORMAT_ABGR: return rgbShuffleRow<S, PX_FORMAT_ABGR>;                       \
        default: return nullptr;                                                            \
        }                                                                                   \
    }
    PX_SHUFFLE_FROM(PX_FORMAT_RGB8)
    PX_SHUFFLE_FROM(PX_FORMAT_BGR8)
    PX_SHUFFLE_FROM(PX_FORMAT_RGBA)
    PX_SHUFFLE_FROM(PX_FORMAT_BGRA)
    PX_SHUFFLE_FROM(PX_FORMAT_ARGB)
    PX_SHUFFLE_FROM(PX_FORMAT_ABGR)
#undef PX_SHUFFLE_FROM
    return nullptr;
}

#else

YuvToRgbRowFn simdYuvToRgbRow(uint32_t, uint32_t) { return nullptr; }
RgbToLumaRowFn simdRgbToLumaRow(uint32_t, uint32_t) { return nullptr; }
RgbToChromaRowFn simdRgbToChromaRow(uint32_t, uint32_t) { return nullptr; }
RgbToRgbRowFn simdRgbToRgbRow(uint32_t, uint32_t) { return nullptr; }

#endif

}  // namespace pxcore
