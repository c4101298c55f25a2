// kivcodec_resample: a separable filter between two pictures of one packed layout, in bands of
// result rows on the worker pool.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/kivcodec/context.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/options.h"
#include "diag/decode_limits.h"
#include "kernels/pixel_formats.h"
#include "kernels/resample_rows.h"
#include "kernels/row_bands.h"

namespace kiv {
namespace codec {
namespace {

// The bytes a plane view spans, as addresses: a claimed size past the end of memory reaches
// the end (it then overlaps whatever lies above it).
struct Extent {
    unsigned long long begin;
    unsigned long long end;
};

Extent extentOf(const kivcodec_planes& image, std::size_t rowBytes) {
    const unsigned long long begin = reinterpret_cast<std::uintptr_t>(image.data[0]);
    // The last row counts without its padding: 3 rows of 90 bytes at a stride of 100 span 2 * 100
    // + 90 = 290 bytes.
    const unsigned long long span =
        static_cast<unsigned long long>(image.stride[0]) * static_cast<unsigned long long>(image.height - 1) + rowBytes;
    return {begin, span > UINTPTR_MAX - begin ? UINTPTR_MAX : begin + span};
}

// Ends are exclusive, so pictures that merely touch do not overlap. The gaps between rows belong
// to an extent, so two pictures side by side in one buffer are taken to share memory.
bool overlap(Extent a, Extent b) { return a.begin < b.end && b.begin < a.end; }

int channelsOf(uint32_t format) { return familyOf(format) == Family::Grey ? 1 : rgbPixelBytes(format); }

// The region's span along one axis: the whole source for a size of 0; false for a region that
// does not lie within the source (NaN fails every comparison).
bool spanOf(double start, double extent, int from, int to, ResampleSpan& span) {
    // A size of 0 drops the start as well, whatever it holds.
    if (extent == 0) start = 0, extent = from;
    // Filled even when the answer is false, so a caller may use the span only after true.
    span = ResampleSpan{from, to, start, extent};
    // A start of 90 with an extent of 20 in a source of 100 fails here, as only 10 remain.
    return start >= 0 && extent > 0 && start <= from && extent <= from - start;
}

// Bytes the filter tables and the per-band sums take, in floating point so that no claimed size
// wraps.
double workingBytes(ResampleFilter filter, const ResampleSpan& x, const ResampleSpan& y, int channels, int bands) {
    // With 6 taps each way, 100 result columns and 50 rows need 900 weights, or 3600 bytes, and
    // two ints for each of the 150 positions, 1200 bytes. Two bands over a source 300 pixels wide
    // with 3 channels add 2 * 900 floats, 7200 bytes, for 12000 in all.
    const double across = static_cast<double>(x.to) * resampleSpan(filter, x);
    const double down = static_cast<double>(y.to) * resampleSpan(filter, y);
    const double tables = (across + down) * sizeof(float) + (static_cast<double>(x.to) + y.to) * 2 * sizeof(int);
    return tables + static_cast<double>(bands) * x.from * channels * sizeof(float);
}

// What all bands share. While they run, a band writes only its own rows of the result and its own
// slice of sums and just reads the rest, so no lock is needed. The two picture pointers are
// borrowed and must stay valid until the last band is done.
struct Job {
    const kivcodec_planes* src;
    const kivcodec_planes* dst;
    int channels;
    ResampleTaps across, down;
    std::vector<float> sums;  // one source-wide row per band
    int rowsPerBand;
    const ResampleRowKernels* kernels;
    int alphaAt;  // byte of alpha in a pixel, -1 without one

    void runBand(int band) {
        const int first = band * rowsPerBand;
        // The last band may be short: 10 rows at 4 a band run as 0 to 3, 4 to 7 and 8 to 9.
        const int end = first + rowsPerBand < dst->height ? first + rowsPerBand : dst->height;
        const std::size_t rowValues = static_cast<std::size_t>(src->width) * channels;
        float* sum = sums.data() + static_cast<std::size_t>(band) * rowValues;
        const std::ptrdiff_t srcStride = src->stride[0], dstStride = dst->stride[0];
        for (int y = first; y < end; ++y) {
            const uint8_t* top = src->data[0] + down.first[y] * srcStride;
            // Weights lie at a fixed step of span for each result row, even where count uses fewer
            // of them.
            const float* weights = down.weights.data() + static_cast<std::size_t>(y) * down.span;
            uint8_t* out = dst->data[0] + y * dstStride;
            if (alphaAt >= 0) {
                kernels->sumRowsAlpha(sum, top, srcStride, weights, down.count[y], src->width, alphaAt);
                kernels->filterRowAlpha(out, sum, across, dst->width, alphaAt);
            } else {
                kernels->sumRows(sum, top, srcStride, weights, down.count[y], rowValues);
                // The table has no entry for 2 channels: 1, 3 and 4 channels pick entries 0, 1 and
                // 2.
                kernels->filterRow[channels == 1 ? 0 : channels - 2](out, sum, across, dst->width);
            }
        }
    }
};

int resample(kivcodec_context& ctx, const kivcodec_planes& src, const kivcodec_resample_options& o,
             const kivcodec_planes& dst) {
    const char* reason = nullptr;
    if (checkPlanes(src, reason) != KIVCODEC_OK || checkPlanes(dst, reason) != KIVCODEC_OK)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, std::string("resample: ") + reason);
    if (src.format != dst.format)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "resample: the two pictures have different layouts");
    const Family family = familyOf(src.format);
    if (family != Family::Rgb && family != Family::Grey)
        return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "resample: only RGB orders and GREY are resampled");
    if (o.filter != KIVCODEC_FILTER_LANCZOS3 && o.filter != KIVCODEC_FILTER_LINEAR)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "resample: unknown filter");
    if (o.threads < 0) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "resample: a negative thread count");
    const int channels = channelsOf(src.format);
    const std::size_t srcRow = static_cast<std::size_t>(src.width) * channels;
    const std::size_t dstRow = static_cast<std::size_t>(dst.width) * channels;
    ResampleSpan x, y;
    if (!spanOf(o.region_x, o.region_width, src.width, dst.width, x) ||
        !spanOf(o.region_y, o.region_height, src.height, dst.height, y))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "resample: the region does not lie within the source");
    const ResampleFilter filter = o.filter == KIVCODEC_FILTER_LINEAR ? ResampleFilter::Linear
                                                                     : ResampleFilter::Lanczos3;

    // One result row costs its vertical taps over the source's width, then its horizontal taps.
    const double tapsDown = static_cast<double>(resampleSpan(filter, y));
    const double tapsAcross = static_cast<double>(resampleSpan(filter, x));
    const double perRow = tapsDown * srcRow + tapsAcross * dstRow;
    int bands = bandCountFor(dst.height, 1, static_cast<std::size_t>(perRow < 1e15 ? perRow : 1e15),
                             band_cost::kResample);
    const int threads = o.threads > 0 ? o.threads : workerCount();
    // The count can only shrink from here on, so the memory estimate below covers whatever number
    // of bands finally runs.
    if (bands > threads) bands = threads;
    const double need = workingBytes(filter, x, y, channels, bands);
    // Decided before the tables and sums are allocated, so a refused request has not taken that
    // memory yet.
    if (need > static_cast<double>(decodeLimits().maxMemory))
        return fail(ctx, KIVCODEC_ERROR_LIMIT,
                    "resample: the filter needs " + std::to_string(static_cast<long long>(need)) +
                        " bytes of working memory, over the limit of " + std::to_string(decodeLimits().maxMemory) +
                        " bytes (KIV_MAX_MEMORY)");

    // A result row written over the source would change rows that this or another band still has
    // to read, so resampling in place is refused.
    if (overlap(extentOf(src, srcRow), extentOf(dst, dstRow)))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "resample: the two pictures share memory");
    Job job{&src, &dst, channels, {}, {}, {}, 0, &resampleRowKernels(), channels == 4 ? rgbA(src.format) : -1};
    buildResampleTaps(filter, x, job.across);
    buildResampleTaps(filter, y, job.down);
    job.rowsPerBand = (dst.height + bands - 1) / bands;
    // Counted again because rounding the rows up can leave fewer bands: 5 rows in 4 bands give 2
    // rows each, which 3 bands cover. A fourth would start at row 6, past the end, and have
    // nothing to do.
    bands = (dst.height + job.rowsPerBand - 1) / job.rowsPerBand;
    // Sized once before the bands start, since each holds a pointer into it that a later resize
    // could leave dangling.
    job.sums.resize(static_cast<std::size_t>(bands) * srcRow);
    auto runBand = [&job](int band) { job.runBand(band); };
    parallelFor(bands, runBand, bands);
    return KIVCODEC_OK;
}

}  // namespace
}  // namespace codec
}  // namespace kiv

extern "C" int kivcodec_resample(kivcodec_context* ctx, const kivcodec_planes* src,
                                 const kivcodec_resample_options* options, const kivcodec_planes* dst) {
    using namespace kiv::codec;
    // Without a context there is nowhere to leave a message, so the status stands alone.
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] {
        kivcodec_resample_options o;
        // Both picture pointers are tested here because the call below dereferences them.
        if (!src || !dst || !readResampleOptions(options, o))
            return fail(*ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "resample: no source or no result");
        return resample(*ctx, *src, o, *dst);
    });
}
