#include "fit_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>


namespace kivjpeg {

void fitInside(int w, int h, int boxW, int boxH, int& outW, int& outH) {
    // A side of 0 leaves that side free: the other alone sets the scale.
    const double byWidth = boxW ? static_cast<double>(boxW) / w : 1e9,
                 byHeight = boxH ? static_cast<double>(boxH) / h : 1e9;
    const double scale = std::min(byWidth, byHeight);
    const long long widest = boxW ? boxW : 65535, tallest = boxH ? boxH : 65535;
    outW = static_cast<int>(std::max(1LL, std::min(widest, std::llround(w * scale))));
    outH = static_cast<int>(std::max(1LL, std::min(tallest, std::llround(h * scale))));
}

int shrinkOnLoad(int w, int h, int targetW, int targetH) {
    // Twice the target is kept, as vipsthumbnail keeps it: libjpeg's scaled inverse DCT aliases
    // fine texture that a filter over the last factor of 2 averages away.
    for (int d : {8, 4, 2})
        if ((w + d - 1) / d > 2LL * targetW && (h + d - 1) / d > 2LL * targetH) return d;
    return 1;
}

namespace {

constexpr double kLobes = 3;  // Lanczos3

double lanczos(double x) {
    if (x == 0) return 1;
    if (x <= -kLobes || x >= kLobes) return 0;
    const double px = M_PI * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each result column (or row) of a `from` -> `to` resampling: the first source index and its
// weights, which sum to 1. Reducing, the kernel is widened by the reduction so that every source
// pixel counts.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `span` per result index
    int span = 0;
};

Taps tapsFor(int from, int to) {
    Taps t;
    const double ratio = static_cast<double>(from) / to, widen = std::max(1.0, ratio);
    const double support = kLobes * widen;
    t.span = static_cast<int>(std::ceil(2 * support)) + 1;
    t.first.resize(to);
    t.count.resize(to);
    t.weights.assign(static_cast<size_t>(to) * t.span, 0.0f);
    std::vector<double> w(t.span);
    for (int o = 0; o < to; ++o) {
        const double centre = (o + 0.5) * ratio - 0.5;
        // Taps past the borders are left out and the rest weighed up to 1.
        const int left = std::max(0, static_cast<int>(std::ceil(centre - support)));
        const int right = std::min(from - 1, static_cast<int>(std::floor(centre + support)));
        int n = 0;
        double sum = 0;
        for (int i = left; i <= right && n < t.span; ++i, ++n) sum += w[n] = lanczos((i - centre) / widen);
        t.first[o] = left;
        t.count[o] = n;
        for (int k = 0; k < n; ++k) t.weights[static_cast<size_t>(o) * t.span + k] = static_cast<float>(w[k] / sum);
    }
    return t;
}

uint8_t toByte(float v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v + 0.5f); }

// Separable Lanczos3 of packed 8-bit pixels of `channels` bytes: rows first, then columns.
void lanczosScale(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int channels) {
    const Taps across = tapsFor(sw, dw), down = tapsFor(sh, dh);
    const size_t rowValues = static_cast<size_t>(dw) * channels;
    std::vector<float> rows(static_cast<size_t>(sh) * rowValues);
    for (int y = 0; y < sh; ++y) {
        const uint8_t* in = src + static_cast<size_t>(y) * sw * channels;
        float* out = rows.data() + static_cast<size_t>(y) * rowValues;
        for (int x = 0; x < dw; ++x) {
            const float* w = across.weights.data() + static_cast<size_t>(x) * across.span;
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < across.count[x]; ++k) {
                const int sx = across.first[x] + k;
                for (int c = 0; c < channels; ++c) acc[c] += w[k] * in[static_cast<size_t>(sx) * channels + c];
            }
            for (int c = 0; c < channels; ++c) out[static_cast<size_t>(x) * channels + c] = acc[c];
        }
    }
    std::vector<float> acc(rowValues);
    for (int y = 0; y < dh; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = down.weights.data() + static_cast<size_t>(y) * down.span;
        for (int k = 0; k < down.count[y]; ++k) {
            const int sy = down.first[y] + k;
            const float* in = rows.data() + static_cast<size_t>(sy) * rowValues;
            for (size_t i = 0; i < rowValues; ++i) acc[i] += w[k] * in[i];
        }
        uint8_t* out = dst + static_cast<size_t>(y) * rowValues;
        for (size_t i = 0; i < rowValues; ++i) out[i] = toByte(acc[i]);
    }
}

// The mean of each kx by ky block (the last ones partial), packed 8-bit pixels of `channels`
// bytes: the result is (sw + kx - 1) / kx by (sh + ky - 1) / ky.
std::vector<uint8_t> boxShrink(const uint8_t* src, int sw, int sh, int kx, int ky, int channels) {
    const int dw = (sw + kx - 1) / kx, dh = (sh + ky - 1) / ky;
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * channels);
    std::vector<uint32_t> sums(static_cast<size_t>(dw) * channels);
    for (int y = 0; y < dh; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = y * ky, y1 = std::min(sh, y0 + ky);
        for (int sy = y0; sy < y1; ++sy) {
            const uint8_t* in = src + static_cast<size_t>(sy) * sw * channels;
            for (int sx = 0; sx < sw; ++sx)
                for (int c = 0; c < channels; ++c)
                    sums[static_cast<size_t>(sx / kx) * channels + c] += in[static_cast<size_t>(sx) * channels + c];
        }
        for (int x = 0; x < dw; ++x) {
            const uint32_t n = static_cast<uint32_t>((y1 - y0) * (std::min(sw, (x + 1) * kx) - x * kx));
            for (int c = 0; c < channels; ++c) {
                const size_t i = static_cast<size_t>(x) * channels + c;
                out[static_cast<size_t>(y) * dw * channels + i] = static_cast<uint8_t>((sums[i] + n / 2) / n);
            }
        }
    }
    return out;
}

}  // namespace

Record filteredScale(const PXImage* img, int w, int h) {
    const bool rgb = img->format == PX_FORMAT_RGB8;
    if ((!rgb && img->format != PX_FORMAT_RGBA) || w < 1 || h < 1) return Record();
    Record out(PXImage_createNew(w, h, img->format));
    if (!out || !out->data) return Record();
    const int channels = rgb ? 3 : 4;
    // As vipsthumbnail reduces: whole factors past twice the size by block means, the last
    // factor of 2 or less by Lanczos3.
    const int kx = std::max(1, img->width / w / 2), ky = std::max(1, img->height / h / 2);
    if (kx == 1 && ky == 1) {
        lanczosScale(img->data, img->width, img->height, out->data, w, h, channels);
        return out;
    }
    const std::vector<uint8_t> shrunk = boxShrink(img->data, img->width, img->height, kx, ky, channels);
    lanczosScale(shrunk.data(), (img->width + kx - 1) / kx, (img->height + ky - 1) / ky, out->data, w, h, channels);
    return out;
}

}  // namespace kivjpeg
