// AVX2 row kernels of the conversion, compiled for that instruction set only and chosen at run
// time. Each gives exactly the bytes of its plain kernel (convert_rows_plain.h): the same integer arithmetic on 16
// or 32 pixels at a time, with the plain kernel finishing every row's tail.
#include "kernels/convert_rows.h"

#include "kernels/convert_rows_plain.h"
#include "kernels/pixel_formats.h"

#if KIV_X86_KERNELS
#include <immintrin.h>
#define PX_AVX2 KIV_TARGET_AVX2

namespace kiv {
namespace {

// Two int16 constants in one int32 lane, the first in the low half: the multipliers of
// _mm256_madd_epi16 for an (a, b) pair.
constexpr int pairOf(int low, int high) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low));
}

PX_AVX2 inline __m256i load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
PX_AVX2 inline void store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// In-lane packs leave 32-bit groups in the order 0 2 4 6 | 1 3 5 7; this puts them back.
PX_AVX2 inline __m256i inOrder(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// ---- YUV to RGB ------------------------------------------------------------------------------
// The offsets of convert_rows.h: red (11485 dV) >> 13 and blue (14516 dU) >> 13 come from one
// 16-bit high-half product each (below). Green is floor(-(34414 dU + 71414 dV) / 100000), which equals
// (-360857 dU - 748830 dV + 12) >> 20 for every dU, dV (checked exhaustively by the kernel
// tests); the two 20-bit multipliers are split at bit 10 so that each half fits 16 bits.
constexpr int kGreenU = 360857, kGreenV = 748830, kGreenRound = 12;

// (11485 dV) >> 13 is (91880 dV) >> 16: the high half of 26344 dV, plus dV. (14516 dU) >> 13 is
// (116128 dU) >> 16: the high half of -14944 dU, plus 2 dU. Both exact for every 16-bit d.
PX_AVX2 inline __m256i redOffsets(__m256i dV) {
    return _mm256_add_epi16(_mm256_mulhi_epi16(dV, _mm256_set1_epi16(26344)), dV);
}
PX_AVX2 inline __m256i blueOffsets(__m256i dU) {
    return _mm256_add_epi16(_mm256_mulhi_epi16(dU, _mm256_set1_epi16(-14944)), _mm256_add_epi16(dU, dU));
}

PX_AVX2 inline __m256i greenOffsets(__m256i pairs) {
    const __m256i high = _mm256_madd_epi16(pairs, _mm256_set1_epi32(pairOf(-(kGreenU >> 10), -(kGreenV >> 10))));
    const __m256i low = _mm256_madd_epi16(pairs, _mm256_set1_epi32(pairOf(-(kGreenU & 1023), -(kGreenV & 1023))));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(high, 10), low),
                                         _mm256_set1_epi32(kGreenRound));
    return _mm256_srai_epi32(sum, 20);
}

// Thirty-two pixels from four byte planes, plane k to byte k of each pixel.
PX_AVX2 inline void interleave4(uint8_t* out, const __m256i c[4]) {
    const __m256i a = _mm256_unpacklo_epi8(c[0], c[1]), b = _mm256_unpackhi_epi8(c[0], c[1]);
    const __m256i e = _mm256_unpacklo_epi8(c[2], c[3]), f = _mm256_unpackhi_epi8(c[2], c[3]);
    const __m256i ae0 = _mm256_unpacklo_epi16(a, e), ae1 = _mm256_unpackhi_epi16(a, e);
    const __m256i bf0 = _mm256_unpacklo_epi16(b, f), bf1 = _mm256_unpackhi_epi16(b, f);
    store256(out, _mm256_permute2x128_si256(ae0, ae1, 0x20));
    store256(out + 32, _mm256_permute2x128_si256(bf0, bf1, 0x20));
    store256(out + 64, _mm256_permute2x128_si256(ae0, ae1, 0x31));
    store256(out + 96, _mm256_permute2x128_si256(bf0, bf1, 0x31));
}

// The red, green and blue offsets of sixteen chroma pairs from x on, or false when they hold
// the one pair whose green depends on Y (that block is left to the plain kernel).
template <int CHROMA_STEP>
PX_AVX2 inline bool chromaOffsets16(const uint8_t* u, const uint8_t* v, int x, __m256i* r, __m256i* g, __m256i* b) {
    const __m256i bias = _mm256_set1_epi16(128), lowBytes = _mm256_set1_epi16(0xFF);
    const bool uFirst = u < v;
    const int c = (x / 2) * CHROMA_STEP;
    __m256i U, V;
    if constexpr (CHROMA_STEP == 2) {
        const __m256i pairs = load256(uFirst ? u + c : v + c);
        const __m256i even = _mm256_and_si256(pairs, lowBytes), odd = _mm256_srli_epi16(pairs, 8);
        U = uFirst ? even : odd;
        V = uFirst ? odd : even;
    } else {
        U = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c)));
        V = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c)));
    }
    const __m256i quirk = _mm256_and_si256(_mm256_cmpeq_epi16(U, _mm256_set1_epi16(kGreenQuirkU)),
                                           _mm256_cmpeq_epi16(V, _mm256_set1_epi16(kGreenQuirkV)));
    if (_mm256_movemask_epi8(quirk) != 0) return false;
    const __m256i dU = _mm256_sub_epi16(U, bias), dV = _mm256_sub_epi16(V, bias);
    *r = redOffsets(dV);
    *b = blueOffsets(dU);
    *g = _mm256_packs_epi32(greenOffsets(_mm256_unpacklo_epi16(dU, dV)), greenOffsets(_mm256_unpackhi_epi16(dU, dV)));
    return true;
}

// Thirty-two pixels of one luma row with the offsets of their sixteen chroma pairs (each offset
// serves two neighbouring pixels).
template <uint32_t D>
PX_AVX2 inline void rgb32FromOffsets(const uint8_t* y, __m256i r, __m256i g, __m256i b, uint8_t* rgb) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i luma = load256(y);
    const __m256i yLo = _mm256_unpacklo_epi8(luma, zero), yHi = _mm256_unpackhi_epi8(luma, zero);
    __m256i planes[4];
    planes[rgbR(D)] = _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(r, r)),
                                          _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(r, r)));
    planes[rgbG(D)] = _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(g, g)),
                                          _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(g, g)));
    planes[rgbB(D)] = _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(b, b)),
                                          _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(b, b)));
    planes[rgbA(D)] = _mm256_set1_epi8(-1);
    interleave4(rgb, planes);
}

// One row of a 4:2:0 source (chroma samples CHROMA_STEP apart) to a 4-byte RGB order.
template <int CHROMA_STEP, uint32_t D>
PX_AVX2 void yuv420ToRgb32Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb, int width) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i r, g, b;
        if (chromaOffsets16<CHROMA_STEP>(u, v, x, &r, &g, &b)) {
            rgb32FromOffsets<D>(y + x, r, g, b, rgb + x * 4);
        } else {
            const int c = (x / 2) * CHROMA_STEP;
            yuvToRgbRowPlain<1, CHROMA_STEP, D>(y + x, u + c, v + c, rgb + x * 4, 32);
        }
    }
    const int c = (x / 2) * CHROMA_STEP;
    yuvToRgbRowPlain<1, CHROMA_STEP, D>(y + x, u + c, v + c, rgb + x * 4, width - x);
}

// The two rows that share a chroma row, the offsets worked out once.
template <int CHROMA_STEP, uint32_t D>
PX_AVX2 void yuv420ToRgb32RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                                  uint8_t* rgb0, uint8_t* rgb1, int width) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i r, g, b;
        if (chromaOffsets16<CHROMA_STEP>(u, v, x, &r, &g, &b)) {
            rgb32FromOffsets<D>(y0 + x, r, g, b, rgb0 + x * 4);
            rgb32FromOffsets<D>(y1 + x, r, g, b, rgb1 + x * 4);
        } else {
            const int c = (x / 2) * CHROMA_STEP;
            yuv420ToRgbRowPairPlain<CHROMA_STEP, D>(y0 + x, y1 + x, u + c, v + c, rgb0 + x * 4, rgb1 + x * 4, 32);
        }
    }
    const int c = (x / 2) * CHROMA_STEP;
    yuv420ToRgbRowPairPlain<CHROMA_STEP, D>(y0 + x, y1 + x, u + c, v + c, rgb0 + x * 4, rgb1 + x * 4, width - x);
}

// ---- RGB to YUV ------------------------------------------------------------------------------
// Y = (19595 R + 38470 G + 7471 B) >> 16 with 16-bit multipliers: one in-lane byte shuffle puts
// the (R, B) pair of each pixel into two 16-bit lanes, another the (G, G) pair, since 38470 G is
// G times (19235, 19235); two multiply-adds give 65536 Y plus its fraction in each 32-bit lane.
// The pair keeps the component whose chroma is stored first in its low lane, so that the chroma
// comes out already interleaved: (R - Y, B - Y) of the left pixel of each pair times (46727,
// 36962), the high halves, are V and U (see chromaOf16).
template <uint32_t S, bool RED_FIRST>
struct Rgb32Shuffles {
    static constexpr int kFirst = RED_FIRST ? rgbR(S) : rgbB(S);
    static constexpr int kSecond = RED_FIRST ? rgbB(S) : rgbR(S);
};

// Bytes `first` and `second` of each of the four pixels of a lane into the low bytes of two
// 16-bit lanes; the high bytes become 0.
PX_AVX2 inline __m256i pairShuffle(int first, int second) {
    const __m128i lane = _mm_setr_epi8(first, -128, second, -128, 4 + first, -128, 4 + second, -128, 8 + first, -128,
                                       8 + second, -128, 12 + first, -128, 12 + second, -128);
    return _mm256_broadcastsi128_si256(lane);
}

// The shuffles and multipliers of one source order, built once per row.
template <uint32_t S, bool RED_FIRST>
struct LumaWeights {
    __m256i pair, green, pairWeights, greenWeights;
    PX_AVX2 LumaWeights()
        : pair(pairShuffle(Rgb32Shuffles<S, RED_FIRST>::kFirst, Rgb32Shuffles<S, RED_FIRST>::kSecond)),
          green(pairShuffle(rgbG(S), rgbG(S))),
          pairWeights(_mm256_set1_epi32(RED_FIRST ? pairOf(19595, 7471) : pairOf(7471, 19595))),
          greenWeights(_mm256_set1_epi32(pairOf(19235, 19235))) {}
};

// 65536 Y plus its fraction for eight pixels, and their (first, second) component pairs.
template <uint32_t S, bool RED_FIRST>
PX_AVX2 inline __m256i lumaSums8(const LumaWeights<S, RED_FIRST>& w, __m256i px, __m256i* pairs) {
    *pairs = _mm256_shuffle_epi8(px, w.pair);
    const __m256i g = _mm256_shuffle_epi8(px, w.green);
    return _mm256_add_epi32(_mm256_madd_epi16(*pairs, w.pairWeights), _mm256_madd_epi16(g, w.greenWeights));
}

// Thirty-two luma bytes in order from the sums of four vectors of eight pixels.
PX_AVX2 inline __m256i lumaBytes32(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
    const __m256i l01 = _mm256_packs_epi32(_mm256_srli_epi32(s0, 16), _mm256_srli_epi32(s1, 16));
    const __m256i l23 = _mm256_packs_epi32(_mm256_srli_epi32(s2, 16), _mm256_srli_epi32(s3, 16));
    return inOrder(_mm256_packus_epi16(l01, l23));
}

template <uint32_t S>
PX_AVX2 void rgb32ToLumaRow(const uint8_t* rgb, uint8_t* y, int width) {
    const LumaWeights<S, true> w;
    __m256i pairs;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t* p = rgb + 4 * x;
        const __m256i s0 = lumaSums8(w, load256(p), &pairs), s1 = lumaSums8(w, load256(p + 32), &pairs);
        const __m256i s2 = lumaSums8(w, load256(p + 64), &pairs), s3 = lumaSums8(w, load256(p + 96), &pairs);
        store256(y + x, lumaBytes32(s0, s1, s2, s3));
    }
    rgbToLumaRowPlain<S, 1>(rgb + 4 * x, y + x, width - x);
}

// Pixels 0 2 4 6 of two vectors of eight (in the in-lane order 0 2 8 10 | 4 6 12 14).
PX_AVX2 inline __m256i evenPixels(__m256i a, __m256i b) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
}

// ((d * k) >> 16) + 128 for int16 d and a multiplier k in 2^15..2^16 per lane: the high half of
// d * (k - 65536), plus d, is exactly that floor.
PX_AVX2 inline __m256i chromaOf(__m256i d, __m256i kLess65536) {
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(d, kLess65536), d), _mm256_set1_epi16(128));
}

// Chroma pairs (first, second) of eight left pixels of pairs, as 16-bit lanes, from the sums and
// component pairs of sixteen pixels.
template <bool RED_FIRST>
PX_AVX2 inline __m256i chromaPairs8(__m256i sum0, __m256i sum1, __m256i pairs0, __m256i pairs1) {
    // Y, from byte 2 of each sum, into both 16-bit halves of its lane.
    const __m256i dupLuma = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(2, -128, 2, -128, 6, -128, 6, -128, 10, -128, 10, -128, 14, -128, 14, -128));
    const __m256i luma = _mm256_shuffle_epi8(evenPixels(sum0, sum1), dupLuma);
    const __m256i d = _mm256_sub_epi16(evenPixels(pairs0, pairs1), luma);
    const int16_t kV = static_cast<int16_t>(46727 - 65536), kU = static_cast<int16_t>(36962 - 65536);
    return chromaOf(d, RED_FIRST ? _mm256_set1_epi32(pairOf(kV, kU)) : _mm256_set1_epi32(pairOf(kU, kV)));
}

// Thirty-two chroma bytes (sixteen pairs, first sample first) in order from four vectors of sums
// and component pairs; stored interleaved, or split into the two planes (first then second).
template <int CHROMA_STEP>
PX_AVX2 inline void storeChroma16(__m256i c01, __m256i c23, uint8_t* first, uint8_t* second) {
    const __m256i both = inOrder(_mm256_packus_epi16(c01, c23));
    if constexpr (CHROMA_STEP == 2) {
        store256(first, both);
    } else {
        const __m256i split = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
        const __m256i planes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(both, split), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(planes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(planes, 1));
    }
}

// The chroma (and with LUMA the luma) of thirty-two pixels from x on; with a lower row, its luma
// in the same pass. Interleaved chroma keeps the order of the destination's pairs (RED_FIRST when
// V comes first); planes take U first.
template <uint32_t S, int CHROMA_STEP, bool RED_FIRST, bool LUMA, bool LOWER>
PX_AVX2 void rgb32ToChromaBlocks(const uint8_t* rgb, uint8_t* y, const uint8_t* lower, uint8_t* lowerY, uint8_t* first,
                                 uint8_t* second, int blocks) {
    const LumaWeights<S, RED_FIRST> w;
    for (int i = 0; i < blocks; ++i) {
        const uint8_t* p = rgb + 128 * i;
        __m256i q0, q1, q2, q3;
        const __m256i s0 = lumaSums8(w, load256(p), &q0), s1 = lumaSums8(w, load256(p + 32), &q1);
        const __m256i s2 = lumaSums8(w, load256(p + 64), &q2), s3 = lumaSums8(w, load256(p + 96), &q3);
        if constexpr (LUMA) store256(y + 32 * i, lumaBytes32(s0, s1, s2, s3));
        storeChroma16<CHROMA_STEP>(chromaPairs8<RED_FIRST>(s0, s1, q0, q1), chromaPairs8<RED_FIRST>(s2, s3, q2, q3),
                                   first + 16 * CHROMA_STEP * i, second + 16 * i);
        if constexpr (LOWER) {
            const uint8_t* l = lower + 128 * i;
            const __m256i t0 = lumaSums8(w, load256(l), &q0), t1 = lumaSums8(w, load256(l + 32), &q1);
            const __m256i t2 = lumaSums8(w, load256(l + 64), &q2), t3 = lumaSums8(w, load256(l + 96), &q3);
            store256(lowerY + 32 * i, lumaBytes32(t0, t1, t2, t3));
        }
    }
}

template <uint32_t S, int CHROMA_STEP, bool LUMA, bool LOWER = false>
PX_AVX2 void rgb32ToChromaVectors(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int blocks,
                                  const uint8_t* lower = nullptr, uint8_t* lowerY = nullptr) {
    if constexpr (CHROMA_STEP == 2) {
        if (u < v) {
            rgb32ToChromaBlocks<S, 2, false, LUMA, LOWER>(rgb, y, lower, lowerY, u, v, blocks);
        } else {
            rgb32ToChromaBlocks<S, 2, true, LUMA, LOWER>(rgb, y, lower, lowerY, v, u, blocks);
        }
    } else {
        rgb32ToChromaBlocks<S, 1, false, LUMA, LOWER>(rgb, y, lower, lowerY, u, v, blocks);
    }
}

// Chroma of the left pixel of every pair.
template <uint32_t S, int CHROMA_STEP>
PX_AVX2 void rgb32ToChromaRow(const uint8_t* rgb, uint8_t* u, uint8_t* v, int width) {
    const int blocks = width / 32;
    rgb32ToChromaVectors<S, CHROMA_STEP, false>(rgb, nullptr, u, v, blocks);
    const int x = 32 * blocks, c = (x / 2) * CHROMA_STEP;
    rgbToChromaRowPlain<S, CHROMA_STEP>(rgb + 4 * x, u + c, v + c, width - x);
}

// Luma and chroma of a row in one pass: the chroma takes the luma of the left pixels from the
// row's sums.
template <uint32_t S, int CHROMA_STEP>
PX_AVX2 void rgb32ToLumaChromaRow(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
    const int blocks = width / 32;
    rgb32ToChromaVectors<S, CHROMA_STEP, true>(rgb, y, u, v, blocks);
    const int x = 32 * blocks, c = (x / 2) * CHROMA_STEP;
    rgbToLumaChromaRowPlain<S, CHROMA_STEP>(rgb + 4 * x, y + x, u + c, v + c, width - x);
}

// The two rows of a 4:2:0 row pair in one pass: luma of both, chroma from the upper one.
template <uint32_t S, int CHROMA_STEP>
PX_AVX2 void rgb32ToYuv420RowPair(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                  uint8_t* v, int width) {
    const int blocks = width / 32;
    rgb32ToChromaVectors<S, CHROMA_STEP, true, true>(rgb0, y0, u, v, blocks, rgb1, y1);
    const int x = 32 * blocks, c = (x / 2) * CHROMA_STEP;
    rgbToLumaChromaRowPlain<S, CHROMA_STEP>(rgb0 + 4 * x, y0 + x, u + c, v + c, width - x);
    rgbToLumaRowPlain<S, 1>(rgb1 + 4 * x, y1 + x, width - x);
}

// ---- RGB to RGB ------------------------------------------------------------------------------
PX_AVX2 inline __m256i loadLanes(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Pixels of 4 bytes to write before `dst` reaches a 32-byte boundary: none where the
// destination is not 4-byte aligned (it never reaches one), at most `count`.
inline int alignedHeadOf(const uint8_t* dst, int count) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(dst);
    if (address % 4 != 0) return 0;
    const int head = static_cast<int>((32 - address % 32) % 32 / 4);
    return head < count ? head : count;
}

// One byte shuffle per group of pixels: destination byte (pixel j, position p) takes the source
// byte of the same component; a destination alpha without a source alpha becomes 255.
template <uint32_t S, uint32_t D>
struct ShuffleOrder {
    static constexpr int kSrc = rgbBytes(S);
    static int sourceByte(int j, int p) {
        if (p == rgbR(D)) return kSrc * j + rgbR(S);
        if (p == rgbG(D)) return kSrc * j + rgbG(S);
        if (p == rgbB(D)) return kSrc * j + rgbB(S);
        return rgbA(S) >= 0 ? kSrc * j + rgbA(S) : -1;
    }
};

template <uint32_t S, uint32_t D>
PX_AVX2 void rgbToRgb32Row(const uint8_t* src, uint8_t* dst, int count) {
    alignas(32) int8_t order[32];
    alignas(32) int8_t opaque[32];
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 4; ++j) {
            for (int p = 0; p < 4; ++p) {
                const int from = ShuffleOrder<S, D>::sourceByte(j, p);
                order[16 * half + 4 * j + p] = static_cast<int8_t>(from < 0 ? -128 : from);
                opaque[16 * half + 4 * j + p] = static_cast<int8_t>(from < 0 ? -1 : 0);
            }
        }
    }
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
    const __m256i alpha = _mm256_load_si256(reinterpret_cast<const __m256i*>(opaque));
    int i = 0;
    if constexpr (rgbBytes(S) == 4) {
        for (; i + 8 <= count; i += 8) {
            store256(dst + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(load256(src + 4 * i), shuffle), alpha));
        }
    } else {
        // The stores go to 32-byte boundaries where the destination allows it: a store that
        // straddles two cache lines costs a second access, which left this row up to 10 % slower
        // with its destination in L2. The first pixels up to the boundary take the plain path.
        const int head = alignedHeadOf(dst, count);
        rgbToRgbRowPlain<S, D>(src, dst, head);
        i = head;
        // Four 3-byte pixels (12 bytes) per 128-bit lane, each lane a 16-byte load of its own (the
        // insert takes the load as its operand: no cross-lane permute, one in-lane shuffle a lane). The
        // last load of a step reads 4 bytes past the step's 48, so the loop stops while two more
        // pixels of row remain.
        for (; i + 16 + 2 <= count; i += 16) {
            const uint8_t* in = src + 3 * i;
            store256(dst + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(loadLanes(in, in + 12), shuffle), alpha));
            store256(dst + 4 * i + 32,
                     _mm256_or_si256(_mm256_shuffle_epi8(loadLanes(in + 24, in + 36), shuffle), alpha));
        }
    }
    rgbToRgbRowPlain<S, D>(src + rgbBytes(S) * i, dst + 4 * i, count - i);
}

// Into a 3-byte order, eight pixels a step: one in-lane shuffle puts each lane's four pixels in
// its low twelve bytes (the rest zero), a dword permute packs the two lanes' twenty-four bytes
// together, and a 32-byte store writes them with eight zero bytes that the next store (or the
// plain tail) overwrites; the loop stops while 32 bytes of row remain past each store.
template <uint32_t S, uint32_t D>
PX_AVX2 void rgbToRgb24Row(const uint8_t* src, uint8_t* dst, int count) {
    alignas(32) int8_t order[32];
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 4; ++j) {
            for (int p = 0; p < 3; ++p) {
                order[16 * half + 3 * j + p] = static_cast<int8_t>(ShuffleOrder<S, D>::sourceByte(j, p));
            }
        }
        for (int b = 12; b < 16; ++b) order[16 * half + b] = -128;
    }
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
    const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    constexpr int kSrc = rgbBytes(S);
    int i = 0;
    for (; i + 11 <= count; i += 8) {
        const uint8_t* in = src + kSrc * i;
        __m256i pixels;
        if constexpr (kSrc == 4) {
            pixels = load256(in);
        } else {
            // Four 3-byte pixels per lane, the second lane's from byte 12.
            pixels = loadLanes(in, in + 12);
        }
        store256(dst + 3 * i, _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, shuffle), pack));
    }
    rgbToRgbRowPlain<S, D>(src + kSrc * i, dst + 3 * i, count - i);
}

constexpr bool isRgb24(uint32_t f) { return rgbBytes(f) == 3; }

// The kernels below exist for the 4:2:0 layouts on one side and the 4-byte RGB orders on the
// other (and for every RGB order into a 4-byte one); the format table says which formats those
// are.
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

RgbToYuv420RowPairFn rgbToYuv420RowPair(uint32_t src, uint32_t dst) {
    if (!isYuv420(dst)) return nullptr;
    const bool interleaved = isSemiPlanar420(dst);
    return withFormatWhere<isRgb32, RgbToYuv420RowPairFn>(src, [&](auto s) -> RgbToYuv420RowPairFn {
        return interleaved ? rgb32ToYuv420RowPair<decltype(s)::value, 2> : rgb32ToYuv420RowPair<decltype(s)::value, 1>;
    });
}

RgbToRgbRowFn rgbToRgbRow(uint32_t src, uint32_t dst) {
    if (isRgb24(dst)) {
        return withFormatWhere<isRgb24, RgbToRgbRowFn>(dst, [&](auto d) {
            return withFormatWhere<isRgbFamily, RgbToRgbRowFn>(src, [](auto s) {
                return rgbToRgb24Row<decltype(s)::value, decltype(d)::value>;
            });
        });
    }
    return withFormatWhere<isRgb32, RgbToRgbRowFn>(dst, [&](auto d) {
        return withFormatWhere<isRgbFamily, RgbToRgbRowFn>(src, [](auto s) {
            return rgbToRgb32Row<decltype(s)::value, decltype(d)::value>;
        });
    });
}

template <typename Fn>
void overwrite(Fn* slot, Fn kernel) {
    if (*slot != nullptr && kernel != nullptr) *slot = kernel;
}

// For the kernels a lower level may have set where the plain table has none.
template <typename Fn>
void setIfAny(Fn* slot, Fn kernel) {
    if (kernel != nullptr) *slot = kernel;
}

}  // namespace

void addConvertRowsAvx2(uint32_t src, uint32_t dst, ConvertKernels* k) {
    overwrite(&k->yuvToRgb, yuvToRgbRow(src, dst));
    // The row-pair kernels have no plain counterpart in the table: set where the pair has rows.
    if (k->yuvToRgb != nullptr) setIfAny(&k->yuvToRgbPair, yuvToRgbRowPair(src, dst));
    overwrite(&k->rgbToLuma, rgbToLumaRow(src, dst));
    overwrite(&k->rgbToChroma, rgbToChromaRow(src, dst));
    overwrite(&k->rgbToLumaChroma, rgbToLumaChromaRow(src, dst));
    if (k->rgbToLumaChroma != nullptr) setIfAny(&k->rgbToYuv420Pair, rgbToYuv420RowPair(src, dst));
    overwrite(&k->rgbToRgb, rgbToRgbRow(src, dst));
}

}  // namespace kiv

#else  // no x86: no SIMD kernels

namespace kiv {
void addConvertRowsAvx2(uint32_t, uint32_t, ConvertKernels*) {}
}  // namespace kiv

#endif
