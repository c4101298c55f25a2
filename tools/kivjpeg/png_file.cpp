/*
 * Connects libpng's callbacks to a byte vector for reading headers and to a ByteSink for writing
 * images. Both public functions follow one pattern: create the libpng structs with the caller's
 * error string attached, set the jump point, install the I/O callback, then do the work. An error
 * raised by libpng or by a callback goes through reportError, which stores the message and jumps
 * back to that point, where the structs are freed and false is returned. The jump point therefore
 * has to be set before the calls that read or write.
 */
#include "png_file.h"

#include <png.h>
#include <zlib.h>

#include <cstring>


namespace kivjpeg {
namespace {

// The cursor `at` never passes the size of the data, which keeps the subtraction in readFromMemory
// from wrapping.
struct MemoryReader {
    const std::vector<uint8_t>* data;
    size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Compares with what is left: with 100 bytes and `at` at 90, a request for 10 succeeds and one
    // for 11 ends the read. png_error does not return, so the copy below is never reached with too
    // few bytes.
    if (length > r->data->size() - r->at) png_error(png, "data ends early");
    memcpy(out, r->data->data() + r->at, length);
    r->at += length;
}

// libpng requires that an error handler does not return, hence the jump. The message is copied
// first, because the frames that raised it are abandoned.
void reportError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

// Given to libpng because its default handler would print warnings to stderr.
void ignoreWarning(png_structp, png_const_charp) {}

void writeToOutput(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<ByteSink*>(png_get_io_ptr(png));
    // Turns a failed write into a libpng error, so the sink's own message reaches the caller of
    // writePng and no further rows are encoded.
    if (!out->write(data, length)) png_error(png, out->error().c_str());
}

// Must be a real function: given a null pointer, libpng would use its default flush, which treats
// the I/O pointer as a FILE*.
void flushNothing(png_structp) {}

std::string colourName(int type) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY: return "grey";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "grey+alpha";
        case PNG_COLOR_TYPE_RGB: return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        case PNG_COLOR_TYPE_PALETTE: return "palette";
        default: return "unknown";
    }
}

// Expects RGBA with four bytes per pixel and no padding between rows. The scan stops at the first
// pixel that is not fully opaque.
bool alphaOpaque(const PXImage* image) {
    const size_t pixels = static_cast<size_t>(image->width) * image->height;
    for (size_t i = 0; i < pixels; ++i)
        if (image->data[i * 4 + 3] != 0xFF) return false;
    return true;
}

}  // namespace

bool readPngHeader(const std::vector<uint8_t>& data, PngHeader& header, std::string& error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, reportError, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers a failure of either create call, as info stays null when png is null.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    MemoryReader reader{&data, 0};
    png_set_read_fn(png, &reader, readFromMemory);
    // Stops ahead of the first image data. The header is filled only after this succeeds, so a
    // damaged file leaves it untouched.
    png_read_info(png, info);
    header.width = static_cast<int>(png_get_image_width(png, info));
    header.height = static_cast<int>(png_get_image_height(png, info));
    header.bitDepth = png_get_bit_depth(png, info);
    header.colour = colourName(png_get_color_type(png, info));
    header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP) {
        header.icc = true;
        // The profile bytes belong to info, so they are copied before the structs are destroyed.
        header.iccProfile.assign(profile, profile + length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool writePng(const PXImage* image, const PngChoices& choices, ByteSink& out, std::string& error) {
    const int format = static_cast<int>(image->format);
    if (format != PX_FORMAT_RGB8 && format != PX_FORMAT_RGBA) {
        error = "PNG is written from RGB or RGBA pixels";
        return false;
    }
    const int pixelBytes = format == PX_FORMAT_RGB8 ? 3 : 4;
    // The order of the tests means the pixels are scanned only for RGBA input that is not going to
    // grey.
    const bool keepAlpha = pixelBytes == 4 && !choices.grey && !alphaOpaque(image);
    std::vector<uint8_t> row;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, reportError, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, writeToOutput, flushNothing);
    const int type = choices.grey ? PNG_COLOR_TYPE_GRAY : keepAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height), 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A profile libpng finds unfit for the image (say an RGB one on grey) is left out with a
    // warning instead of failing the file.
    png_set_benign_errors(png, 1);
    if (choices.iccProfile && !choices.iccProfile->empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, choices.iccProfile->data(),
                     static_cast<png_uint_32>(choices.iccProfile->size()));
    png_set_compression_level(png, choices.level);
    // Photographs: the Paeth predictor on every row with a low zlib level gives files as small
    // as libpng's defaults (level 6, the best of five filters per row) in a quarter of the time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, choices.level == 0 ? PNG_FILTER_NONE : PNG_FILTER_PAETH);
    // Set explicitly because libpng would otherwise choose Z_FILTERED when row filters are on.
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(image->width) * pixelBytes;
    const int outBytes = choices.grey ? 1 : keepAlpha ? 4 : 3;
    // The row buffer is needed only when channels are dropped; otherwise libpng reads straight
    // from the image.
    if (outBytes != pixelBytes) row.resize(static_cast<size_t>(image->width) * outBytes);
    for (int y = 0; y < image->height; ++y) {
        png_bytep src = image->data + stride * static_cast<size_t>(y);
        if (outBytes != pixelBytes) {
            // Keeps the leading bytes of each pixel: 10 20 30 255 becomes 10 20 30 for RGB and
            // just 10 for grey. Grey is the R value as it stands, with no weighting of the
            // channels.
            for (int x = 0; x < image->width; ++x)
                memcpy(&row[static_cast<size_t>(x) * outBytes], src + static_cast<size_t>(x) * pixelBytes,
                       static_cast<size_t>(outBytes));
            src = row.data();
        }
        png_write_row(png, src);
    }
    // Finishes the PNG stream only; completing the output behind the sink stays with the caller.
    // After an earlier error the sink may already hold part of a file.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace kivjpeg
