// "libkivjpegboard.so": stands in for the device's hardware JPEG codec.
#include <new>

#include "plugin_codecs.h"
#include "plugin_entry.h"

using kiv::standin::TurboJpegDecoder;
using kiv::standin::TurboJpegEncoder;

// The codec objects keep this pointer and not a copy of the text, so it needs static lifetime.
static const char kName[] = "TurboJPEG board";

// Null stands for a refused job as well as for failed memory; nothrow keeps an exception from
// crossing the C interface.
android::KivJpegEncoder* create_KivJpegEncoder(android::jpeg_encoder* job) {
    if (!TurboJpegEncoder::accepts(job)) return nullptr;
    return new (std::nothrow) TurboJpegEncoder(android::KivJpegCodec::TYPE_HW, kName);
}

android::KivJpegDecoder* create_KivJpegDecoder(android::jpeg_decoder* job) {
    if (!TurboJpegDecoder::accepts(job)) return nullptr;
    return new (std::nothrow) TurboJpegDecoder(android::KivJpegCodec::TYPE_HW, kName);
}
