// Choosing an encoder: plug-ins by file name and the built-in backends, in a fixed order per TYPE.
#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "KivJpegSkia.h"
#include "codec/codec_type_order.h"
#include "codec/interface_log.h"
#include "codec/plugin_loader.h"

namespace android {

namespace {

KivJpegEncoder* tryPlugin(jpeg_encoder* job, const char* library) {
    return kiv::loadPluginEncoder(job, library, kiv::kEncoderEntry);
}

}  // namespace

// Order: Quram (TYPE_QURAM only), board (all but SW and ARCSOFT; HW stops there), libjpeg, Skia,
// then ArcSoft (all but HW).
KivJpegEncoder* KivJpegEncoder::create(jpeg_encoder* job, TYPE type) {
    type = kiv::candidateOrderOf(type);
    if (type == TYPE_QURAM) {
        if (KivJpegEncoder* codec = tryPlugin(job, kiv::kQuramPlugin)) return codec;
    }
    if (type != TYPE_ARCSOFT) {
        if (type != TYPE_SW) {
            if (KivJpegEncoder* codec = tryPlugin(job, kiv::kBoardPlugin)) return codec;
            if (type == TYPE_HW) return nullptr;
        }
        KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "Could not load HW codec. Trying libjpeg.");
        if (KivJpegEncoder* codec = create_KivJpegLibjpegEnc(job)) return codec;
        KIV_INTERFACE_LOG(ANDROID_LOG_DEBUG, "Could not load any codec. Trying Skia.");
        if (KivJpegEncoder* codec = create_KivJpegSkia(job)) return codec;
    }
    return tryPlugin(job, kiv::kArcsoftPlugin);
}

KivJpegEncoder* KivJpegEncoder::loadAndCreate(jpeg_encoder* job, const char* library, const char* entry) {
    return kiv::loadPluginEncoder(job, library, entry);
}

}  // namespace android
