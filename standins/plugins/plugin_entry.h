// The two entry points every codec plug-in exports, looked up by name by the library.
#ifndef KIV_STANDIN_PLUGIN_ENTRY_H
#define KIV_STANDIN_PLUGIN_ENTRY_H

#include "KivJpegCodec.h"

#define KIV_PLUGIN_API extern "C" __attribute__((visibility("default")))

KIV_PLUGIN_API android::KivJpegEncoder* create_KivJpegEncoder(android::jpeg_encoder* job);
KIV_PLUGIN_API android::KivJpegDecoder* create_KivJpegDecoder(android::jpeg_decoder* job);

#endif
