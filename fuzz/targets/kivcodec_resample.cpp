// kivcodec_resample between two pictures the input describes: layouts (YUV and unknown codes
// among them, and two that differ), sizes, strides short and padded, filters known and not,
// thread counts and regions with fractions, negatives, infinities and NaN. The source is never
// written, a refused call leaves the result as it was, and the bytes between a row's pixels and
// its stride are never touched.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "PXImage.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "kivcodec.h"

namespace {

const uint32_t kFormats[] = {PX_FORMAT_RGB8, PX_FORMAT_BGR8, PX_FORMAT_RGBA, PX_FORMAT_BGRA, PX_FORMAT_ARGB,
                             PX_FORMAT_ABGR, PX_FORMAT_GREY, PX_FORMAT_NV21, 0x3F3F3F3Fu};

// The largest picture buffer a run allocates: claims past it are not run, since the library would
// then read or write the memory the claim describes.
constexpr long long kMostBytes = 1 << 22;

int bytesPerPixel(uint32_t format) {
    switch (format) {
        case PX_FORMAT_RGB8:
        case PX_FORMAT_BGR8: return 3;
        case PX_FORMAT_GREY: return 1;
        default: return 4;
    }
}

double regionValue(kivfuzz::FuzzInput& in) {
    switch (in.byte() % 8) {
        case 0: return 0;
        case 1: return std::numeric_limits<double>::quiet_NaN();
        case 2: return std::numeric_limits<double>::infinity();
        case 3: return -static_cast<double>(in.byte()) / 7;
        case 4: return static_cast<double>(in.u32());
        default: return static_cast<double>(in.u16()) / 256;  // fractions up to 256
    }
}

struct Picture {
    kivcodec_planes planes{};
    std::vector<uint8_t> bytes;
    size_t rowBytes = 0;
};

// A picture of up to 255 x 255 pixels, its bytes a pattern of one input byte; false when its claim
// is not run.
bool pictureFrom(kivfuzz::FuzzInput& in, uint32_t format, Picture& p) {
    const int w = in.byte(), h = in.byte();
    p.rowBytes = static_cast<size_t>(w) * bytesPerPixel(format);
    const int strideKind = in.byte() % 4;
    const long long stride = strideKind == 0 ? static_cast<long long>(p.rowBytes) - 1
                                             : static_cast<long long>(p.rowBytes) + (strideKind - 1) * 3;
    if (stride < 0 || stride * (h + 1) > kMostBytes) return false;
    p.bytes.resize(static_cast<size_t>(stride) * (h > 0 ? h : 1) + 8);
    const unsigned seed = in.byte();
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<uint8_t>((i * 131 + seed) * (i % 7 + seed));
    p.planes = kivcodec_planes{format,
                               w,
                               h,
                               {static_cast<int32_t>(stride), static_cast<int32_t>(stride), 0},
                               {p.bytes.data(), p.bytes.data(), nullptr}};
    return true;
}

}  // namespace

KIV_FUZZ_TARGET(kivcodec_resample) {
    kivfuzz::FuzzInput in(data, size);
    const uint32_t format = in.pickFrom(kFormats);
    const uint32_t dstFormat = in.byte() % 8 == 0 ? in.pickFrom(kFormats) : format;
    Picture src, dst;
    if (!pictureFrom(in, format, src) || !pictureFrom(in, dstFormat, dst)) return 0;
    kivcodec_resample_options options;
    kivcodec_resample_options_init(&options);
    options.filter = in.byte() % 3;
    options.threads = static_cast<int>(in.byte() % 5) - 1;
    options.region_x = regionValue(in);
    options.region_y = regionValue(in);
    options.region_width = regionValue(in);
    options.region_height = regionValue(in);
    const std::vector<uint8_t> srcBefore = src.bytes, dstBefore = dst.bytes;
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) return 0;
    const int status = kivcodec_resample(ctx, &src.planes, &options, &dst.planes);
    const bool explained = status == KIVCODEC_OK || *kivcodec_last_error(ctx) != '\0';
    kivcodec_destroy(ctx);
    if (!explained ||
        (status != KIVCODEC_OK && status != KIVCODEC_ERROR_INVALID_ARGUMENT && status != KIVCODEC_ERROR_UNSUPPORTED &&
         status != KIVCODEC_ERROR_LIMIT && status != KIVCODEC_ERROR_OUT_OF_MEMORY))
        std::abort();
    if (src.bytes != srcBefore) std::abort();
    if (status != KIVCODEC_OK) {
        if (dst.bytes != dstBefore) std::abort();
        return 0;
    }
    // Only the pixels of each row are written.
    const size_t stride = static_cast<size_t>(dst.planes.stride[0]);
    for (size_t i = 0; i < dst.bytes.size(); ++i) {
        const bool pixel = i < stride * static_cast<size_t>(dst.planes.height) && i % stride < dst.rowBytes;
        if (!pixel && dst.bytes[i] != dstBefore[i]) std::abort();
    }
    return 0;
}
