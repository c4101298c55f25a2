// One attempt at a codec plug-in: open the library, find the entry point, let it build a codec.
#ifndef KIV_CODEC_PLUGIN_LOADER_H
#define KIV_CODEC_PLUGIN_LOADER_H

#include "KivJpegCodec.h"

namespace kiv {

// The plug-in libraries the factories look for, by bare file name on the loader's search path.
constexpr const char kBoardPlugin[] = "libkivjpegboard.so";
constexpr const char kQuramPlugin[] = "libkivjpegquram.so";
constexpr const char kArcsoftPlugin[] = "libkivjpegarcsoft.so";

constexpr const char kEncoderEntry[] = "create_KivJpegEncoder";
constexpr const char kDecoderEntry[] = "create_KivJpegDecoder";

// Opens `library`, calls its `entry` with `job` and returns the codec it builds, with the library
// handle stored in the codec's mLibHandle; release() closes it again. Every failed attempt logs one
// line and leaves the library closed. A missing library is a warning for encoders and an error
// for decoders.
android::KivJpegEncoder* loadPluginEncoder(android::jpeg_encoder* job, const char* library, const char* entry);
android::KivJpegDecoder* loadPluginDecoder(android::jpeg_decoder* job, const char* library, const char* entry);

}  // namespace kiv

#endif
