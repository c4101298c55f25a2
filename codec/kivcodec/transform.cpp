// kivcodec_transform: the lossless transforms behind the codec interface.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <cstdlib>

#include "codec/kivcodec/context.h"
#include "codec/kivcodec/options.h"
#include "codec/lossless/jpeg_transform.h"

using namespace kiv::codec;
using kiv::lossless::TransformOutcome;

namespace {

// A value without a case becomes Turn::None. validOptions runs first and has refused anything
// above KIVCODEC_TURN_ROTATE_270, so an unknown larger value does not quietly pass as no turn.
kiv::lossless::Turn turnOf(uint32_t turn) {
    using kiv::lossless::Turn;
    switch (turn) {
        case KIVCODEC_TURN_FLIP_HORIZONTAL: return Turn::FlipHorizontal;
        case KIVCODEC_TURN_FLIP_VERTICAL: return Turn::FlipVertical;
        case KIVCODEC_TURN_TRANSPOSE: return Turn::Transpose;
        case KIVCODEC_TURN_TRANSVERSE: return Turn::Transverse;
        case KIVCODEC_TURN_ROTATE_90: return Turn::Rotate90;
        case KIVCODEC_TURN_ROTATE_180: return Turn::Rotate180;
        case KIVCODEC_TURN_ROTATE_270: return Turn::Rotate270;
        default: return Turn::None;
    }
}

// The default is MarkerCopy::All, so a new keep value needs a case here as well as a higher bound
// in validOptions; with only the bound raised it would be read as All.
kiv::lossless::MarkerCopy keepOf(uint32_t keep) {
    using kiv::lossless::MarkerCopy;
    switch (keep) {
        case KIVCODEC_KEEP_NONE: return MarkerCopy::None;
        case KIVCODEC_KEEP_COMMENTS: return MarkerCopy::Comments;
        case KIVCODEC_KEEP_ICC: return MarkerCopy::Icc;
        default: return MarkerCopy::All;
    }
}

// validOptions refuses any bit outside this mask, so a new flag has to be added here before
// requestOf can act on it.
constexpr uint32_t kKnownFlags = KIVCODEC_TRANSFORM_CROP | KIVCODEC_TRANSFORM_TRIM | KIVCODEC_TRANSFORM_PERFECT |
                                 KIVCODEC_TRANSFORM_GREY | KIVCODEC_TRANSFORM_PROGRESSIVE |
                                 KIVCODEC_TRANSFORM_OPTIMIZE | KIVCODEC_TRANSFORM_STRICT;

// Crop fields are checked only under the crop flag. The sign test has to precede requestOf, whose
// cast to unsigned would turn a crop_x of -1 into 4294967295.
bool validOptions(const kivcodec_transform_options& o) {
    const bool cropOk = !(o.flags & KIVCODEC_TRANSFORM_CROP) ||
                        (o.crop_x >= 0 && o.crop_y >= 0 && o.crop_width >= 0 && o.crop_height >= 0);
    return o.turn <= KIVCODEC_TURN_ROTATE_270 && o.keep <= KIVCODEC_KEEP_ICC && (o.flags & ~kKnownFlags) == 0 &&
           o.restart_rows >= 0 && o.restart_rows <= 65535 && cropOk;
}

kiv::lossless::TransformRequest requestOf(const kivcodec_transform_options& o) {
    kiv::lossless::TransformRequest r;
    r.turn = turnOf(o.turn);
    r.copy = keepOf(o.keep);
    r.crop.enabled = (o.flags & KIVCODEC_TRANSFORM_CROP) != 0;
    r.crop.x = static_cast<uint32_t>(o.crop_x);
    r.crop.y = static_cast<uint32_t>(o.crop_y);
    r.crop.width = static_cast<uint32_t>(o.crop_width);
    r.crop.height = static_cast<uint32_t>(o.crop_height);
    r.trim = (o.flags & KIVCODEC_TRANSFORM_TRIM) != 0;
    r.perfect = (o.flags & KIVCODEC_TRANSFORM_PERFECT) != 0;
    r.grey = (o.flags & KIVCODEC_TRANSFORM_GREY) != 0;
    r.progressive = (o.flags & KIVCODEC_TRANSFORM_PROGRESSIVE) != 0;
    r.optimize = (o.flags & KIVCODEC_TRANSFORM_OPTIMIZE) != 0;
    r.strict = (o.flags & KIVCODEC_TRANSFORM_STRICT) != 0;
    r.restartRows = o.restart_rows;
    return r;
}

// Sees the code of the first warning only, so the kind describes that one; data that ends early
// after some other warning is reported through the truncated flag instead.
kivcodec_warning_kind warningKind(int code) {
    switch (code) {
        case JWRN_JPEG_EOF: return KIVCODEC_WARNING_TRUNCATED;
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL: return KIVCODEC_WARNING_CORRUPT;
        default: return KIVCODEC_WARNING_OTHER;
    }
}

// Source size and iMCU size are noted whatever the outcome, so that a caller refused with
// NotPerfect can see the grid its picture missed. Output size and crop origin stay zero unless the
// transform is Done.
void noteFacts(kivcodec_context& ctx, const kiv::lossless::TransformResult& r) {
    kivcodec_transform_facts& f = ctx.transformFacts;
    f = kivcodec_transform_facts{};
    f.size = sizeof f;
    f.source_width = static_cast<int32_t>(r.sourceWidth);
    f.source_height = static_cast<int32_t>(r.sourceHeight);
    f.imcu_width = r.imcuWidth;
    f.imcu_height = r.imcuHeight;
    if (r.outcome != TransformOutcome::Done) return;
    f.width = static_cast<int32_t>(r.width);
    f.height = static_cast<int32_t>(r.height);
    f.crop_x = static_cast<int32_t>(r.cropX);
    f.crop_y = static_cast<int32_t>(r.cropY);
}

// The result keeps the text of the first warning only, so one addWarning call records it and the
// count is then set to the total: five warnings give one call and a count of 5.
void noteWarnings(kivcodec_context& ctx, const kiv::lossless::TransformResult& r) {
    if (r.warnings == 0) return;
    addWarning(ctx, warningKind(r.firstWarningCode), r.firstWarning);
    ctx.warnings.count = r.warnings;
    if (r.truncated) ctx.warnings.truncated = 1;
}

// An outcome that no case returns for ends as an internal failure.
int statusOf(const kiv::lossless::TransformResult& r) {
    switch (r.outcome) {
        case TransformOutcome::Done: return KIVCODEC_OK;
        case TransformOutcome::BadArgument:
        case TransformOutcome::CropOutside: return KIVCODEC_ERROR_INVALID_ARGUMENT;
        case TransformOutcome::NotPerfect:
        case TransformOutcome::NoGrey: return KIVCODEC_ERROR_UNSUPPORTED;
        case TransformOutcome::OverLimit: return KIVCODEC_ERROR_LIMIT;
        case TransformOutcome::OutOfMemory: return KIVCODEC_ERROR_OUT_OF_MEMORY;
        case TransformOutcome::Warning: return KIVCODEC_ERROR_STRICT;
        case TransformOutcome::BadStream:
            // libjpeg raises this when the stream does not begin with an SOI marker, so the input
            // is some other kind of data and not a damaged JPEG.
            if (r.errorCode == JERR_NO_SOI) return KIVCODEC_ERROR_NOT_AN_IMAGE;
            if (r.errorCode == JERR_BAD_PRECISION || r.errorCode == JERR_NOT_COMPILED)
                return KIVCODEC_ERROR_UNSUPPORTED;  // 12-bit samples, lossless JPEG
            // The truncated flag was set by a warning before the fatal error, so an error that
            // follows an early end of data is reported as truncation.
            return r.truncated ? KIVCODEC_ERROR_TRUNCATED : KIVCODEC_ERROR_CORRUPT_DATA;
    }
    return KIVCODEC_ERROR_INTERNAL;
}

}  // namespace

extern "C" int kivcodec_transform(kivcodec_context* ctx, const void* jpeg, size_t size,
                                  const kivcodec_transform_options* options, void** out, size_t* out_size) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] {
        // Cleared before the arguments are checked, so that a failed call leaves a null pointer
        // and a zero size, and no facts from an earlier call.
        if (out) *out = nullptr;
        if (out_size) *out_size = 0;
        ctx->transformFacts = kivcodec_transform_facts{};
        ctx->transformFacts.size = sizeof ctx->transformFacts;
        kivcodec_transform_options o;
        // The order matters: readTransformOptions fills o, and validOptions may read it only once
        // that has succeeded.
        if (!jpeg || size == 0 || !out || !out_size || !readTransformOptions(options, o) || !validOptions(o))
            return fail(*ctx, KIVCODEC_ERROR_INVALID_ARGUMENT,
                        "transform: no stream, no output, or options out of range");
        unsigned char* result = nullptr;
        size_t resultSize = 0;
        const kiv::lossless::TransformResult r = kiv::lossless::transformJpeg(static_cast<const unsigned char*>(jpeg),
                                                                              size, requestOf(o), &result, &resultSize);
        // Warnings and facts are recorded before the status is looked at, so they are there after
        // a failure too.
        noteWarnings(*ctx, r);
        noteFacts(*ctx, r);
        const int status = statusOf(r);
        // The outputs are set only past this point; the caller then owns the malloc block that
        // transformJpeg handed over.
        if (status != KIVCODEC_OK) return fail(*ctx, status, std::string("transform: ") + r.message);
        *out = result;
        *out_size = resultSize;
        return static_cast<int>(KIVCODEC_OK);
    });
}
