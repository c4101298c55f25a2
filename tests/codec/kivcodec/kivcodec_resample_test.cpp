// kivcodec_resample against a plain double-precision filter written here, on a real picture: the
// sizes at the edges, a region of the source, the refusals (before anything is allocated or
// written), and the same bytes on any number of threads.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "PXImage.h"
#include "diag/decode_limits.h"
#include "kernels/worker_pool.h"
#include "kivcodec.h"
#include "pixels.h"
#include "test_files.h"
#include "turbo.h"

namespace {

using kivtest::Bytes;

// The bundled photograph (227x149) in `channels` bytes a pixel: RGBA, RGB or grey.
Bytes photo(int channels, int& w, int& h) {
    const int format = channels == 4 ? TJPF_RGBA : channels == 3 ? TJPF_RGB : TJPF_GRAY;
    Bytes pixels;
    EXPECT_TRUE(
        kivtest::turboDecode(kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg")), format, pixels, w, h));
    return pixels;
}

double lanczos3(double x) {
    if (x == 0) return 1;
    if (std::fabs(x) >= 3) return 0;
    const double px = M_PI * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

double triangle(double x) { return std::fabs(x) < 1 ? 1 - std::fabs(x) : 0; }

// One axis of the reference: the weights of result index o, over every source index, taps
// outside the source dropped and the rest weighed up to 1.
std::vector<double> weightsFor(bool linear, int from, int to, double start, double extent, int o) {
    const double ratio = extent / to, widen = ratio > 1 ? ratio : 1;
    const double centre = start + (o + 0.5) * ratio - 0.5;
    std::vector<double> w(from);
    double total = 0;
    for (int i = 0; i < from; ++i) total += w[i] = (linear ? triangle : lanczos3)((i - centre) / widen);
    for (double& v : w) v /= total;
    return w;
}

struct Region {
    double x = 0, y = 0, w = 0, h = 0;
};

// Every result sample as the full double sum over the source (across each row first, then down
// the columns), rounded once. With an alpha byte, colours are filtered premultiplied by it and
// divided by the filtered alpha.
Bytes reference(const Bytes& src, int sw, int sh, int channels, int dw, int dh, bool linear, Region r = {},
                int alphaAt = -1) {
    if (r.w == 0) r = {0, 0, double(sw), double(sh)};
    auto value = [&](size_t pixel, int c) {
        const double v = src[pixel * channels + c];
        return alphaAt < 0 || c == alphaAt ? v : v * src[pixel * channels + alphaAt];
    };
    std::vector<double> rows(static_cast<size_t>(sh) * dw * channels);
    for (int x = 0; x < dw; ++x) {
        const std::vector<double> w = weightsFor(linear, sw, dw, r.x, r.w, x);
        for (int sy = 0; sy < sh; ++sy)
            for (int c = 0; c < channels; ++c) {
                double sum = 0;
                for (int sx = 0; sx < sw; ++sx) sum += w[sx] * value(size_t(sy) * sw + sx, c);
                rows[(size_t(sy) * dw + x) * channels + c] = sum;
            }
    }
    auto toByte = [](double v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v + 0.5); };
    Bytes out(static_cast<size_t>(dw) * dh * channels);
    for (int y = 0; y < dh; ++y) {
        const std::vector<double> w = weightsFor(linear, sh, dh, r.y, r.h, y);
        std::vector<double> sums(size_t(dw) * channels);
        for (size_t i = 0; i < sums.size(); ++i)
            for (int sy = 0; sy < sh; ++sy) sums[i] += w[sy] * rows[size_t(sy) * dw * channels + i];
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < channels; ++c) {
                const double alpha = alphaAt < 0 ? 1 : sums[size_t(x) * channels + alphaAt];
                const double v = sums[size_t(x) * channels + c];
                out[(size_t(y) * dw + x) * channels + c] = alphaAt < 0 || c == alphaAt ? toByte(v)
                                                           : alpha > 0                 ? toByte(v / alpha)
                                                                                       : 0;
            }
    }
    return out;
}

unsigned formatOf(int channels) {
    return channels == 4 ? PX_FORMAT_RGBA : channels == 3 ? PX_FORMAT_RGB8 : PX_FORMAT_GREY;
}

kivcodec_planes view(Bytes& pixels, int w, int h, int channels) {
    return kivcodec_planes{formatOf(channels), w, h, {w * channels, 0, 0}, {pixels.data(), nullptr, nullptr}};
}

struct Outcome {
    int status;
    std::string error;
};

Outcome resample(const kivcodec_planes& src, const kivcodec_planes& dst, const kivcodec_resample_options* options) {
    kivcodec_context* ctx = kivcodec_create();
    const int status = kivcodec_resample(ctx, &src, options, &dst);
    Outcome o{status, kivcodec_last_error(ctx)};
    kivcodec_destroy(ctx);
    return o;
}

int largestDifference(const Bytes& a, const Bytes& b, int alphaAt = -1) {
    int most = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const size_t alpha = i / 4 * 4 + alphaAt;
        if (alphaAt >= 0 && int(i % 4) != alphaAt && a[alpha] < 8) continue;
        most = std::max(most, std::abs(a[i] - b[i]));
    }
    return most;
}

// Alpha that rises across the picture and is 0 in a band of columns and in every fifth row.
void withVaryingAlpha(Bytes& rgba, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgba[(size_t(y) * w + x) * 4 + 3] = static_cast<uint8_t>(
                (x >= 100 && x < 120) || y % 5 == 0 ? 0 : 40 + x * 215 / w);
}

}  // namespace

TEST(KivcodecResample, MatchesAPlainDoubleFilterAtEverySize) {
    struct Case {
        int channels, w, h;
        bool linear;
        Region region;
        bool alpha = false;  // RGBA with an alpha that varies, clear in places
    };
    const Case cases[] = {
        {4, 61, 40, false, {}},    // about 1/4 each way
        {3, 100, 149, false, {}},  // reduced across only
        {1, 31, 17, false, {}},    // reductions past 7, odd sizes
        {4, 500, 20, false, {}},   // enlarged across, reduced down
        {3, 1, 149, false, {}},    // one column
        {1, 227, 1, false, {}},    // one row
        {4, 1, 1, false, {}},
        {3, 300, 200, true, {}},  // the triangle, enlarging
        {1, 40, 30, true, {}},
        {4, 50, 33, false, {10.25, 20.5, 150.5, 99.75}},  // a region with fractions
        {3, 57, 38, false, {0, 0, 226.5, 148.5}},         // a scaled decode's half-covered last column and row
    };
    for (const Case& c : cases) {
        int sw = 0, sh = 0;
        Bytes src = photo(c.channels, sw, sh);
        if (c.alpha) withVaryingAlpha(src, sw, sh);
        Bytes got(static_cast<size_t>(c.w) * c.h * c.channels, 0x55);
        kivcodec_resample_options options;
        kivcodec_resample_options_init(&options);
        options.filter = c.linear ? KIVCODEC_FILTER_LINEAR : KIVCODEC_FILTER_LANCZOS3;
        options.region_x = c.region.x;
        options.region_y = c.region.y;
        options.region_width = c.region.w;
        options.region_height = c.region.h;
        const Outcome o = resample(view(src, sw, sh, c.channels), view(got, c.w, c.h, c.channels), &options);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.channels);
        ASSERT_EQ(KIVCODEC_OK, o.status) << what << ": " << o.error;
        const Bytes want = reference(src, sw, sh, c.channels, c.w, c.h, c.linear, c.region, c.channels == 4 ? 3 : -1);
        // Single precision sums against a double one: a step at most, where a sum falls on a half.
        // A colour divided by an alpha near 0 loses that precision: it is compared where the
        // alpha is at least 8.
        EXPECT_LE(largestDifference(want, got, c.channels == 4 ? 3 : -1), 1) << what;
    }
}

TEST(KivcodecResample, TheColourOfClearPixelsDoesNotBleed) {
    // Columns of clear red between opaque green ones, in each RGB order with alpha: halved, the
    // result is green at about half the alpha, with no red in it.
    struct Order {
        unsigned format;
        int r, g, a;  // byte positions
    };
    for (const Order o : {Order{PX_FORMAT_RGBA, 0, 1, 3}, Order{PX_FORMAT_BGRA, 2, 1, 3},
                          Order{PX_FORMAT_ARGB, 1, 2, 0}, Order{PX_FORMAT_ABGR, 3, 2, 0}}) {
        const unsigned format = o.format;
        const int a = o.a, r = o.r, g = o.g;
        const int sw = 32, sh = 8, dw = 16, dh = 4;
        Bytes src(size_t(sw) * sh * 4, 0);
        for (size_t p = 0; p < src.size() / 4; ++p) {
            const bool opaque = p % 2 == 0;
            src[p * 4 + (opaque ? g : r)] = 255;
            src[p * 4 + a] = opaque ? 255 : 0;
        }
        Bytes dst(size_t(dw) * dh * 4);
        const kivcodec_planes s{format, sw, sh, {sw * 4, 0, 0}, {src.data(), nullptr, nullptr}};
        const kivcodec_planes d{format, dw, dh, {dw * 4, 0, 0}, {dst.data(), nullptr, nullptr}};
        ASSERT_EQ(KIVCODEC_OK, resample(s, d, nullptr).status);
        for (size_t p = 0; p < dst.size() / 4; ++p) {
            EXPECT_EQ(0, dst[p * 4 + r]) << kivtest::fourccName(format) << " pixel " << p;
            EXPECT_EQ(255, dst[p * 4 + g]) << kivtest::fourccName(format) << " pixel " << p;
            // The kernel reaches three result columns; in the outer three it is cut by the edge and
            // leans to one side of the stripes.
            const bool edge = p % dw < 3 || p % dw >= size_t(dw) - 3;
            EXPECT_NEAR(128, dst[p * 4 + a], edge ? 24 : 4) << kivtest::fourccName(format) << " pixel " << p;
        }
    }
}

TEST(KivcodecResample, StridesAndDefaultsAreHonoured) {
    int sw = 0, sh = 0;
    Bytes tight = photo(3, sw, sh);
    // The source with 5 spare bytes a row, the result with 7 that must stay as they were.
    const int srcStride = sw * 3 + 5, dw = 80, dh = 50, dstStride = dw * 3 + 7;
    Bytes padded(static_cast<size_t>(srcStride) * sh, 0xEE);
    for (int y = 0; y < sh; ++y) std::copy_n(&tight[size_t(y) * sw * 3], sw * 3, &padded[size_t(y) * srcStride]);
    Bytes out(static_cast<size_t>(dstStride) * dh, 0xA5);
    const kivcodec_planes src{PX_FORMAT_RGB8, sw, sh, {srcStride, 0, 0}, {padded.data(), nullptr, nullptr}};
    const kivcodec_planes dst{PX_FORMAT_RGB8, dw, dh, {dstStride, 0, 0}, {out.data(), nullptr, nullptr}};
    ASSERT_EQ(KIVCODEC_OK, resample(src, dst, nullptr).status);
    const Bytes want = reference(tight, sw, sh, 3, dw, dh, false);
    Bytes got;
    for (int y = 0; y < dh; ++y) {
        got.insert(got.end(), &out[size_t(y) * dstStride], &out[size_t(y) * dstStride + dw * 3]);
        for (int i = dw * 3; i < dstStride; ++i) EXPECT_EQ(0xA5, out[size_t(y) * dstStride + i]);
    }
    EXPECT_LE(largestDifference(want, got), 1);
}

TEST(KivcodecResample, RefusesWhatItCannotDoAndLeavesTheResultAlone) {
    int sw = 0, sh = 0;
    Bytes src = photo(4, sw, sh);
    Bytes dst(40 * 30 * 4, 0x5A);
    const Bytes untouched = dst;
    const kivcodec_planes s = view(src, sw, sh, 4), d = view(dst, 40, 30, 4);
    kivcodec_planes bgra = d, nv21 = d, noPixels = d, shortStride = d, shared = d, huge = d;
    bgra.format = PX_FORMAT_BGRA;
    nv21.format = PX_FORMAT_NV21;
    nv21.stride[1] = nv21.stride[0];
    nv21.data[1] = dst.data() + 40 * 30;
    noPixels.width = 0;
    shortStride.stride[0] = 40 * 4 - 1;
    shared.data[0] = src.data() + 100;
    huge.width = huge.height = 1 << 28;  // a claimed size no table of taps may be made for
    huge.stride[0] = 1 << 30;
    auto withOptions = [](void (*set)(kivcodec_resample_options&)) {
        kivcodec_resample_options o;
        kivcodec_resample_options_init(&o);
        set(o);
        return o;
    };
    const kivcodec_resample_options badFilter = withOptions([](kivcodec_resample_options& o) { o.filter = 7; });
    const kivcodec_resample_options negative = withOptions([](kivcodec_resample_options& o) { o.threads = -1; });
    const kivcodec_resample_options outside = withOptions([](kivcodec_resample_options& o) {
        o.region_x = 100;
        o.region_width = 127.5;  // 0.5 past the right edge
    });
    const kivcodec_resample_options notANumber = withOptions(
        [](kivcodec_resample_options& o) { o.region_height = std::nan(""); });
    const kivcodec_resample_options tooSmall = withOptions([](kivcodec_resample_options& o) { o.size = 2; });
    struct Case {
        const char* what;
        kivcodec_planes src, dst;
        const kivcodec_resample_options* options;
        int status;
    };
    const Case cases[] = {
        {"layouts differ", s, bgra, nullptr, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"YUV", nv21, nv21, nullptr, KIVCODEC_ERROR_UNSUPPORTED},
        {"no pixels", s, noPixels, nullptr, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"short stride", s, shortStride, nullptr, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"shared memory", s, shared, nullptr, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"unknown filter", s, d, &badFilter, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"negative threads", s, d, &negative, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"region outside", s, d, &outside, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"region NaN", s, d, &notANumber, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"options size", s, d, &tooSmall, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"huge result", s, huge, nullptr, KIVCODEC_ERROR_LIMIT},
    };
    for (const Case& c : cases) {
        const Outcome o = resample(c.src, c.dst, c.options);
        EXPECT_EQ(c.status, o.status) << c.what;
        EXPECT_FALSE(o.error.empty()) << c.what;
        EXPECT_EQ(untouched, dst) << c.what;
    }
    EXPECT_EQ(KIVCODEC_ERROR_INVALID_ARGUMENT, kivcodec_resample(nullptr, &s, nullptr, &d));
    kivcodec_context* ctx = kivcodec_create();
    EXPECT_EQ(KIVCODEC_ERROR_INVALID_ARGUMENT, kivcodec_resample(ctx, nullptr, nullptr, &d));
    EXPECT_EQ(KIVCODEC_ERROR_INVALID_ARGUMENT, kivcodec_resample(ctx, &s, nullptr, nullptr));
    kivcodec_destroy(ctx);
}

TEST(KivcodecResample, TheMemoryLimitBoundsTheFilterTables) {
    // A 1 x 2000 column made 1 x 4: each result row reaches about 3000 source rows, which the
    // limit of a few kilobytes refuses, and a larger one lets through.
    Bytes src(2000, 0x80), dst(4, 0);
    const kivcodec_planes s{PX_FORMAT_GREY, 1, 2000, {1, 0, 0}, {src.data(), nullptr, nullptr}};
    const kivcodec_planes d{PX_FORMAT_GREY, 1, 4, {1, 0, 0}, {dst.data(), nullptr, nullptr}};
    const kiv::DecodeLimits small{1 << 20, 4096, 500}, enough{1 << 20, 1 << 20, 500};
    kiv::setDecodeLimitsForTesting(&small);
    const Outcome refused = resample(s, d, nullptr);
    kiv::setDecodeLimitsForTesting(&enough);
    const Outcome done = resample(s, d, nullptr);
    kiv::setDecodeLimitsForTesting(nullptr);
    EXPECT_EQ(KIVCODEC_ERROR_LIMIT, refused.status);
    EXPECT_NE(std::string::npos, refused.error.find("KIV_MAX_MEMORY")) << refused.error;
    EXPECT_EQ(KIVCODEC_OK, done.status) << done.error;
    EXPECT_EQ(Bytes(4, 0x80), dst);
}

TEST(KivcodecResample, AnyNumberOfThreadsGivesTheSameBytes) {
    // A picture large enough to be cut into bands: the photograph tiled 6 x 6.
    int pw = 0, ph = 0;
    const Bytes tile = photo(4, pw, ph);
    const int sw = pw * 6, sh = ph * 6;
    Bytes src(static_cast<size_t>(sw) * sh * 4);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            std::copy_n(&tile[(size_t(y % ph) * pw + x % pw) * 4], 4, &src[(size_t(y) * sw + x) * 4]);
    kiv::setWorkerCountForTesting(7);
    Bytes first;
    for (int threads : {1, 2, 7}) {
        kivcodec_resample_options options;
        kivcodec_resample_options_init(&options);
        options.threads = threads;
        Bytes out(static_cast<size_t>(sw / 3) * (sh / 3) * 4);
        ASSERT_EQ(KIVCODEC_OK, resample(view(src, sw, sh, 4), view(out, sw / 3, sh / 3, 4), &options).status);
        if (first.empty()) first = out;
        EXPECT_TRUE(out == first) << threads << " threads";
    }
    kiv::setWorkerCountForTesting(0);
}
