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

#define KIV_RGB32_TO_YUV_TARGET PX_SSSE3
#include "kernels/rgb32_to_yuv_sse.inc"
#undef KIV_RGB32_TO_YUV_TARGET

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
    if constexpr (kSrc == 4) {
        for (; i + 4 <= count; i += 4) {
            store128(dst + 4 * i, _mm_or_si128(_mm_shuffle_epi8(load128(src + 4 * i), shuffle), alpha));
        }
    } else {
        // Sixteen 3-byte pixels from three 16-byte loads that meet end to end, so no load
        // straddles a cache line where the source is 16-byte aligned (overlapping loads at every
        // 12 bytes did, and ran 10-18 % slower in L2); byte alignment brings each group of four
        // pixels to the front of a register for the one shuffle.
        for (; i + 16 <= count; i += 16) {
            const uint8_t* in = src + 3 * i;
            uint8_t* out = dst + 4 * i;
            const __m128i a = load128(in), b = load128(in + 16), c = load128(in + 32);
            store128(out, _mm_or_si128(_mm_shuffle_epi8(a, shuffle), alpha));
            store128(out + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), shuffle), alpha));
            store128(out + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), shuffle), alpha));
            store128(out + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), shuffle), alpha));
        }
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

// Every RGB order into every other, as the format table names them.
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
