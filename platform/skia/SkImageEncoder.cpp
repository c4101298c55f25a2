/*
 * Encodes bitmaps as JPEG or PNG to a stream or a file. encodeFile opens a file stream and goes
 * through encodeStream, which checks the bitmap, clamps the quality and calls the subclass's
 * onEncode, where the codec runs. The static one-call forms create a built-in encoder, use it once
 * and delete it; Create can be redirected by the testing factory.
 */
#include "platform/skia/SkImageEncoder.h"

#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <new>

#include "platform/skia/image_codecs.h"

namespace kiv {
namespace skia {

namespace {

class JpegEncoder final : public SkImageEncoder {
protected:
    bool onEncode(SkWStream* stream, const SkBitmap& bitmap, int quality) override {
        return codec::encodeJpeg(stream, bitmap, quality);
    }
};

class PngEncoder final : public SkImageEncoder {
protected:
    bool onEncode(SkWStream* stream, const SkBitmap& bitmap, int) override { return codec::encodePng(stream, bitmap); }
};

// Null means either a type without an encoder or, because of the nothrow new, no memory; callers
// must test for it.
SkImageEncoder* builtInEncoder(SkImageEncoder::Type type) {
    switch (type) {
        case SkImageEncoder::kJPEG_Type: return new (std::nothrow) JpegEncoder;
        case SkImageEncoder::kPNG_Type: return new (std::nothrow) PngEncoder;
        default: return nullptr;
    }
}

std::atomic<SkImageEncoderFactory> sFactoryForTesting{nullptr};

}  // namespace

void SkImageEncoder_SetFactoryForTesting(SkImageEncoderFactory factory) { sFactoryForTesting.store(factory); }

SkImageEncoder::~SkImageEncoder() = default;

SkImageEncoder* SkImageEncoder::Create(Type type) {
    // Loaded once into a local, so a concurrent reset to null cannot slip in between the test and
    // the call.
    if (SkImageEncoderFactory factory = sFactoryForTesting.load()) return factory(type);
    return builtInEncoder(type);
}

bool SkImageEncoder::encodeStream(SkWStream* stream, const SkBitmap& bitmap, int quality) {
    if (stream == nullptr || bitmap.isNull() || bitmap.config() != SkBitmap::kARGB_8888_Config) return false;
    if (quality < 0) quality = 0;
    if (quality > 100) quality = 100;
    return onEncode(stream, bitmap, quality);
}

bool SkImageEncoder::encodeFile(const char* path, const SkBitmap& bitmap, int quality) {
    // Checked before the stream is opened, because opening truncates: a bitmap without pixels
    // leaves an existing file as it was.
    if (path == nullptr || bitmap.isNull()) return false;
    SkFILEWStream file(path);
    if (!file.isValid()) return false;
    const bool encoded = encodeStream(&file, bitmap, quality);
    // Closed even after a failed encode, and before any removal. The result counts too, as
    // buffered bytes may fail to reach the file only at this point.
    const bool closed = file.close();
    if (encoded && closed) return true;
    // Leave no truncated image behind under the name the caller asked for; a name that is no
    // regular file (a device, a FIFO, a link) was written through and stays.
    struct stat info;
    // lstat does not follow a symbolic link, so a link is seen as a link and not as the regular
    // file behind it.
    if (lstat(path, &info) == 0 && S_ISREG(info.st_mode)) remove(path);
    return false;
}

bool SkImageEncoder::EncodeStream(SkWStream* stream, const SkBitmap& bitmap, Type type, int quality) {
    // The built-in table, never the testing factory: the one-call forms stand for the
    // platform's encoders themselves.
    SkImageEncoder* encoder = builtInEncoder(type);
    if (encoder == nullptr) return false;
    const bool ok = encoder->encodeStream(stream, bitmap, quality);
    delete encoder;
    return ok;
}

bool SkImageEncoder::EncodeFile(const char* path, const SkBitmap& bitmap, Type type, int quality) {
    SkImageEncoder* encoder = builtInEncoder(type);
    // Returning here, before encodeFile opens the path, leaves an existing file untouched when
    // there is no encoder.
    if (encoder == nullptr) return false;
    const bool ok = encoder->encodeFile(path, bitmap, quality);
    delete encoder;
    return ok;
}

}  // namespace skia
}  // namespace kiv
