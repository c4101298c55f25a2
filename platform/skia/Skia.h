// The whole 2D layer: bitmaps, canvas, matrix, image encoders and decoder, output streams.
#ifndef KIV_PLATFORM_SKIA_SKIA_H
#define KIV_PLATFORM_SKIA_SKIA_H

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkCanvas.h"
#include "platform/skia/SkImageDecoder.h"
#include "platform/skia/SkImageEncoder.h"
#include "platform/skia/SkMatrix.h"
#include "platform/skia/SkStream.h"

#endif
