// What the start operations ask of a backend whose codec objects are shared between callers. A
// job that finds such an object busy runs on an object of its own instead of waiting for it,
// and an asynchronous job holds the object it runs on until it ends. The backend registers its
// hooks while the library loads; the start operations know no backend by name.
#ifndef KIV_CODEC_BACKENDS_RUN_HOOKS_H
#define KIV_CODEC_BACKENDS_RUN_HOOKS_H

#include "KivJpegCodec.h"

namespace kiv {

template <typename Codec, typename Job>
struct SharedRunHooks {
    // Whether `codec` is exactly one of the backend's shared objects. A class derived from one
    // may run jobs its own way, so it does not count.
    bool (*isShared)(const Codec& codec);
    // Runs `job` to its end on this thread on a new object that nobody else holds or sees.
    int (*runPrivately)(Job* job);
    // One more holder of a shared object (isShared), given back with the codec's release().
    void (*addHolder)(Codec& codec);
};

using EncoderRunHooks = SharedRunHooks<android::KivJpegEncoder, android::jpeg_encoder>;
using DecoderRunHooks = SharedRunHooks<android::KivJpegDecoder, android::jpeg_decoder>;

// One backend of each kind shares its objects. Registered from a static initialiser of the
// backend, before any job can start; `hooks` must live as long as the library.
bool registerRunHooks(const EncoderRunHooks* hooks);
bool registerRunHooks(const DecoderRunHooks* hooks);

// The registered hooks when `codec` is one of that backend's shared objects, else null.
const EncoderRunHooks* sharedRunHooks(const android::KivJpegEncoder& codec);
const DecoderRunHooks* sharedRunHooks(const android::KivJpegDecoder& codec);

}  // namespace kiv

#endif
