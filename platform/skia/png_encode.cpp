// PNG encoding of a bitmap: its 8-bit RGBA rows as stored, through the library's banded writer
// (Paeth rows, zlib level 2: files about as small as libpng's defaults give, several times
// faster, and on every core for large bitmaps), its chunks written to the stream as they are put
// together rather than copied into one block first.
#include "platform/skia/image_codecs.h"
#include "platform/skia/png_writer.h"

namespace kiv {
namespace skia {
namespace codec {

bool encodePng(SkWStream* stream, const SkBitmap& bitmap) {
    if (stream == nullptr || bitmap.isNull()) return false;
    PngPixels pixels;
    pixels.data = static_cast<const std::uint8_t*>(bitmap.getPixels());
    pixels.stride = static_cast<std::ptrdiff_t>(bitmap.rowBytes());
    pixels.width = bitmap.width();
    pixels.height = bitmap.height();
    pixels.pixelBytes = 4;
    pixels.channels = 4;
    auto toStream = [](void* context, const std::uint8_t* data, std::size_t length) {
        return static_cast<SkWStream*>(context)->write(data, length);
    };
    const bool written = writePngTo(pixels, PngSettings{}, toStream, stream) == PngOutcome::Done;
    stream->flush();
    return written;
}

}  // namespace codec
}  // namespace skia
}  // namespace kiv
