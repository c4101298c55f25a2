// SSE2 row kernels of the conversion from 4:2:0 YUV to the 4-byte RGB orders, one row or the two
// rows that share a chroma row, and from the 4-byte RGB orders to luma and 4:2:0 chroma, for
// processors without AVX2 (the 32-bit devices among them; without SSSE3, the RGB to YUV kernels
// of this level are the only vector ones). The same integer arithmetic as the AVX2 kernels
// (convert_rows_avx2.cpp), 16 pixels at a time in 128-bit registers; each gives exactly the bytes
// of its plain kernel (convert_rows_plain.h), which finishes every row's tail.
#include "kernels/convert_rows.h"

#include "kernels/convert_rows_plain.h"
#include "kernels/pixel_formats.h"

#if KIV_X86_KERNELS
#include <emmintrin.h>
#define PX_SSE2 KIV_TARGET_SSE2

namespace kiv {
namespace {

// Two int16 constants in one int32 lane, the first in the low half: the multipliers of
// _mm_madd_epi16 for an (a, b) pair.
constexpr int pairOf(int low, int high) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low));
}

PX_SSE2 inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
PX_SSE2 inline __m128i load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
PX_SSE2 inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
PX_SSE2 inline void store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// ---- YUV to RGB ------------------------------------------------------------------------------
// Red (11485 dV) >> 13 is (91880 dV) >> 16: the high half of 26344 dV, plus dV. Blue
// (14516 dU) >> 13 is (116128 dU) >> 16: the high half of -14944 dU, plus 2 dU. Green
// floor(-(34414 dU + 71414 dV) / 100000) is (-360857 dU - 748830 dV + 12) >> 20, the 20-bit
// multipliers split at bit 10 so that each half fits 16 bits. All exact for every dU, dV (the
// kernel tests go through every Y, U and V).
constexpr int kGreenU = 360857, kGreenV = 748830, kGreenRound = 12;

PX_SSE2 inline __m128i redOffsets(__m128i dV) { return _mm_add_epi16(_mm_mulhi_epi16(dV, _mm_set1_epi16(26344)), dV); }
PX_SSE2 inline __m128i blueOffsets(__m128i dU) {
    return _mm_add_epi16(_mm_mulhi_epi16(dU, _mm_set1_epi16(-14944)), _mm_add_epi16(dU, dU));
}
PX_SSE2 inline __m128i greenOffsets(__m128i pairs) {
    const __m128i high = _mm_madd_epi16(pairs, _mm_set1_epi32(pairOf(-(kGreenU >> 10), -(kGreenV >> 10))));
    const __m128i low = _mm_madd_epi16(pairs, _mm_set1_epi32(pairOf(-(kGreenU & 1023), -(kGreenV & 1023))));
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(high, 10), low), _mm_set1_epi32(kGreenRound));
    return _mm_srai_epi32(sum, 20);
}

// Sixteen pixels from four byte planes, plane k to byte k of each pixel.
PX_SSE2 inline void interleave4(uint8_t* out, const __m128i c[4]) {
    const __m128i a = _mm_unpacklo_epi8(c[0], c[1]), b = _mm_unpackhi_epi8(c[0], c[1]);
    const __m128i e = _mm_unpacklo_epi8(c[2], c[3]), f = _mm_unpackhi_epi8(c[2], c[3]);
    store128(out, _mm_unpacklo_epi16(a, e));
    store128(out + 16, _mm_unpackhi_epi16(a, e));
    store128(out + 32, _mm_unpacklo_epi16(b, f));
    store128(out + 48, _mm_unpackhi_epi16(b, f));
}

// Y + offset for sixteen luma bytes, each of the eight int16 offsets serving two neighbours.
PX_SSE2 inline __m128i plusOffsets(__m128i yLo, __m128i yHi, __m128i offsets) {
    return _mm_packus_epi16(_mm_add_epi16(yLo, _mm_unpacklo_epi16(offsets, offsets)),
                            _mm_add_epi16(yHi, _mm_unpackhi_epi16(offsets, offsets)));
}

// The red, green and blue offsets of the eight chroma pairs of sixteen pixels of a 4:2:0 source
// (chroma samples CHROMA_STEP apart). Returns nonzero 16-bit lanes where the chroma pair is the
// one whose green depends on Y.
template <int CHROMA_STEP>
PX_SSE2 inline __m128i chromaOffsets8(const uint8_t* u, const uint8_t* v, bool uFirst, __m128i* r, __m128i* g,
                                      __m128i* b) {
    const __m128i bias = _mm_set1_epi16(128), lowBytes = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128();
    __m128i U, V, quirk;
    if constexpr (CHROMA_STEP == 2) {
        const __m128i pairs = load128(uFirst ? u : v);
        const __m128i even = _mm_and_si128(pairs, lowBytes), odd = _mm_srli_epi16(pairs, 8);
        U = uFirst ? even : odd;
        V = uFirst ? odd : even;
        const int quirkPair = uFirst ? kGreenQuirkU | kGreenQuirkV << 8 : kGreenQuirkV | kGreenQuirkU << 8;
        quirk = _mm_cmpeq_epi16(pairs, _mm_set1_epi16(static_cast<int16_t>(quirkPair)));
    } else {
        U = _mm_unpacklo_epi8(load64(u), zero);
        V = _mm_unpacklo_epi8(load64(v), zero);
        quirk = _mm_and_si128(_mm_cmpeq_epi16(U, _mm_set1_epi16(kGreenQuirkU)),
                              _mm_cmpeq_epi16(V, _mm_set1_epi16(kGreenQuirkV)));
    }
    const __m128i dU = _mm_sub_epi16(U, bias), dV = _mm_sub_epi16(V, bias);
    *r = redOffsets(dV);
    *b = blueOffsets(dU);
    *g = _mm_packs_epi32(greenOffsets(_mm_unpacklo_epi16(dU, dV)), greenOffsets(_mm_unpackhi_epi16(dU, dV)));
    return quirk;
}

// Sixteen pixels of one luma row with the offsets of their eight chroma pairs.
template <uint32_t D>
PX_SSE2 inline void rgb32FromOffsets(const uint8_t* y, __m128i r, __m128i g, __m128i b, uint8_t* rgb) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = load128(y);
    const __m128i yLo = _mm_unpacklo_epi8(luma, zero), yHi = _mm_unpackhi_epi8(luma, zero);
    __m128i planes[4];
    planes[rgbR(D)] = plusOffsets(yLo, yHi, r);
    planes[rgbG(D)] = plusOffsets(yLo, yHi, g);
    planes[rgbB(D)] = plusOffsets(yLo, yHi, b);
    planes[rgbA(D)] = _mm_set1_epi8(-1);
    interleave4(rgb, planes);
}

// Sixteen pixels of a 4:2:0 source to a 4-byte RGB order; with a second luma row (PAIR), the
// same sixteen pixels of that row from the same offsets. Returns the quirk lanes of
// chromaOffsets8.
template <int CHROMA_STEP, uint32_t D, bool PAIR>
PX_SSE2 inline __m128i yuv420ToRgb32Block(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                          uint8_t* rgb0, uint8_t* rgb1, bool uFirst) {
    __m128i r, g, b;
    const __m128i quirk = chromaOffsets8<CHROMA_STEP>(u, v, uFirst, &r, &g, &b);
    rgb32FromOffsets<D>(y0, r, g, b, rgb0);
    if constexpr (PAIR) rgb32FromOffsets<D>(y1, r, g, b, rgb1);
    return quirk;
}

// One row of a 4:2:0 source to a 4-byte RGB order (with PAIR, the two rows that share a chroma
// row), 32 pixels a step and then 16. A step that met the chroma pair whose green depends on Y
// is redone by the plain kernel: one test per step keeps that rare case off the main path.
template <int CHROMA_STEP, uint32_t D, bool PAIR>
PX_SSE2 void yuv420ToRgb32Rows(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* rgb0,
                               uint8_t* rgb1, int width) {
    constexpr int kHalf = 8 * CHROMA_STEP;  // chroma bytes of 16 pixels
    const bool uFirst = u < v;
    auto plainRows = [&](int x, int count) {
        const int c = (x / 2) * CHROMA_STEP;
        yuvToRgbRowPlain<1, CHROMA_STEP, D>(y0 + x, u + c, v + c, rgb0 + x * 4, count);
        if constexpr (PAIR) yuvToRgbRowPlain<1, CHROMA_STEP, D>(y1 + x, u + c, v + c, rgb1 + x * 4, count);
    };
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const int c = (x / 2) * CHROMA_STEP;
        const __m128i first = yuv420ToRgb32Block<CHROMA_STEP, D, PAIR>(y0 + x, y1 + x, u + c, v + c, rgb0 + x * 4,
                                                                       rgb1 + x * 4, uFirst);
        const __m128i second = yuv420ToRgb32Block<CHROMA_STEP, D, PAIR>(y0 + x + 16, y1 + x + 16, u + c + kHalf,
                                                                        v + c + kHalf, rgb0 + x * 4 + 64,
                                                                        rgb1 + x * 4 + 64, uFirst);
        if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0) plainRows(x, 32);
    }
    for (; x + 16 <= width; x += 16) {
        const int c = (x / 2) * CHROMA_STEP;
        const __m128i quirk = yuv420ToRgb32Block<CHROMA_STEP, D, PAIR>(y0 + x, y1 + x, u + c, v + c, rgb0 + x * 4,
                                                                       rgb1 + x * 4, uFirst);
        if (_mm_movemask_epi8(quirk) != 0) plainRows(x, 16);
    }
    plainRows(x, width - x);
}

template <int CHROMA_STEP, uint32_t D>
PX_SSE2 void yuv420ToRgb32Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb, int width) {
    yuv420ToRgb32Rows<CHROMA_STEP, D, false>(y, nullptr, u, v, rgb, nullptr, width);
}

template <int CHROMA_STEP, uint32_t D>
PX_SSE2 void yuv420ToRgb32RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                  uint8_t* rgb0, uint8_t* rgb1, int width) {
    yuv420ToRgb32Rows<CHROMA_STEP, D, true>(y0, y1, u, v, rgb0, rgb1, width);
}

// 4:2:0 layouts to the 4-byte RGB orders, as the format table names them.
YuvToRgbRowFn yuvToRgbRow(uint32_t src, uint32_t dst) {
    if (!isYuv420(src)) return nullptr;
    const bool interleaved = isSemiPlanar420(src);
    return withFormatWhere<isRgb32, YuvToRgbRowFn>(dst, [&](auto d) -> YuvToRgbRowFn {
        return interleaved ? yuv420ToRgb32Row<2, decltype(d)::value> : yuv420ToRgb32Row<1, decltype(d)::value>;
    });
}

YuvToRgbRowPairFn yuvToRgbRowPair(uint32_t src, uint32_t dst) {
    if (!isYuv420(src)) return nullptr;
    const bool interleaved = isSemiPlanar420(src);
    return withFormatWhere<isRgb32, YuvToRgbRowPairFn>(dst, [&](auto d) -> YuvToRgbRowPairFn {
        return interleaved ? yuv420ToRgb32RowPair<2, decltype(d)::value> : yuv420ToRgb32RowPair<1, decltype(d)::value>;
    });
}

// ---- RGB to YUV ------------------------------------------------------------------------------
// Y = (19595 R + 38470 G + 7471 B) >> 16 with 16-bit multipliers, without a byte shuffle: the
// even and the odd bytes of each pixel as 16-bit pairs, each pair times its two components'
// multipliers, and G once more (38470 G is G times (19235, 19235); 38470 itself does not fit).
template <uint32_t S>
constexpr int multiplierAt(int byte) {
    return byte == rgbR(S) ? 19595 : byte == rgbG(S) ? 19235 : byte == rgbB(S) ? 7471 : 0;
}

template <uint32_t S>
PX_SSE2 inline __m128i lumaOf4(__m128i px) {
    const __m128i even = _mm_and_si128(px, _mm_set1_epi16(0xFF));
    const __m128i odd = _mm_srli_epi16(px, 8);
    const __m128i byEven = _mm_madd_epi16(even, _mm_set1_epi32(pairOf(multiplierAt<S>(0), multiplierAt<S>(2))));
    const __m128i byOdd = _mm_madd_epi16(odd, _mm_set1_epi32(pairOf(multiplierAt<S>(1), multiplierAt<S>(3))));
    constexpr int g = rgbG(S);
    const __m128i gAgain = _mm_madd_epi16(g % 2 == 0 ? even : odd,
                                          _mm_set1_epi32(g / 2 == 0 ? pairOf(19235, 0) : pairOf(0, 19235)));
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(byEven, byOdd), gAgain), 16);
}

#define KIV_RGB32_TO_YUV_TARGET PX_SSE2
#include "kernels/rgb32_to_yuv_sse.inc"
#undef KIV_RGB32_TO_YUV_TARGET

template <typename Fn>
void overwrite(Fn* slot, Fn kernel) {
    if (*slot != nullptr && kernel != nullptr) *slot = kernel;
}

}  // namespace

void addConvertRowsSse2(uint32_t src, uint32_t dst, ConvertKernels* k) {
    overwrite(&k->yuvToRgb, yuvToRgbRow(src, dst));
    overwrite(&k->rgbToLuma, rgbToLumaRow(src, dst));
    overwrite(&k->rgbToChroma, rgbToChromaRow(src, dst));
    overwrite(&k->rgbToLumaChroma, rgbToLumaChromaRow(src, dst));
    // The row-pair kernels have no plain counterpart in the table: set where the pair has rows.
    if (k->yuvToRgb != nullptr) k->yuvToRgbPair = yuvToRgbRowPair(src, dst);
}

}  // namespace kiv

#else  // no x86: no SIMD kernels

namespace kiv {
void addConvertRowsSse2(uint32_t, uint32_t, ConvertKernels*) {}
}  // namespace kiv

#endif
