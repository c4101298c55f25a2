// SSE2 kernels of yuv_rows.h, sixteen samples at a time; the plain kernels finish each row.
#include "kernels/yuv_rows.h"

#include "kernels/yuv_rows_plain.h"

#if KIV_X86_KERNELS
#include <emmintrin.h>

namespace kiv {
namespace {

// Unaligned access, since neither the rows nor the offsets within them are required to be
// multiples of 16.
KIV_TARGET_SSE2 inline __m128i load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
KIV_TARGET_SSE2 inline void store(std::uint8_t* at, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}
// Collects the even bytes of a, then of b. Clearing the odd bytes keeps each word within 0..255,
// where the saturating pack changes nothing.
KIV_TARGET_SSE2 inline __m128i evenOf(__m128i a, __m128i b) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
// The logical shift brings the odd bytes down with zeros above them, so the pack again cannot
// clamp.
KIV_TARGET_SSE2 inline __m128i oddOf(__m128i a, __m128i b) {
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
// Floor of the mean; _mm_avg_epu8 rounds up, so take the carry of odd sums back off.
KIV_TARGET_SSE2 inline __m128i averageFloor(__m128i a, __m128i b) {
    // The lowest bit of a ^ b is set just when the sum is odd. For 10 and 13 the rounded mean is
    // 12 and the bit is 1, giving 11; for 10 and 12 the bit is 0 and 11 stays.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

KIV_TARGET_SSE2 void splitPairsSse2(const std::uint8_t* src, std::uint8_t* first, std::uint8_t* second, int pairs) {
    int i = 0;
    // Sixteen pairs are 32 source bytes, hence two loads. The condition admits full steps only, so
    // no load or store passes the end of the row.
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = load(src + 2 * i);
        const __m128i b = load(src + 2 * i + 16);
        store(first + i, evenOf(a, b));
        store(second + i, oddOf(a, b));
    }
    // Continues at the first pair not yet done. With pairs = 35 the loop stops at i = 32 and 3
    // pairs are left; with 32 the count is 0.
    plain::splitPairs(src + 2 * i, first + i, second + i, pairs - i);
}

KIV_TARGET_SSE2 void mergePairsSse2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* dst,
                                    int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i f = load(first + i);
        const __m128i s = load(second + i);
        // The low unpack interleaves samples 0..7 of both rows and the high one 8..15, so the two
        // stores follow each other in dst.
        store(dst + 2 * i, _mm_unpacklo_epi8(f, s));
        store(dst + 2 * i + 16, _mm_unpackhi_epi8(f, s));
    }
    plain::mergePairs(first + i, second + i, dst + 2 * i, pairs - i);
}

KIV_TARGET_SSE2 void mergePairsAveragedSse2(const std::uint8_t* first0, const std::uint8_t* first1,
                                            const std::uint8_t* second0, const std::uint8_t* second1, std::uint8_t* dst,
                                            int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        // Averages vertically before interleaving, with the floor rounding of the plain kernel, so
        // a row's tail matches its vector part.
        const __m128i f = averageFloor(load(first0 + i), load(first1 + i));
        const __m128i s = averageFloor(load(second0 + i), load(second1 + i));
        store(dst + 2 * i, _mm_unpacklo_epi8(f, s));
        store(dst + 2 * i + 16, _mm_unpackhi_epi8(f, s));
    }
    plain::mergePairsAveraged(first0 + i, first1 + i, second0 + i, second1 + i, dst + 2 * i, pairs - i);
}

// One body for both packed layouts; kLuma, 0 or 1, says whether luma is in the even or the odd
// bytes.
template <int kLuma>
KIV_TARGET_SSE2 void splitPackedSse2(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1,
                                     int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {  // 32 pixels, 64 bytes
        const std::uint8_t* p = src + 4 * i;
        const __m128i a0 = load(p), a1 = load(p + 16), a2 = load(p + 32), a3 = load(p + 48);
        __m128i chromaLow, chromaHigh;
        // Luma comes from one parity and chroma from the other. Either way chromaLow and
        // chromaHigh end up holding C0 C1 C0 C1... in pixel order, 8 pairs each.
        if (kLuma == 0) {
            store(y + 2 * i, evenOf(a0, a1));
            store(y + 2 * i + 16, evenOf(a2, a3));
            chromaLow = oddOf(a0, a1);
            chromaHigh = oddOf(a2, a3);
        } else {
            store(y + 2 * i, oddOf(a0, a1));
            store(y + 2 * i + 16, oddOf(a2, a3));
            chromaLow = evenOf(a0, a1);
            chromaHigh = evenOf(a2, a3);
        }
        // A second split of the same kind separates the interleaved chroma: even bytes are c0, odd
        // bytes c1, 16 of each per step.
        store(c0 + i, evenOf(chromaLow, chromaHigh));
        store(c1 + i, oddOf(chromaLow, chromaHigh));
    }
    // Per pair the source moves 4 bytes, luma 2 and each chroma row 1, so the offsets scale
    // differently.
    plain::splitPacked<kLuma>(src + 4 * i, y + 2 * i, c0 + i, c1 + i, pairs - i);
}

KIV_TARGET_SSE2 void mergeLumaFirstSse2(const std::uint8_t* y, const std::uint8_t* c0, const std::uint8_t* c1,
                                        std::uint8_t* dst, int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i y0 = load(y + 2 * i);
        const __m128i y1 = load(y + 2 * i + 16);
        // Chroma is paired first, C0 C1 C0 C1..., so that interleaving it with luma below gives Y0
        // C0 Y1 C1 groups.
        const __m128i chromaLow = _mm_unpacklo_epi8(load(c0 + i), load(c1 + i));
        const __m128i chromaHigh = _mm_unpackhi_epi8(load(c0 + i), load(c1 + i));
        std::uint8_t* p = dst + 4 * i;
        // Sixteen luma samples need eight chroma pairs, so y0 goes with chromaLow and y1 with
        // chromaHigh; the four stores cover 64 bytes in order.
        store(p, _mm_unpacklo_epi8(y0, chromaLow));
        store(p + 16, _mm_unpackhi_epi8(y0, chromaLow));
        store(p + 32, _mm_unpacklo_epi8(y1, chromaHigh));
        store(p + 48, _mm_unpackhi_epi8(y1, chromaHigh));
    }
    plain::mergeLumaFirst(y + 2 * i, c0 + i, c1 + i, dst + 4 * i, pairs - i);
}

KIV_TARGET_SSE2 void averageRowsSse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count) {
    int i = 0;
    // The instruction's own upward rounding is wanted here, so averageFloor is not used. Both
    // inputs are loaded before the store, so dst may be a.
    for (; i + 16 <= count; i += 16) store(dst + i, _mm_avg_epu8(load(a + i), load(b + i)));
    plain::averageRows(a + i, b + i, dst + i, count - i);
}

KIV_TARGET_SSE2 void evenBytesSse2(const std::uint8_t* src, std::uint8_t* dst, int count) {
    int i = 0;
    // Each step reads 32 source bytes for 16 results, including the odd byte after the last even
    // one, which still belongs to the packed row.
    for (; i + 16 <= count; i += 16) store(dst + i, evenOf(load(src + 2 * i), load(src + 2 * i + 16)));
    plain::evenBytes(src + 2 * i, dst + i, count - i);
}

// Sixteen pixels a step: the even bytes are the luma, the odd bytes in order the chroma pairs,
// their two bytes swapped when asked.
KIV_TARGET_SSE2 void splitLumaFirstToPairsSse2(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* pairsOut,
                                               int pairs, bool swap) {
    int i = 0;
    // Eight pairs are 32 source bytes and produce 16 luma and 16 chroma bytes. With pairs = 13
    // there is one step and the plain kernel does 5.
    for (; i + 8 <= pairs; i += 8) {
        const __m128i a = load(src + 4 * i);
        const __m128i b = load(src + 4 * i + 16);
        store(y + 2 * i, evenOf(a, b));
        __m128i odd = oddOf(a, b);
        // Each 16-bit word holds one C0 C1 pair, so shifting it both ways by 8 and joining the
        // halves swaps the pair.
        if (swap) odd = _mm_or_si128(_mm_slli_epi16(odd, 8), _mm_srli_epi16(odd, 8));
        store(pairsOut + 2 * i, odd);
    }
    plain::splitLumaFirstToPairs(src + 4 * i, y + 2 * i, pairsOut + 2 * i, pairs - i, swap);
}

}  // namespace

// Sets every entry of RowKernels, so nothing plain remains in the table at this level; the plain
// kernels then run only as row tails.
void addYuvRowsSse2(RowKernels* table) {
    table->splitPairs = splitPairsSse2;
    table->mergePairs = mergePairsSse2;
    table->mergePairsAveraged = mergePairsAveragedSse2;
    table->splitLumaFirst = splitPackedSse2<0>;
    table->splitLumaSecond = splitPackedSse2<1>;
    table->mergeLumaFirst = mergeLumaFirstSse2;
    table->averageRows = averageRowsSse2;
    table->evenBytes = evenBytesSse2;
    table->splitLumaFirstToPairs = splitLumaFirstToPairsSse2;
}

}  // namespace kiv

#else

namespace kiv {
// Keeps the symbol available where there are no x86 kernels; the table passes through unchanged.
void addYuvRowsSse2(RowKernels*) {}
}  // namespace kiv

#endif
