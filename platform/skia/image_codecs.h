// The codecs behind SkImageEncoder and SkImageDecoder. Each call owns its libjpeg or libpng
// state and frees it on every path; library errors come back through setjmp recovery points.
#ifndef KIV_PLATFORM_SKIA_IMAGE_CODECS_H
#define KIV_PLATFORM_SKIA_IMAGE_CODECS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageDecoder.h"
#include "platform/skia/SkStream.h"

namespace kiv {
namespace skia {
namespace codec {

// Baseline JPEG, 4:2:0, from the bitmap's R, G, B bytes (alpha ignored). Quality clamped to 1-100.
bool encodeJpeg(SkWStream* stream, const SkBitmap& bitmap, int quality);
// 8-bit RGBA PNG of the bitmap's bytes as stored.
bool encodePng(SkWStream* stream, const SkBitmap& bitmap);

// Decoders reset `bitmap`, set its geometry and, unless boundsOnly, give it pixels of its own.
// On failure the bitmap is left reset.
bool decodeJpeg(const uint8_t* data, size_t size, SkBitmap* bitmap, bool boundsOnly);
// RGBA rows straight into caller memory; see SkImageDecoder::DecodeJpegInto.
bool decodeJpegInto(const uint8_t* data, size_t size, const PixelMemory& memory);
bool decodePng(const uint8_t* data, size_t size, SkBitmap* bitmap, bool boundsOnly);

}  // namespace codec
}  // namespace skia
}  // namespace kiv

#endif
