// The encode function behind fastJpegEncodeNV21 and fastJpegEncodeBGRA, hidden from the export
// table. Its log lines keep the name "fastJpegEncode" that callers' logs know; it is not the
// exported C entry point of that name.
#ifndef KIV_CODEC_FASTJPEG_INTERNAL_H
#define KIV_CODEC_FASTJPEG_INTERNAL_H

#include "KivJpegCodec.h"

// The JPEG stream of the raw image in `format`, encoded by the codec that the encoder factory
// picks for TYPE_AUTO, in a malloc'ed buffer of the estimated capacity; null on any failure.
// *outSize (when outSize is not null) receives the stream's length.
namespace kiv {

void* encodeRawToJpeg(int* outSize, const void* inBuffer, int inBufSize, int width, int height, int quality,
                      android::RAW_FORMAT format);

}  // namespace kiv

#endif
