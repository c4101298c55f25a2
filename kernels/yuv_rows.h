// Row kernels that move samples between YUV layouts: interleaved chroma pairs and separate
// planes, packed 4:2:2 groups and their luma and chroma. The libjpeg backends use them between
// the caller's layouts and libjpeg's separate Y, Cb and Cr rows, the toolkit between its YUV
// formats. One table, filled with the plain kernels and then with the best level's.
#ifndef KIV_KERNELS_YUV_ROWS_H
#define KIV_KERNELS_YUV_ROWS_H

#include <cstdint>

#include "kernels/kernel_level.h"

namespace kiv {

struct RowKernels {
    // Interleaved pairs a0 b0 a1 b1 ... -> first = a..., second = b...
    void (*splitPairs)(const std::uint8_t* src, std::uint8_t* first, std::uint8_t* second, int pairs);
    // first, second -> interleaved pairs first0 second0 first1 second1 ...
    void (*mergePairs)(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* dst, int pairs);
    // As mergePairs, each sample the floor of the mean of the two rows above each other.
    void (*mergePairsAveraged)(const std::uint8_t* first0, const std::uint8_t* first1, const std::uint8_t* second0,
                               const std::uint8_t* second1, std::uint8_t* dst, int pairs);
    // Packed 4:2:2 with luma in the even bytes (Y0 C0 Y1 C1) -> luma row and two chroma rows.
    void (*splitLumaFirst)(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1, int pairs);
    // Packed 4:2:2 with luma in the odd bytes (C0 Y0 C1 Y1).
    void (*splitLumaSecond)(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1, int pairs);
    // Luma row and two chroma rows -> Y0 C0 Y1 C1 per pixel pair.
    void (*mergeLumaFirst)(const std::uint8_t* y, const std::uint8_t* c0, const std::uint8_t* c1, std::uint8_t* dst,
                           int pairs);
    // dst[i] = (a[i] + b[i] + 1) >> 1; dst may be a.
    void (*averageRows)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count);
    // dst[i] = src[2 i]: the luma of a packed 4:2:2 row with luma in the even bytes.
    void (*evenBytes)(const std::uint8_t* src, std::uint8_t* dst, int count);
    // Packed 4:2:2 (Y0 C0 Y1 C1) -> its luma row and its chroma as interleaved pairs C0 C1, or
    // C1 C0 when `swap`.
    void (*splitLumaFirstToPairs)(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* pairsOut, int pairs,
                                  bool swap);
};

// The plain C kernels, the reference for the others.
const RowKernels& portableRowKernels();
// The kernels of the level the tables hold (the best this processor runs).
const RowKernels& rowKernels();
// The kernels at a level, the plain ones where the level has none of its own.
RowKernels rowKernelsAt(KernelLevel level);

// Adds a level's kernels to a table (each file of one level).
void addYuvRowsSse2(RowKernels* table);
void addYuvRowsAvx2(RowKernels* table);

// Repeats row[count - 1] up to row[paddedCount - 1].
inline void repeatLastSample(std::uint8_t* row, int count, int paddedCount) {
    const std::uint8_t last = row[count - 1];
    for (int i = count; i < paddedCount; ++i) row[i] = last;
}

}  // namespace kiv

#endif
