/*
 * Manages the life of a codec handle and the results it keeps between calls. An entry point run
 * under guarded starts with beginCall, which wipes the previous reason and warnings; the work then
 * records new ones through fail and addWarning, and the getters read them afterwards. Metadata
 * lives longer: it stays until clearMetadata drops it. The getters for segments and the ICC
 * profile lend pointers into the handle.
 */
#include "codec/kivcodec/context.h"

#include "kernels/worker_pool.h"

#include <cstdlib>
#include <cstring>

namespace kiv {
namespace codec {

void beginCall(kivcodec_context& ctx) {
    ctx.error.clear();
    ctx.warnings = kivcodec_warnings{};
    ctx.warnings.size = sizeof ctx.warnings;
}

int fail(kivcodec_context& ctx, int status, const std::string& reason) {
    // Copying the reason can itself run out of memory. guarded calls this from its catch handlers
    // and is noexcept, so an exception leaving here would end the process.
    try {
        ctx.error = reason;
    } catch (...) {
        ctx.error.clear();  // the status still tells what went wrong
    }
    return status;
}

void addWarning(kivcodec_context& ctx, kivcodec_warning_kind kind, const char* text) {
    kivcodec_warnings& w = ctx.warnings;
    // Only the first warning keeps its kind and text; later ones just raise the count. Truncation
    // is noted outside this block, so it is recorded even when it comes second or later.
    if (w.count++ == 0) {
        w.first_kind = kind;
        std::strncpy(w.first_text, text ? text : "", sizeof w.first_text - 1);
        // strncpy writes no terminator when the text fills the room it is given.
        w.first_text[sizeof w.first_text - 1] = '\0';
    }
    if (kind == KIVCODEC_WARNING_TRUNCATED) w.truncated = 1;
}

void clearMetadata(kivcodec_context& ctx) {
    ctx.segments.clear();
    ctx.metadataBytes.clear();
    ctx.iccProfile.clear();
}


}  // namespace codec
}  // namespace kiv

using namespace kiv::codec;

extern "C" {

kivcodec_context* kivcodec_create(void) {
    kivcodec_context* ctx = new (std::nothrow) kivcodec_context;
    if (ctx) beginCall(*ctx);
    return ctx;
}

void kivcodec_destroy(kivcodec_context* ctx) { delete ctx; }

const char* kivcodec_last_error(const kivcodec_context* ctx) { return ctx ? ctx->error.c_str() : ""; }

void kivcodec_free(void* buffer) { std::free(buffer); }

void kivcodec_release_caches(void) { kiv::releaseCaches(); }

int kivcodec_get_warnings(const kivcodec_context* ctx, kivcodec_warnings* warnings) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return copyOut(ctx->warnings, warnings);
}

int kivcodec_get_transform_facts(const kivcodec_context* ctx, kivcodec_transform_facts* facts) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return copyOut(ctx->transformFacts, facts);
}

int kivcodec_get_segments(const kivcodec_context* ctx, const kivcodec_segment** segments, size_t* count) {
    // The records stay the handle's property: the caller must not free them, and they end with the
    // next clearMetadata or with the handle.
    if (!ctx || !segments || !count) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    *segments = ctx->segments.empty() ? nullptr : ctx->segments.data();
    *count = ctx->segments.size();
    return KIVCODEC_OK;
}

int kivcodec_get_icc_profile(const kivcodec_context* ctx, const uint8_t** profile, size_t* length) {
    if (!ctx || !profile || !length) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    *profile = ctx->iccProfile.empty() ? nullptr : ctx->iccProfile.data();
    *length = ctx->iccProfile.size();
    return KIVCODEC_OK;
}

}  // extern "C"
