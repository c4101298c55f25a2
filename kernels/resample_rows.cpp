// Filter taps and the plain resampling row kernels.
#include "kernels/resample_rows.h"

#include <algorithm>
#include <cmath>

namespace kiv {
namespace {

// Computes, for each result index, which source samples count and by how much, then applies those
// weights to rows of bytes. A ResampleTaps table has to be built first; a sum kernel then
// collapses the source rows into one float row, and a filter kernel turns that row into bytes.
// Values stay unrounded and unclamped between the two steps, so rounding happens once. The alpha
// kernels work only as a pair, because their sums hold colour times alpha. The kernels share no
// state.
constexpr double kPi = 3.14159265358979323846;

// How far each filter reaches, in source pixels at unit width.
double lobesOf(ResampleFilter filter) { return filter == ResampleFilter::Lanczos3 ? 3.0 : 1.0; }

// The product sinc(x) * sinc(x / 3) folded into one fraction; x = 0 is answered apart because the
// fraction would be 0 / 0 there.
double lanczos3(double x) {
    if (x == 0) return 1;
    if (x <= -3 || x >= 3) return 0;
    const double px = kPi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

double weightOf(ResampleFilter filter, double x) {
    if (filter == ResampleFilter::Lanczos3) return lanczos3(x);
    const double a = std::fabs(x);
    return a < 1 ? 1 - a : 0;
}

// Never below 1, so enlarging keeps the filter at unit width; 300 pixels onto 100 give 3.
double widening(const ResampleSpan& s) { return std::max(1.0, s.extent / s.to); }

// Needs `count` of at least 1: the first row is assigned, not added, which spares clearing `sum`.
void sumRowsPlain(float* sum, const uint8_t* first, std::ptrdiff_t stride, const float* weights, int count,
                  std::size_t n) {
    // In strips, so that the sums stay in the first-level cache while every row adds to them.
    constexpr std::size_t kStrip = 2048;
    for (std::size_t at = 0; at < n; at += kStrip) {
        const std::size_t end = std::min(n, at + kStrip);
        const float w0 = weights[0];
        for (std::size_t i = at; i < end; ++i) sum[i] = w0 * first[i];
        for (int k = 1; k < count; ++k) {
            const uint8_t* row = first + k * stride;
            const float w = weights[k];
            for (std::size_t i = at; i < end; ++i) sum[i] += w * row[i];
        }
    }
}

inline uint8_t toByte(float v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v + 0.5f); }

template <int Channels>
void filterRowPlain(uint8_t* out, const float* in, const ResampleTaps& taps, int width) {
    for (int x = 0; x < width; ++x) {
        // Weights sit `span` apart per result pixel, even where count[x] is smaller.
        const float* w = taps.weights.data() + static_cast<std::size_t>(x) * taps.span;
        const float* px = in + static_cast<std::size_t>(taps.first[x]) * Channels;
        float acc[Channels] = {};
        for (int k = 0; k < taps.count[x]; ++k)
            for (int c = 0; c < Channels; ++c) acc[c] += w[k] * px[k * Channels + c];
        for (int c = 0; c < Channels; ++c) out[x * Channels + c] = toByte(acc[c]);
    }
}

void sumRowsAlphaPlain(float* sum, const uint8_t* first, std::ptrdiff_t stride, const float* weights, int count,
                       std::size_t pixels, int alphaAt) {
    for (std::size_t i = 0; i < pixels * 4; ++i) sum[i] = 0;
    for (int k = 0; k < count; ++k) {
        const uint8_t* row = first + k * stride;
        const float w = weights[k];
        for (std::size_t i = 0; i < pixels; ++i) {
            const uint8_t* px = row + i * 4;
            // Weighing by alpha keeps transparent pixels from tinting their neighbours: colour 200
            // at alpha 255 and colour 0 at alpha 0, half each, sum to 25500 and 127.5, which
            // divide back to 200.
            const float weighed = w * px[alphaAt];
            float* s = sum + i * 4;
            for (int c = 0; c < 4; ++c) s[c] += c == alphaAt ? weighed : weighed * px[c];
        }
    }
}

void filterRowAlphaPlain(uint8_t* out, const float* in, const ResampleTaps& taps, int width, int alphaAt) {
    for (int x = 0; x < width; ++x) {
        const float* w = taps.weights.data() + static_cast<std::size_t>(x) * taps.span;
        const float* px = in + static_cast<std::size_t>(taps.first[x]) * 4;
        float acc[4] = {};
        for (int k = 0; k < taps.count[x]; ++k)
            for (int c = 0; c < 4; ++c) acc[c] += w[k] * px[k * 4 + c];
        // Negative weights can bring this to 0 or below, hence the test before dividing.
        const float alpha = acc[alphaAt];
        for (int c = 0; c < 4; ++c)
            out[x * 4 + c] = c == alphaAt ? toByte(alpha) : alpha > 0 ? toByte(acc[c] / alpha) : 0;
    }
}

const ResampleRowKernels kPlain = {sumRowsPlain,
                                   {filterRowPlain<1>, filterRowPlain<3>, filterRowPlain<4>},
                                   sumRowsAlphaPlain,
                                   filterRowAlphaPlain};

}  // namespace

int resampleSpan(ResampleFilter filter, const ResampleSpan& s) {
    const double support = lobesOf(filter) * widening(s);
    // A closed interval of length 2 * support holds at most this many integers: Lanczos3 from 300
    // to 100 has support 9 and span 19. Compared as a double, so a huge span is never cast to int.
    const double span = std::ceil(2 * support) + 1;
    return span < s.from ? static_cast<int>(span) : s.from;
}

void buildResampleTaps(ResampleFilter filter, const ResampleSpan& s, ResampleTaps& taps) {
    const int from = s.from, to = s.to;
    const double ratio = s.extent / to, widen = widening(s);
    const double support = lobesOf(filter) * widen;
    taps.span = resampleSpan(filter, s);
    taps.first.assign(static_cast<std::size_t>(to), 0);
    taps.count.assign(static_cast<std::size_t>(to), 0);
    taps.weights.assign(static_cast<std::size_t>(to) * static_cast<std::size_t>(taps.span), 0.0f);
    std::vector<double> w(static_cast<std::size_t>(taps.span));
    for (int o = 0; o < to; ++o) {
        // The half terms align pixel centres: 4 onto 2 puts result 0 at 0.5, midway between
        // sources 0 and 1.
        const double centre = s.start + (o + 0.5) * ratio - 0.5;
        // Clamped as doubles: a wide reduction's reach may pass what an int holds.
        const int left = static_cast<int>(std::max(0.0, std::ceil(centre - support)));
        const int right = static_cast<int>(std::min(from - 1.0, std::floor(centre + support)));
        int n = 0;
        double total = 0;
        // The bound on n keeps writes inside `w`. With Linear, 4 onto 2, result 0 takes sources 0
        // to 2 at 0.75, 0.75 and 0.25.
        for (int i = left; i <= right && n < taps.span; ++i, ++n)
            total += w[n] = weightOf(filter, (i - centre) / widen);
        float* out = taps.weights.data() + static_cast<std::size_t>(o) * taps.span;
        if (n == 0 || total <= 1e-9) {
            // Not reached by these filters (the nearest tap always weighs most); kept so that a
            // result is never a division by nothing.
            const int nearest = static_cast<int>(std::min(from - 1.0, std::max(0.0, std::round(centre))));
            taps.first[o] = nearest;
            taps.count[o] = 1;
            out[0] = 1.0f;
            continue;
        }
        taps.first[o] = left;
        taps.count[o] = n;
        // Dividing by the total keeps flat areas unchanged where edge taps were dropped: 0.75 /
        // 1.75 is about 0.43.
        for (int k = 0; k < n; ++k) out[k] = static_cast<float>(w[k] / total);
    }
}

const ResampleRowKernels& plainResampleRowKernels() { return kPlain; }

const ResampleRowKernels& resampleRowKernels() { return kPlain; }

}  // namespace kiv
