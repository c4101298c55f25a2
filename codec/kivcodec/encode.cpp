#include "codec/kivcodec/context.h"
#include "codec/kivcodec/options.h"

using namespace kiv::codec;

extern "C" int kivcodec_encode(kivcodec_context* ctx, const kivcodec_planes* image,
                               const kivcodec_encode_options* options, void** jpeg, size_t* jpeg_size) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    (void)image, (void)options, (void)jpeg, (void)jpeg_size;
    return guarded(*ctx, [&] { return fail(*ctx, KIVCODEC_ERROR_UNSUPPORTED, "not built yet"); });
}
