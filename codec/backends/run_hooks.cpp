// The registered hooks of the backend with shared codec objects.
#include "codec/backends/run_hooks.h"

namespace kiv {

namespace {

// Zero-initialised before any static initialiser runs, written once by the backend's.
const EncoderRunHooks* gEncoderHooks = nullptr;
const DecoderRunHooks* gDecoderHooks = nullptr;

template <typename Hooks, typename Codec>
const Hooks* hooksFor(const Hooks* registered, const Codec& codec) {
    return registered && registered->isShared(codec) ? registered : nullptr;
}

}  // namespace

bool registerRunHooks(const EncoderRunHooks* hooks) {
    gEncoderHooks = hooks;
    return true;
}

bool registerRunHooks(const DecoderRunHooks* hooks) {
    gDecoderHooks = hooks;
    return true;
}

const EncoderRunHooks* sharedRunHooks(const android::KivJpegEncoder& codec) { return hooksFor(gEncoderHooks, codec); }

const DecoderRunHooks* sharedRunHooks(const android::KivJpegDecoder& codec) { return hooksFor(gDecoderHooks, codec); }

}  // namespace kiv
