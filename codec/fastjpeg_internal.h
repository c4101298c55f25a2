// The encode function behind fastJpegEncodeNV21 and fastJpegEncodeBGRA: a C++ overload of the
// exported C entry point fastJpegEncode, with its own parameters and hidden from the export table.
#ifndef KIV_CODEC_FASTJPEG_INTERNAL_H
#define KIV_CODEC_FASTJPEG_INTERNAL_H

#include "KivJpegCodec.h"

// The JPEG stream of the raw image in `format`, encoded by the codec that the encoder factory
// picks for TYPE_AUTO, in a malloc'ed buffer of the estimated capacity; null on any failure.
// *outSize (when outSize is not null) receives the stream's length.
void* fastJpegEncode(int* outSize, const void* inBuffer, int inBufSize, int width, int height, int quality,
                     android::RAW_FORMAT format);

#endif
