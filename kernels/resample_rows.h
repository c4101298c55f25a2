// Separable resampling: the filter taps of each result column (or row), and the row kernels that
// apply them. A result row is made in two steps: the source rows under its vertical taps summed,
// weighed, into one row of floats the source's width, then that row filtered across into bytes.
// Both steps add their terms in tap order, so a result does not depend on how rows are banded.
#ifndef KIV_KERNELS_RESAMPLE_ROWS_H
#define KIV_KERNELS_RESAMPLE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv {

enum class ResampleFilter { Lanczos3, Linear };

// For each result index of a `from` -> `to` resampling: the first source index, the number of
// taps and their weights, which sum to 1; `span` weights are kept per result index.
struct ResampleTaps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    int span = 0;
};

// Which source positions a resampling maps onto its `to` results: `extent` source pixels from
// `start` (within [0, from]), of the `from` there are.
struct ResampleSpan {
    int from;
    int to;
    double start;
    double extent;
};

// The taps one result index may take at most (the span of the table buildResampleTaps makes), so
// that a caller can bound the table before it is made.
int resampleSpan(ResampleFilter filter, const ResampleSpan& span);

// Fills `taps` (from and to at least 1, extent above 0). Result index i is centred on source
// position start + (i + 0.5) * extent / to - 0.5; reducing, the filter is widened by extent /
// to. Taps beyond [0, from) are left out and the rest weighed up to 1. Allocates (may throw
// std::bad_alloc).
void buildResampleTaps(ResampleFilter filter, const ResampleSpan& span, ResampleTaps& taps);

struct ResampleRowKernels {
    // sum[i] = the sum over k < count of weights[k] * (row first + k)[i], for i < n, where row r
    // starts at first + r * stride.
    void (*sumRows)(float* sum, const uint8_t* first, std::ptrdiff_t stride, const float* weights, int count,
                    std::size_t n);
    // out pixel x (of 1, 3 or 4 channels, by the table's index 0, 1, 2) for x < width: the sum over
    // k < count[x] of weights[x * span + k] * pixel first[x] + k of `in`, rounded and held to 0-255.
    void (*filterRow[3])(uint8_t* out, const float* in, const ResampleTaps& taps, int width);
    // The same two steps for pixels of four bytes with alpha at byte `alphaAt`, the colours
    // weighed by their alpha: sumRowsAlpha sums alpha, and each colour times its alpha, over
    // `pixels` pixels; filterRowAlpha filters those sums across and divides each colour by the
    // alpha filtered with it (colour 0 where that alpha is 0 or below).
    void (*sumRowsAlpha)(float* sum, const uint8_t* first, std::ptrdiff_t stride, const float* weights, int count,
                         std::size_t pixels, int alphaAt);
    void (*filterRowAlpha)(uint8_t* out, const float* in, const ResampleTaps& taps, int width, int alphaAt);
};

// The plain kernels: what every other level must equal byte for byte.
const ResampleRowKernels& plainResampleRowKernels();
// The kernels in use.
const ResampleRowKernels& resampleRowKernels();

}  // namespace kiv

#endif
