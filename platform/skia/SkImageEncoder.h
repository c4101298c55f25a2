// The 2D layer's image encoders: JPEG (libjpeg, colour-converting interface, RGBA input) and
// PNG (libpng, 8-bit RGBA). Encoders read a kARGB_8888_Config bitmap's R, G, B, A bytes; JPEG
// drops alpha, PNG keeps it as stored (unpremultiplied).
#ifndef KIV_PLATFORM_SKIA_SKIMAGEENCODER_H
#define KIV_PLATFORM_SKIA_SKIMAGEENCODER_H

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkStream.h"

namespace kiv {
namespace skia {

class SkImageEncoder {
public:
    enum Type : int {
        kUnknown_Type = 0,
        kJPEG_Type = 4,
        kPNG_Type = 5,
    };

    virtual ~SkImageEncoder();

    // A new encoder for `type` (delete it when done), or null when there is none for that type.
    static SkImageEncoder* Create(Type type);

    // Encode the bitmap in one call. Quality 0-100 (values outside are clamped) is used by JPEG
    // and ignored by PNG. False when the bitmap has no pixels, the type has no encoder, or the
    // encoder or the stream fails; a failed EncodeFile removes the file it created.
    static bool EncodeFile(const char* path, const SkBitmap& bitmap, Type type, int quality);
    static bool EncodeStream(SkWStream* stream, const SkBitmap& bitmap, Type type, int quality);

    bool encodeStream(SkWStream* stream, const SkBitmap& bitmap, int quality);
    bool encodeFile(const char* path, const SkBitmap& bitmap, int quality);

protected:
    virtual bool onEncode(SkWStream* stream, const SkBitmap& bitmap, int quality) = 0;
};

// Test hook: while set, Create() asks `factory` instead of the built-in table, so a test can
// stand for a platform without a JPEG encoder. Null restores the built-in table.
using SkImageEncoderFactory = SkImageEncoder* (*)(SkImageEncoder::Type type);
void SkImageEncoder_SetFactoryForTesting(SkImageEncoderFactory factory);

}  // namespace skia
}  // namespace kiv

#endif
