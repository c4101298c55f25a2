// Choosing a decoder: plug-ins by file name and the built-in libjpeg backend, in a fixed order per
// TYPE.
#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "codec/codec_type_order.h"
#include "codec/interface_log.h"
#include "codec/plugin_loader.h"

namespace android {

namespace {

KivJpegDecoder* tryPlugin(jpeg_decoder* job, const char* library) {
    return kiv::loadPluginDecoder(job, library, kiv::kDecoderEntry);
}

}  // namespace

// Order: Quram (TYPE_QURAM only), board (all but SW and ARCSOFT; HW stops there), libjpeg, then
// ArcSoft (all but HW).
KivJpegDecoder* KivJpegDecoder::create(jpeg_decoder* job, TYPE type) {
    type = kiv::candidateOrderOf(type);
    if (type == TYPE_QURAM) {
        if (KivJpegDecoder* codec = tryPlugin(job, kiv::kQuramPlugin)) return codec;
    }
    if (type != TYPE_ARCSOFT) {
        if (type != TYPE_SW) {
            if (KivJpegDecoder* codec = tryPlugin(job, kiv::kBoardPlugin)) return codec;
            if (type == TYPE_HW) return nullptr;
        }
        KIV_INTERFACE_LOG(ANDROID_LOG_WARN, "Jpeg engine could not load any codec. Fallback to libjpeg.");
        if (KivJpegDecoder* codec = create_KivJpegLibjpegDec(job)) return codec;
    }
    KIV_INTERFACE_LOG(ANDROID_LOG_WARN, "Jpeg engine could not load any codec. Fallback to Arcsoft codec.");
    return tryPlugin(job, kiv::kArcsoftPlugin);
}

KivJpegDecoder* KivJpegDecoder::loadAndCreate(jpeg_decoder* job, const char* library, const char* entry) {
    return kiv::loadPluginDecoder(job, library, entry);
}

}  // namespace android
