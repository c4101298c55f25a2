// The 2D layer's image decoder: JPEG (libjpeg, RGBA output, greyscale and CMYK/YCCK converted)
// and PNG (libpng, every colour type and depth expanded to 8-bit RGBA), chosen by the stream's
// signature. The result is a kARGB_8888_Config bitmap with pixels of its own: R, G, B, A bytes,
// unpremultiplied (PNG alpha exactly as stored in the file, JPEG alpha 255).
#ifndef KIV_PLATFORM_SKIA_SKIMAGEDECODER_H
#define KIV_PLATFORM_SKIA_SKIMAGEDECODER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/skia/SkBitmap.h"

namespace kiv {
namespace skia {

// Caller memory for a decode's pixels, asked for once the image's size is known: packed rows of
// width * 4 bytes, or null to refuse the decode. `untaken` gets back memory given to a decode
// that then failed.
struct PixelMemory {
    void* context;
    uint8_t* (*pixels)(void* context, int width, int height);
    void (*untaken)(void* context, uint8_t* pixels);
};

class SkImageDecoder {
public:
    enum Mode : int {
        kDecodeBounds_Mode = 0,  // geometry only, no pixels
        kDecodePixels_Mode = 1,
    };
    enum Format : int {
        kUnknown_Format = 0,
        kJPEG_Format = 4,
        kPNG_Format = 5,
    };

    // Decodes `size` bytes at `buffer` into `bitmap` (reset first). `preference` may be kNo_Config
    // or kARGB_8888_Config; the result is always kARGB_8888_Config. True with the geometry set
    // and, in kDecodePixels_Mode, pixels owned by the bitmap; false with the bitmap reset when
    // the stream is not a readable JPEG or PNG, or its image would not fit a 32-bit byte size.
    // `format`, when not null, receives the format recognised (kUnknown_Format if none).
    static bool DecodeMemory(const void* buffer, size_t size, SkBitmap* bitmap,
                             SkBitmap::Config preference = SkBitmap::kNo_Config, Mode mode = kDecodePixels_Mode,
                             Format* format = nullptr);

    // Decodes a JPEG stream straight into the memory `memory` gives, the same bytes DecodeMemory
    // would give the bitmap. Taken only where no failure can follow the first written row: false
    // with nothing written (and nothing noted of a decode limit) for any stream it does not take,
    // which DecodeMemory then decodes and judges as ever.
    static bool DecodeJpegInto(const void* buffer, size_t size, const PixelMemory& memory);

    static Format GetStreamFormat(const void* buffer, size_t size);
};

}  // namespace skia
}  // namespace kiv

#endif
