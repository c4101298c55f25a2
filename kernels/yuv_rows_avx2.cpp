// AVX2 kernels of yuv_rows.h for the moves that the toolkit's conversions run over whole
// planes: 32 samples at a time, the plain kernels finishing each row.
#include "kernels/yuv_rows.h"

#include "kernels/yuv_rows_plain.h"

#if KIV_X86_KERNELS
#include <immintrin.h>

namespace kiv {
namespace {

// Unaligned load, so rows may start at any address and tails may begin anywhere.
KIV_TARGET_AVX2 inline __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
KIV_TARGET_AVX2 inline void store(std::uint8_t* at, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}
// The in-lane pack leaves the 64-bit quarters in the order 0 2 1 3.
KIV_TARGET_AVX2 inline __m256i inOrder(__m256i v) { return _mm256_permute4x64_epi64(v, 0xD8); }
// Bytes 0, 2, 4... of a then b. The pack saturates signed words to 0..255, so the odd bytes are
// masked off first; a word 0x8010 would otherwise count as negative and become 0.
KIV_TARGET_AVX2 inline __m256i evenOf(__m256i a, __m256i b) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    return inOrder(_mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low)));
}
// The shift moves each odd byte down and clears the upper half, leaving words of at most 255 that
// the pack keeps unchanged.
KIV_TARGET_AVX2 inline __m256i oddOf(__m256i a, __m256i b) {
    return inOrder(_mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)));
}

KIV_TARGET_AVX2 void splitPairsAvx2(const std::uint8_t* src, std::uint8_t* first, std::uint8_t* second, int pairs) {
    int i = 0;
    // i counts pairs, so the source advances two bytes for each. With pairs = 70 the loop runs at
    // 0 and 32, and the plain kernel takes the last 6 from i = 64.
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a = load(src + 2 * i);
        const __m256i b = load(src + 2 * i + 32);
        store(first + i, evenOf(a, b));
        store(second + i, oddOf(a, b));
    }
    plain::splitPairs(src + 2 * i, first + i, second + i, pairs - i);
}

KIV_TARGET_AVX2 void mergePairsAvx2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* dst,
                                    int pairs) {
    int i = 0;
    for (; i + 32 <= pairs; i += 32) {
        // The unpacks work within 128-bit lanes. Reordering the quarters to 0 2 1 3 beforehand
        // puts quarters 0 and 1 in the lanes' low halves, so unpacklo gives output bytes 0..31 and
        // unpackhi 32..63 in row order.
        const __m256i f = inOrder(load(first + i));
        const __m256i s = inOrder(load(second + i));
        store(dst + 2 * i, _mm256_unpacklo_epi8(f, s));
        store(dst + 2 * i + 32, _mm256_unpackhi_epi8(f, s));
    }
    plain::mergePairs(first + i, second + i, dst + 2 * i, pairs - i);
}

KIV_TARGET_AVX2 void averageRowsAvx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count) {
    int i = 0;
    // _mm256_avg_epu8 rounds up as the plain kernel does. Both loads come before the store, which
    // is what lets dst be a.
    for (; i + 32 <= count; i += 32) store(dst + i, _mm256_avg_epu8(load(a + i), load(b + i)));
    plain::averageRows(a + i, b + i, dst + i, count - i);
}

KIV_TARGET_AVX2 void evenBytesAvx2(const std::uint8_t* src, std::uint8_t* dst, int count) {
    int i = 0;
    for (; i + 32 <= count; i += 32) store(dst + i, evenOf(load(src + 2 * i), load(src + 2 * i + 32)));
    plain::evenBytes(src + 2 * i, dst + i, count - i);
}

KIV_TARGET_AVX2 void splitLumaFirstToPairsAvx2(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* pairsOut,
                                               int pairs, bool swap) {
    int i = 0;
    // A pair here is two pixels in four bytes, so 16 pairs fill both 32-byte loads and give 32
    // luma and 32 chroma bytes.
    for (; i + 16 <= pairs; i += 16) {
        const __m256i a = load(src + 4 * i);
        const __m256i b = load(src + 4 * i + 32);
        store(y + 2 * i, evenOf(a, b));
        __m256i odd = oddOf(a, b);
        // Exchanges the two bytes of every 16-bit word, turning C0 C1 into C1 C0.
        if (swap) odd = _mm256_or_si256(_mm256_slli_epi16(odd, 8), _mm256_srli_epi16(odd, 8));
        store(pairsOut + 2 * i, odd);
    }
    plain::splitLumaFirstToPairs(src + 4 * i, y + 2 * i, pairsOut + 2 * i, pairs - i, swap);
}

}  // namespace

// Entries not set here keep what the table already holds, so this must run after the lower level's
// kernels are added.
void addYuvRowsAvx2(RowKernels* table) {
    table->splitPairs = splitPairsAvx2;
    table->mergePairs = mergePairsAvx2;
    table->averageRows = averageRowsAvx2;
    table->evenBytes = evenBytesAvx2;
    table->splitLumaFirstToPairs = splitLumaFirstToPairsAvx2;
}

}  // namespace kiv

#else

namespace kiv {
// Without x86 kernels the function still exists for fill to call and leaves the table as it was.
void addYuvRowsAvx2(RowKernels*) {}
}  // namespace kiv

#endif
