// The plain C kernels of yuv_rows.h: the reference of every level, and the tail of each SIMD
// kernel's row.
#ifndef KIV_KERNELS_YUV_ROWS_PLAIN_H
#define KIV_KERNELS_YUV_ROWS_PLAIN_H

#include <cstdint>

namespace kiv {
namespace plain {

// Reads 2 * pairs bytes. A count of 0 does nothing, which the SIMD kernels rely on when their loop
// has consumed the whole row.
inline void splitPairs(const std::uint8_t* src, std::uint8_t* first, std::uint8_t* second, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        first[i] = src[2 * i];
        second[i] = src[2 * i + 1];
    }
}

inline void mergePairs(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* dst, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        dst[2 * i] = first[i];
        dst[2 * i + 1] = second[i];
    }
}

inline void mergePairsAveraged(const std::uint8_t* first0, const std::uint8_t* first1, const std::uint8_t* second0,
                               const std::uint8_t* second1, std::uint8_t* dst, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        // The sum is formed in int, so it cannot wrap: 255 and 254 give 509 >> 1 = 254. Unlike
        // averageRows there is no + 1, so 10 and 13 give 11.
        dst[2 * i] = static_cast<std::uint8_t>((first0[i] + first1[i]) >> 1);
        dst[2 * i + 1] = static_cast<std::uint8_t>((second0[i] + second1[i]) >> 1);
    }
}

// kLuma is the offset of the first luma byte, 0 or 1, and chroma takes the other one. Each group
// of four bytes yields two luma samples and one of each chroma, so y needs room for 2 * pairs
// bytes.
template <int kLuma>
inline void splitPacked(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1, int pairs) {
    constexpr int kChroma = 1 - kLuma;
    for (int i = 0; i < pairs; ++i) {
        const std::uint8_t* p = src + 4 * i;
        y[2 * i] = p[kLuma];
        y[2 * i + 1] = p[2 + kLuma];
        c0[i] = p[kChroma];
        c1[i] = p[2 + kChroma];
    }
}

// The inverse of splitPacked<0>: two luma samples share one c0 and one c1 sample.
inline void mergeLumaFirst(const std::uint8_t* y, const std::uint8_t* c0, const std::uint8_t* c1, std::uint8_t* dst,
                           int pairs) {
    for (int i = 0; i < pairs; ++i) {
        std::uint8_t* p = dst + 4 * i;
        p[0] = y[2 * i];
        p[1] = c0[i];
        p[2] = y[2 * i + 1];
        p[3] = c1[i];
    }
}

inline void averageRows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count) {
    // Halves round up: 10 and 13 give 24 >> 1 = 12. Every SIMD level has to match this rounding.
    for (int i = 0; i < count; ++i) dst[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
}

inline void evenBytes(const std::uint8_t* src, std::uint8_t* dst, int count) {
    // The last byte read is src[2 * count - 2]; the odd byte after it is not touched.
    for (int i = 0; i < count; ++i) dst[i] = src[2 * i];
}

inline void splitLumaFirstToPairs(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* pairsOut, int pairs,
                                  bool swap) {
    // Chroma sits at offsets 1 and 3 of each group. Swapping only changes which is written first:
    // bytes 10 20 30 40 give pairs 20 40, or 40 20 with swap.
    const int first = swap ? 3 : 1;
    const int second = swap ? 1 : 3;
    for (int i = 0; i < pairs; ++i) {
        const std::uint8_t* p = src + 4 * i;
        y[2 * i] = p[0];
        y[2 * i + 1] = p[2];
        pairsOut[2 * i] = p[first];
        pairsOut[2 * i + 1] = p[second];
    }
}

}  // namespace plain
}  // namespace kiv

#endif
