// SSSE3 row kernels of the conversion: reorders between RGB orders (into 3- and 4-byte ones) with
// one byte shuffle per four pixels, and the 4-byte RGB orders to luma and 4:2:0 chroma with the AVX2 kernels' integer
// arithmetic (convert_rows_avx2.cpp) on 16 pixels at a time. Each gives exactly the bytes of its
// plain kernel, which finishes every row. (A kernel for both rows of a 4:2:0 row pair, as AVX2
// has, measured no faster here than the two row kernels: 128-bit loads keep enough in flight.)
#include "kernels/convert_rows.h"

#include "kernels/convert_rows_plain.h"
#include "kernels/pixel_formats.h"

#if KIV_X86_KERNELS
#include <tmmintrin.h>

#define PX_SSSE3 KIV_TARGET_SSSE3

namespace kiv {
namespace {

// Two int16 constants in one int32 lane, the first in the low half: the multipliers of
// _mm_madd_epi16 for an (a, b) pair.
constexpr int pairOf(int low, int high) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low));
}

KIV_TARGET_SSSE3 inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KIV_TARGET_SSSE3 inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
KIV_TARGET_SSSE3 inline void store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// ---- RGB to YUV ------------------------------------------------------------------------------
// Y = (19595 R + 38470 G + 7471 B) >> 16 with 16-bit multipliers: one byte shuffle gives the
// (R, B) pair of each pixel, another the (G, G) pair, since 38470 G is G times (19235, 19235).
// U and V take the high half of (B - Y) and (R - Y) times 36962 and 46727 (see chromaOf8).

// The shuffle that takes byte `first` of each of four pixels into the low byte of a 16-bit
// lane, `second` into the next lane; the high bytes become 0.
KIV_TARGET_SSSE3 inline __m128i pairShuffle(int first, int second) {
    return _mm_setr_epi8(first, -128, second, -128, 4 + first, -128, 4 + second, -128, 8 + first, -128, 8 + second,
                         -128, 12 + first, -128, 12 + second, -128);
}

// Luma of four pixels as int32.
template <uint32_t S>
PX_SSSE3 inline __m128i lumaOf4(__m128i px) {
    const __m128i rb = _mm_shuffle_epi8(px, pairShuffle(rgbR(S), rgbB(S)));
    const __m128i gg = _mm_shuffle_epi8(px, pairShuffle(rgbG(S), rgbG(S)));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(rb, _mm_set1_epi32(pairOf(19595, 7471))),
                                      _mm_madd_epi16(gg, _mm_set1_epi32(pairOf(19235, 19235))));
    return _mm_srli_epi32(sum, 16);
}

// Sixteen luma bytes from four vectors of four luma values.
PX_SSSE3 inline __m128i lumaBytes(__m128i l0, __m128i l1, __m128i l2, __m128i l3) {
    return _mm_packus_epi16(_mm_packs_epi32(l0, l1), _mm_packs_epi32(l2, l3));
}

template <uint32_t S>
PX_SSSE3 void rgb32ToLumaRow(const uint8_t* rgb, uint8_t* y, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = rgb + 4 * x;
        store128(y + x, lumaBytes(lumaOf4<S>(load128(p)), lumaOf4<S>(load128(p + 16)), lumaOf4<S>(load128(p + 32)),
                                  lumaOf4<S>(load128(p + 48))));
    }
    rgbToLumaRowPlain<S, 1>(rgb + 4 * x, y + x, width - x);
}

// Pixels 0 and 2 of a, then 0 and 2 of b.
PX_SSSE3 inline __m128i evenPixels(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), 0x88));
}

// ((d * k) >> 16) + 128 for eight int16 d and a multiplier k in 2^15..2^16: the high half of
// d * (k - 65536), plus d, is exactly that floor.
PX_SSSE3 inline __m128i chromaOf8(__m128i d, int k) {
    const __m128i high = _mm_mulhi_epi16(d, _mm_set1_epi16(static_cast<int16_t>(k - 65536)));
    return _mm_add_epi16(_mm_add_epi16(high, d), _mm_set1_epi16(128));
}

// Chroma of eight left pixels of pairs, given as e0, e1 (evenPixels of 16 pixels) with their
// luma as eight int16, to samples CHROMA_STEP apart (2: interleaved, 1: planes) from u and v.
template <uint32_t S, int CHROMA_STEP>
PX_SSSE3 inline void storeChroma8(__m128i e0, __m128i e1, __m128i luma, uint8_t* u, uint8_t* v) {
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(e0, 8 * rgbR(S)), byteMask),
                                      _mm_and_si128(_mm_srli_epi32(e1, 8 * rgbR(S)), byteMask));
    const __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(e0, 8 * rgbB(S)), byteMask),
                                      _mm_and_si128(_mm_srli_epi32(e1, 8 * rgbB(S)), byteMask));
    const __m128i u16 = chromaOf8(_mm_sub_epi16(b, luma), 36962);
    const __m128i v16 = chromaOf8(_mm_sub_epi16(r, luma), 46727);
    if constexpr (CHROMA_STEP == 2) {
        const bool uFirst = u < v;
        const __m128i first = uFirst ? u16 : v16, second = uFirst ? v16 : u16;
        store128(uFirst ? u : v,
                 _mm_packus_epi16(_mm_unpacklo_epi16(first, second), _mm_unpackhi_epi16(first, second)));
    } else {
        const __m128i both = _mm_packus_epi16(u16, v16);
        store64(u, both);
        store64(v, _mm_srli_si128(both, 8));
    }
}

// Chroma of the left pixel of every pair.
template <uint32_t S, int CHROMA_STEP>
PX_SSSE3 void rgb32ToChromaRow(const uint8_t* rgb, uint8_t* u, uint8_t* v, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = rgb + 4 * x;
        const __m128i e0 = evenPixels(load128(p), load128(p + 16));
        const __m128i e1 = evenPixels(load128(p + 32), load128(p + 48));
        const __m128i luma = _mm_packs_epi32(lumaOf4<S>(e0), lumaOf4<S>(e1));
        const int c = (x / 2) * CHROMA_STEP;
        storeChroma8<S, CHROMA_STEP>(e0, e1, luma, u + c, v + c);
    }
    const int c = (x / 2) * CHROMA_STEP;
    rgbToChromaRowPlain<S, CHROMA_STEP>(rgb + 4 * x, u + c, v + c, width - x);
}

// Luma and chroma of a row in one pass: the luma of the left pixels of the pairs is picked from
// the row's luma (lumaOf4 works per pixel, so evenPixels of the luma is the luma of evenPixels).
template <uint32_t S, int CHROMA_STEP>
PX_SSSE3 void rgb32ToLumaChromaRow(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = rgb + 4 * x;
        const __m128i p0 = load128(p), p1 = load128(p + 16), p2 = load128(p + 32), p3 = load128(p + 48);
        const __m128i l0 = lumaOf4<S>(p0), l1 = lumaOf4<S>(p1), l2 = lumaOf4<S>(p2), l3 = lumaOf4<S>(p3);
        store128(y + x, lumaBytes(l0, l1, l2, l3));
        const __m128i evenLuma = _mm_packs_epi32(evenPixels(l0, l1), evenPixels(l2, l3));
        const int c = (x / 2) * CHROMA_STEP;
        storeChroma8<S, CHROMA_STEP>(evenPixels(p0, p1), evenPixels(p2, p3), evenLuma, u + c, v + c);
    }
    const int c = (x / 2) * CHROMA_STEP;
    rgbToLumaChromaRowPlain<S, CHROMA_STEP>(rgb + 4 * x, y + x, u + c, v + c, width - x);
}

// Destination byte (pixel j, position p) takes the source byte of the same component; a
// destination alpha without a source alpha becomes 255 (the shuffle writes 0, the OR 255).
template <uint32_t S, uint32_t D>
int sourceByteOf(int j, int p) {
    constexpr int kSrc = rgbBytes(S);
    if (p == rgbR(D)) return kSrc * j + rgbR(S);
    if (p == rgbG(D)) return kSrc * j + rgbG(S);
    if (p == rgbB(D)) return kSrc * j + rgbB(S);
    return rgbA(S) >= 0 ? kSrc * j + rgbA(S) : -1;
}

template <uint32_t S, uint32_t D>
KIV_TARGET_SSSE3 void rgbToRgb32RowSsse3(const uint8_t* src, uint8_t* dst, int count) {
    alignas(16) int8_t order[16];
    alignas(16) int8_t opaque[16];
    for (int j = 0; j < 4; ++j) {
        for (int p = 0; p < 4; ++p) {
            const int from = sourceByteOf<S, D>(j, p);
            order[4 * j + p] = static_cast<int8_t>(from < 0 ? -128 : from);
            opaque[4 * j + p] = static_cast<int8_t>(from < 0 ? -1 : 0);
        }
    }
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
    const __m128i alpha = _mm_load_si128(reinterpret_cast<const __m128i*>(opaque));
    constexpr int kSrc = rgbBytes(S);
    int i = 0;
    // A 16-byte load covers four pixels; with 3-byte pixels it reads 4 bytes beyond them, so the
    // loop stops while two more pixels remain past the group it reads.
    const int stop = kSrc == 4 ? count : count - 2;
    for (; i + 4 <= stop; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + kSrc * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_or_si128(_mm_shuffle_epi8(in, shuffle), alpha));
    }
    rgbToRgbRowPlain<S, D>(src + kSrc * i, dst + 4 * i, count - i);
}

// Into a 3-byte order: one shuffle puts four pixels' twelve bytes in order (the last four bytes
// zero), stored 16 bytes at a time so that each store's last four bytes are those the next one
// writes; the loop stops while 16 bytes of row remain past each load and store.
template <uint32_t S, uint32_t D>
KIV_TARGET_SSSE3 void rgbToRgb24RowSsse3(const uint8_t* src, uint8_t* dst, int count) {
    alignas(16) int8_t order[16];
    for (int j = 0; j < 4; ++j) {
        for (int p = 0; p < 3; ++p) order[3 * j + p] = static_cast<int8_t>(sourceByteOf<S, D>(j, p));
    }
    for (int b = 12; b < 16; ++b) order[b] = -128;
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
    constexpr int kSrc = rgbBytes(S);
    int i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + kSrc * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(in, shuffle));
    }
    rgbToRgbRowPlain<S, D>(src + kSrc * i, dst + 3 * i, count - i);
}

constexpr bool isRgb24(uint32_t f) { return rgbBytes(f) == 3; }

// The 4-byte RGB orders into luma and 4:2:0 chroma, and every RGB order into every other, as
// the format table names them.
RgbToLumaRowFn rgbToLumaRow(uint32_t src, uint32_t dst) {
    if (!(isYuv420(dst) || isGrey(dst))) return nullptr;
    return withFormatWhere<isRgb32, RgbToLumaRowFn>(src, [](auto s) { return rgb32ToLumaRow<decltype(s)::value>; });
}

RgbToChromaRowFn rgbToChromaRow(uint32_t src, uint32_t dst) {
    if (!isYuv420(dst)) return nullptr;
    const bool interleaved = isSemiPlanar420(dst);
    return withFormatWhere<isRgb32, RgbToChromaRowFn>(src, [&](auto s) -> RgbToChromaRowFn {
        return interleaved ? rgb32ToChromaRow<decltype(s)::value, 2> : rgb32ToChromaRow<decltype(s)::value, 1>;
    });
}

RgbToLumaChromaRowFn rgbToLumaChromaRow(uint32_t src, uint32_t dst) {
    if (!isYuv420(dst)) return nullptr;
    const bool interleaved = isSemiPlanar420(dst);
    return withFormatWhere<isRgb32, RgbToLumaChromaRowFn>(src, [&](auto s) -> RgbToLumaChromaRowFn {
        return interleaved ? rgb32ToLumaChromaRow<decltype(s)::value, 2> : rgb32ToLumaChromaRow<decltype(s)::value, 1>;
    });
}

template <typename Fn>
void overwrite(Fn* slot, Fn kernel) {
    if (*slot != nullptr && kernel != nullptr) *slot = kernel;
}

RgbToRgbRowFn rgbToRgbRow(uint32_t src, uint32_t dst) {
    if (isRgb24(dst)) {
        return withFormatWhere<isRgb24, RgbToRgbRowFn>(dst, [&](auto d) {
            return withFormatWhere<isRgbFamily, RgbToRgbRowFn>(src, [](auto s) {
                return rgbToRgb24RowSsse3<decltype(s)::value, decltype(d)::value>;
            });
        });
    }
    return withFormatWhere<isRgb32, RgbToRgbRowFn>(dst, [&](auto d) {
        return withFormatWhere<isRgbFamily, RgbToRgbRowFn>(src, [](auto s) {
            return rgbToRgb32RowSsse3<decltype(s)::value, decltype(d)::value>;
        });
    });
}

}  // namespace

void addConvertRowsSsse3(uint32_t src, uint32_t dst, ConvertKernels* k) {
    overwrite(&k->rgbToLuma, rgbToLumaRow(src, dst));
    overwrite(&k->rgbToChroma, rgbToChromaRow(src, dst));
    overwrite(&k->rgbToLumaChroma, rgbToLumaChromaRow(src, dst));
    overwrite(&k->rgbToRgb, rgbToRgbRow(src, dst));
}

}  // namespace kiv

#else

namespace kiv {
void addConvertRowsSsse3(uint32_t, uint32_t, ConvertKernels*) {}
}  // namespace kiv

#endif
