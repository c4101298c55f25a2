/*
 * Recognises a stream by its leading bytes and passes it to the matching codec, which does the
 * decoding. GetStreamFormat is the gate for both decode calls, so a null buffer or an unknown
 * signature never reaches a codec.
 */
#include "platform/skia/SkImageDecoder.h"

#include <string.h>

#include "platform/skia/image_codecs.h"

namespace kiv {
namespace skia {

SkImageDecoder::Format SkImageDecoder::GetStreamFormat(const void* buffer, size_t size) {
    static const unsigned char kJpegSignature[2] = {0xFF, 0xD8};
    static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (buffer == nullptr) return kUnknown_Format;
    // The size is tested first, so memcmp never reads past a buffer shorter than the signature.
    if (size >= sizeof kJpegSignature && memcmp(buffer, kJpegSignature, sizeof kJpegSignature) == 0)
        return kJPEG_Format;
    if (size >= sizeof kPngSignature && memcmp(buffer, kPngSignature, sizeof kPngSignature) == 0) return kPNG_Format;
    return kUnknown_Format;
}

bool SkImageDecoder::DecodeMemory(const void* buffer, size_t size, SkBitmap* bitmap, SkBitmap::Config preference,
                                  Mode mode, Format* format) {
    const Format found = GetStreamFormat(buffer, size);
    // Reported before the other checks, so the caller learns the format even when bitmap is null
    // or the preference is refused.
    if (format != nullptr) *format = found;
    if (bitmap == nullptr) return false;
    // Resetting ahead of the remaining checks means a refused call leaves no earlier image in the
    // bitmap.
    bitmap->reset();
    if (preference != SkBitmap::kNo_Config && preference != SkBitmap::kARGB_8888_Config) return false;
    const bool boundsOnly = mode == kDecodeBounds_Mode;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    switch (found) {
        case kJPEG_Format: return codec::decodeJpeg(data, size, bitmap, boundsOnly);
        case kPNG_Format: return codec::decodePng(data, size, bitmap, boundsOnly);
        default: return false;
    }
}

bool SkImageDecoder::DecodeJpegInto(const void* buffer, size_t size, const PixelMemory& memory) {
    if (GetStreamFormat(buffer, size) != kJPEG_Format) return false;
    return codec::decodeJpegInto(static_cast<const uint8_t*>(buffer), size, memory);
}

}  // namespace skia
}  // namespace kiv
