// Row kernels that move samples between the caller's YUV layouts and the separate Y, Cb and Cr
// rows that libjpeg's raw-data interface reads and writes. Each kernel has a plain C version
// and, where the machine has it, an SSE2 version; rowKernels() picks the best one.
#ifndef KIV_CODEC_BACKENDS_YUV_ROWS_H
#define KIV_CODEC_BACKENDS_YUV_ROWS_H

#include <cstdint>

namespace kiv {

struct RowKernels {
    // Interleaved pairs a0 b0 a1 b1 ... -> first = a..., second = b...
    void (*splitPairs)(const std::uint8_t* src, std::uint8_t* first, std::uint8_t* second, int pairs);
    // first, second -> interleaved pairs first0 second0 first1 second1 ...
    void (*mergePairs)(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* dst, int pairs);
    // As mergePairs, each sample the floor of the mean of the two rows above each other.
    void (*mergePairsAveraged)(const std::uint8_t* first0, const std::uint8_t* first1,
                               const std::uint8_t* second0, const std::uint8_t* second1, std::uint8_t* dst,
                               int pairs);
    // Packed 4:2:2 with luma in the even bytes (Y0 C0 Y1 C1) -> luma row and two chroma rows.
    void (*splitLumaFirst)(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1,
                           int pairs);
    // Packed 4:2:2 with luma in the odd bytes (C0 Y0 C1 Y1).
    void (*splitLumaSecond)(const std::uint8_t* src, std::uint8_t* y, std::uint8_t* c0, std::uint8_t* c1,
                            int pairs);
    // Luma row and two chroma rows -> Y0 C0 Y1 C1 per pixel pair.
    void (*mergeLumaFirst)(const std::uint8_t* y, const std::uint8_t* c0, const std::uint8_t* c1,
                           std::uint8_t* dst, int pairs);
    // dst[i] = (a[i] + b[i] + 1) >> 1; dst may be a.
    void (*averageRows)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count);
};

// The plain C kernels, the reference for the others.
const RowKernels& portableRowKernels();
// The fastest kernels this build has for the machine.
const RowKernels& rowKernels();

// Repeats row[count - 1] up to row[paddedCount - 1].
inline void repeatLastSample(std::uint8_t* row, int count, int paddedCount) {
    const std::uint8_t last = row[count - 1];
    for (int i = count; i < paddedCount; ++i) row[i] = last;
}

}  // namespace kiv

#endif
