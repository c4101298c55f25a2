// The state behind a kivcodec_context handle: the last call's failure reason, warnings and
// metadata, and the guard every entry point runs its work under so that no exception leaves the
// C interface.
#ifndef KIV_CODEC_KIVCODEC_CONTEXT_H
#define KIV_CODEC_KIVCODEC_CONTEXT_H

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kivcodec.h"

struct kivcodec_context {
    std::string error;  // "" after a call that succeeded
    kivcodec_warnings warnings{};
    kivcodec_transform_facts transformFacts{};  // of the last kivcodec_transform
    // Kept metadata: the records point into `metadataBytes`, which is filled first and then
    // left alone, so that the pointers stay valid.
    std::vector<uint8_t> metadataBytes;
    std::vector<kivcodec_segment> segments;
    std::vector<uint8_t> iccProfile;
};

namespace kiv {
namespace codec {

// Starts a call on `ctx`: forgets the previous call's reason and warnings. Metadata is kept
// until a call that reads metadata replaces it.
void beginCall(kivcodec_context& ctx);

// Records `reason` (one line) on `ctx` and returns `status`.
int fail(kivcodec_context& ctx, int status, const std::string& reason);

// Notes one warning of the running call.
void addWarning(kivcodec_context& ctx, kivcodec_warning_kind kind, const char* text);

// Forgets the kept metadata.
void clearMetadata(kivcodec_context& ctx);

// Copies the first `size` bytes of `from` into a caller's record whose first field holds the
// size it was compiled with; refuses a size that cannot even hold that field.
template <class Record>
int copyOut(const Record& from, Record* to) {
    if (!to || to->size < sizeof(uint32_t)) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    const uint32_t callerSize = to->size;
    const size_t n = callerSize < sizeof from ? callerSize : sizeof from;
    std::memcpy(static_cast<void*>(to), &from, n);
    to->size = callerSize;
    return KIVCODEC_OK;
}

// Runs `work` (returning a status) so that nothing thrown escapes: an allocation failure becomes
// KIVCODEC_ERROR_OUT_OF_MEMORY, anything else KIVCODEC_ERROR_INTERNAL, each with its reason.
template <class Work>
int guarded(kivcodec_context& ctx, Work&& work) noexcept {
    try {
        beginCall(ctx);
        return work();
    } catch (const std::bad_alloc&) {
        return fail(ctx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory");
    } catch (...) {
        return fail(ctx, KIVCODEC_ERROR_INTERNAL, "unexpected internal failure");
    }
}

}  // namespace codec
}  // namespace kiv

#endif
