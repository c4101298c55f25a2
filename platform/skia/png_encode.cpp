// PNG encoding through libpng: 8-bit RGBA rows straight from the bitmap, written to the stream.
// libpng errors return through its own longjmp to the recovery point below.
#include <png.h>

#include "platform/skia/image_codecs.h"

namespace kiv {
namespace skia {
namespace codec {

namespace {

void writeToStream(png_structp png, png_bytep data, png_size_t length) {
    SkWStream* stream = static_cast<SkWStream*>(png_get_io_ptr(png));
    if (!stream->write(data, length)) png_error(png, "stream write failed");
}

void flushStream(png_structp png) { static_cast<SkWStream*>(png_get_io_ptr(png))->flush(); }

[[noreturn]] void failEncode(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void ignoreWarning(png_structp, png_const_charp) {}

}  // namespace

bool encodePng(SkWStream* stream, const SkBitmap& bitmap) {
    if (stream == nullptr || bitmap.isNull()) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failEncode, ignoreWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, stream, writeToStream, flushStream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()), static_cast<png_uint_32>(bitmap.height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < bitmap.height(); ++y) png_write_row(png, bitmap.rowAddr(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    stream->flush();
    return true;
}

}  // namespace codec
}  // namespace skia
}  // namespace kiv
