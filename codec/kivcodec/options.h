// The options records of the codec interface as the library reads them: the caller's record,
// however old, laid over the defaults.
#ifndef KIV_CODEC_KIVCODEC_OPTIONS_H
#define KIV_CODEC_KIVCODEC_OPTIONS_H

#include "kivcodec.h"

namespace kiv {
namespace codec {

// The defaults overlaid with the first `size` bytes of `given` (the defaults alone for null).
// False when `given` claims a size too small to hold its size field.
bool readDecodeOptions(const kivcodec_decode_options* given, kivcodec_decode_options& out);
bool readEncodeOptions(const kivcodec_encode_options* given, kivcodec_encode_options& out);
bool readTransformOptions(const kivcodec_transform_options* given, kivcodec_transform_options& out);
bool readPngOptions(const kivcodec_png_options* given, kivcodec_png_options& out);
bool readRasterOptions(const kivcodec_raster_options* given, kivcodec_raster_options& out);
bool readResampleOptions(const kivcodec_resample_options* given, kivcodec_resample_options& out);

}  // namespace codec
}  // namespace kiv

#endif
