#include "lossless.h"

#include "jpeg_file.h"
#include "kivcodec.h"

namespace kivjpeg {
namespace {

uint32_t turnFor(int clockwiseAngle) {
    switch (clockwiseAngle) {
        case 90: return KIVCODEC_TURN_ROTATE_90;
        case 180: return KIVCODEC_TURN_ROTATE_180;
        case 270: return KIVCODEC_TURN_ROTATE_270;
        default: return KIVCODEC_TURN_NONE;
    }
}

std::string blockText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// One transform on its own handle: the status, the stream, what the library found.
struct Attempt {
    int status = KIVCODEC_ERROR_INTERNAL;
    kivcodec_transform_facts facts{};
    std::string reason;
};

Attempt attempt(const std::vector<uint8_t>& jpeg, const kivcodec_transform_options& options,
                std::vector<uint8_t>& out) {
    Attempt a;
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) {
        a.status = KIVCODEC_ERROR_OUT_OF_MEMORY;
        a.reason = "out of memory";
        return a;
    }
    void* result = nullptr;
    size_t size = 0;
    a.status = kivcodec_transform(ctx, jpeg.data(), jpeg.size(), &options, &result, &size);
    if (a.status == KIVCODEC_OK) out.assign(static_cast<uint8_t*>(result), static_cast<uint8_t*>(result) + size);
    kivcodec_free(result);
    a.facts.size = sizeof a.facts;
    kivcodec_get_transform_facts(ctx, &a.facts);
    a.reason = kivcodec_last_error(ctx);
    kivcodec_destroy(ctx);
    return a;
}

}  // namespace

Lossless transformLosslessly(const std::vector<uint8_t>& jpeg, const Options& opts, std::vector<uint8_t>& out,
                             std::string& why) {
    kivcodec_transform_options options;
    kivcodec_transform_options_init(&options);
    options.keep = opts.strip ? KIVCODEC_KEEP_NONE : KIVCODEC_KEEP_ALL;
    const bool crop = opts.command == "crop";
    if (crop) {
        options.flags = KIVCODEC_TRANSFORM_CROP;
        options.crop_x = opts.cropX, options.crop_y = opts.cropY;
        options.crop_width = opts.cropWidth, options.crop_height = opts.cropHeight;
    } else {
        options.turn = turnFor(opts.angle);
        options.flags = KIVCODEC_TRANSFORM_PERFECT;
    }
    Attempt a = attempt(jpeg, options, out);
    const kivcodec_transform_facts& f = a.facts;
    const std::string size = blockText(f.source_width, f.source_height), imcu = blockText(f.imcu_width, f.imcu_height);
    if (a.status == KIVCODEC_ERROR_LIMIT && f.source_width > 0) {
        why = size + " is more pixels than the limit of " + std::to_string(decodePixelLimit()) + " (KIV_MAX_PIXELS)";
        return Lossless::Failed;
    }
    if (crop && a.status == KIVCODEC_ERROR_INVALID_ARGUMENT && f.source_width > 0) {
        why = "crop rectangle lies outside the " + size + " image";
        return Lossless::Failed;
    }
    if (crop && a.status == KIVCODEC_OK && (f.crop_x != opts.cropX || f.crop_y != opts.cropY)) {
        // The library starts the kept area on the block grid; the tool keeps exactly what was asked.
        out.clear();
        why = "the crop does not start on the " + imcu + " block grid";
        return Lossless::NotPossible;
    }
    if (!crop && a.status == KIVCODEC_ERROR_UNSUPPORTED && opts.trim) {
        // The partial blocks at the edges cannot move losslessly: drop them.
        options.flags = KIVCODEC_TRANSFORM_TRIM;
        a = attempt(jpeg, options, out);
    }
    if (a.status == KIVCODEC_OK) return Lossless::Done;
    if (f.source_width == 0) {
        why = "the sampling allows no lossless transform";
        return Lossless::NotPossible;
    }
    if (crop) {
        why = a.reason;
        return Lossless::NotPossible;
    }
    why = "its " + size + " size is not a whole number of " + imcu +
          " blocks (--trim drops the partial edge blocks instead)";
    return Lossless::NotPossible;
}

}  // namespace kivjpeg
