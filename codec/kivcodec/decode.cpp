#include "codec/kivcodec/context.h"
#include "codec/kivcodec/options.h"

using namespace kiv::codec;

extern "C" {

int kivcodec_read_header(kivcodec_context* ctx, const void* data, size_t size, const kivcodec_decode_options* options,
                         kivcodec_header* header) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    (void)data, (void)size, (void)options, (void)header;
    return guarded(*ctx, [&] { return fail(*ctx, KIVCODEC_ERROR_UNSUPPORTED, "not built yet"); });
}

int kivcodec_decode(kivcodec_context* ctx, const void* data, size_t size, const kivcodec_decode_options* options,
                    kivcodec_planes* image) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    (void)data, (void)size, (void)options, (void)image;
    return guarded(*ctx, [&] { return fail(*ctx, KIVCODEC_ERROR_UNSUPPORTED, "not built yet"); });
}

int kivcodec_decode_into(kivcodec_context* ctx, const void* data, size_t size, const kivcodec_decode_options* options,
                         const kivcodec_planes* image) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    (void)data, (void)size, (void)options, (void)image;
    return guarded(*ctx, [&] { return fail(*ctx, KIVCODEC_ERROR_UNSUPPORTED, "not built yet"); });
}

}  // extern "C"
