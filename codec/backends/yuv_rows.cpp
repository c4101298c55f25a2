// Plain C and SSE2 row kernels and their dispatch table.
#include "codec/backends/yuv_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {

namespace {

// `pairs` counts pairs, not bytes, so 2 * pairs bytes are read, and zero or a negative count does
// nothing. The SSE2 version hands its leftover pairs to this loop, so both must give the same
// bytes.
void splitPairsC(const std::uint8_t* src, std::uint8_t* first, std::uint8_t* second, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        first[i] = src[2 * i];
        second[i] = src[2 * i + 1];
    }
}

void mergePairsC(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* dst, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        dst[2 * i] = first[i];
        dst[2 * i + 1] = second[i];
    }
}

// The sums are formed in int, so 255 + 255 does not wrap, and the shift drops the half: 10 and 13
// give 11, where averageRowsC gives 12.
void mergePairsAveragedC(const std::uint8_t* first0, const std::uint8_t* first1, const std::uint8_t* second0,
                         const std::uint8_t* second1, std::uint8_t* dst, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        dst[2 * i] = static_cast<std::uint8_t>((first0[i] + first1[i]) >> 1);
        dst[2 * i + 1] = static_cast<std::uint8_t>((second0[i] + second1[i]) >> 1);
    }
}

// kLuma is the offset of luma within each two-byte step, 0 or 1, and chroma takes the other one.
// With kLuma = 1, bytes 1 and 3 of a group go to y, byte 0 to c0 and byte 2 to c1.
template <int kLuma>
void splitPackedC(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1, int pairs) {
    constexpr int kChroma = 1 - kLuma;
    for (int i = 0; i < pairs; ++i) {
        const std::uint8_t* p = src + 4 * i;
        y[2 * i] = p[kLuma];
        y[2 * i + 1] = p[2 + kLuma];
        c0[i] = p[kChroma];
        c1[i] = p[2 + kChroma];
    }
}

void mergeLumaFirstC(const std::uint8_t* y, const std::uint8_t* c0, const std::uint8_t* c1, std::uint8_t* dst,
                     int pairs) {
    for (int i = 0; i < pairs; ++i) {
        std::uint8_t* p = dst + 4 * i;
        p[0] = y[2 * i];
        p[1] = c0[i];
        p[2] = y[2 * i + 1];
        p[3] = c1[i];
    }
}

void averageRowsC(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
}

#if defined(__SSE2__)

// Unaligned access, since row pointers may start at any address.
inline __m128i load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
inline void store(std::uint8_t* at, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value); }
// The mask keeps each 16-bit lane within 0..255. Without it the saturating pack would clamp the
// lane instead of dropping its high byte. The 8 results from `a` come before the 8 from `b`.
inline __m128i evenBytes(__m128i a, __m128i b) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
// The shift must be the logical one: an arithmetic shift would turn bytes from 0x80 up into
// negative lanes, which the pack clamps to 0.
inline __m128i oddBytes(__m128i a, __m128i b) {
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
// Floor of the mean; _mm_avg_epu8 rounds up, so take the carry of odd sums back off.
inline __m128i averageFloor(__m128i a, __m128i b) {
    // The lowest bit of a ^ b is set exactly when the sum is odd. For 10 and 13 the average is 12,
    // the xor is 7, and taking off 1 leaves 11.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

void splitPairsSse2(const std::uint8_t* src, std::uint8_t* first, std::uint8_t* second, int pairs) {
    int i = 0;
    // A full block must fit before it is touched, so nothing past the row is read or written. With
    // 35 pairs, two blocks cover 32 and the C loop does the last 3.
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = load(src + 2 * i);
        const __m128i b = load(src + 2 * i + 16);
        store(first + i, evenBytes(a, b));
        store(second + i, oddBytes(a, b));
    }
    splitPairsC(src + 2 * i, first + i, second + i, pairs - i);
}

void mergePairsSse2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* dst, int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i f = load(first + i);
        const __m128i s = load(second + i);
        // The low unpack interleaves samples 0 to 7 of both rows, the high one samples 8 to 15.
        store(dst + 2 * i, _mm_unpacklo_epi8(f, s));
        store(dst + 2 * i + 16, _mm_unpackhi_epi8(f, s));
    }
    mergePairsC(first + i, second + i, dst + 2 * i, pairs - i);
}

void mergePairsAveragedSse2(const std::uint8_t* first0, const std::uint8_t* first1, const std::uint8_t* second0,
                            const std::uint8_t* second1, std::uint8_t* dst, int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        // Rounding down here matches the C tail; a plain _mm_avg_epu8 would make the rounding
        // change partway along a row.
        const __m128i f = averageFloor(load(first0 + i), load(first1 + i));
        const __m128i s = averageFloor(load(second0 + i), load(second1 + i));
        store(dst + 2 * i, _mm_unpacklo_epi8(f, s));
        store(dst + 2 * i + 16, _mm_unpackhi_epi8(f, s));
    }
    mergePairsAveragedC(first0 + i, first1 + i, second0 + i, second1 + i, dst + 2 * i, pairs - i);
}

template <int kLuma>
void splitPackedSse2(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1, int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {  // 32 pixels, 64 bytes
        const std::uint8_t* p = src + 4 * i;
        const __m128i a0 = load(p), a1 = load(p + 16), a2 = load(p + 32), a3 = load(p + 48);
        __m128i chromaLow, chromaHigh;
        if (kLuma == 0) {
            store(y + 2 * i, evenBytes(a0, a1));
            store(y + 2 * i + 16, evenBytes(a2, a3));
            // Taking the luma out leaves chroma alternating c0, c1: pairs 0 to 7 in chromaLow, 8
            // to 15 in chromaHigh. A second even/odd split below separates the two.
            chromaLow = oddBytes(a0, a1);
            chromaHigh = oddBytes(a2, a3);
        } else {
            store(y + 2 * i, oddBytes(a0, a1));
            store(y + 2 * i + 16, oddBytes(a2, a3));
            chromaLow = evenBytes(a0, a1);
            chromaHigh = evenBytes(a2, a3);
        }
        store(c0 + i, evenBytes(chromaLow, chromaHigh));
        store(c1 + i, oddBytes(chromaLow, chromaHigh));
    }
    splitPackedC<kLuma>(src + 4 * i, y + 2 * i, c0 + i, c1 + i, pairs - i);
}

void mergeLumaFirstSse2(const std::uint8_t* y, const std::uint8_t* c0, const std::uint8_t* c1, std::uint8_t* dst,
                        int pairs) {
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i y0 = load(y + 2 * i);
        const __m128i y1 = load(y + 2 * i + 16);
        const __m128i first = load(c0 + i);
        const __m128i second = load(c1 + i);
        // Chroma is interleaved first, so that one more unpack against luma gives Y0 C0 Y1 C1.
        // Each 16-byte store then holds 4 pairs.
        const __m128i chromaLow = _mm_unpacklo_epi8(first, second);
        const __m128i chromaHigh = _mm_unpackhi_epi8(first, second);
        std::uint8_t* p = dst + 4 * i;
        store(p, _mm_unpacklo_epi8(y0, chromaLow));
        store(p + 16, _mm_unpackhi_epi8(y0, chromaLow));
        store(p + 32, _mm_unpacklo_epi8(y1, chromaHigh));
        store(p + 48, _mm_unpackhi_epi8(y1, chromaHigh));
    }
    mergeLumaFirstC(y + 2 * i, c0 + i, c1 + i, dst + 4 * i, pairs - i);
}

void averageRowsSse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count) {
    int i = 0;
    // Both inputs are loaded before the store, which keeps dst == a valid. _mm_avg_epu8 rounds
    // halves up just as the C tail does.
    for (; i + 16 <= count; i += 16) store(dst + i, _mm_avg_epu8(load(a + i), load(b + i)));
    averageRowsC(a + i, b + i, dst + i, count - i);
}

// Entries are matched to the RowKernels fields by position. Some fields share a signature, such as
// the two packed splits, so swapping them would still compile.
const RowKernels kSse2Kernels = {
    splitPairsSse2,         mergePairsSse2,          mergePairsAveragedSse2, splitPackedSse2<0>,
    splitPackedSse2<1>,     mergeLumaFirstSse2,      averageRowsSse2,
};

#endif

const RowKernels kPortableKernels = {
    splitPairsC,    mergePairsC,     mergePairsAveragedC, splitPackedC<0>,
    splitPackedC<1>, mergeLumaFirstC, averageRowsC,
};

}  // namespace

const RowKernels& portableRowKernels() { return kPortableKernels; }

// The choice is made at compile time, with no processor check at run time.
const RowKernels& rowKernels() {
#if defined(__SSE2__)
    return kSse2Kernels;
#else
    return kPortableKernels;
#endif
}

}  // namespace kiv
