// JPEG decoding through libjpeg's colour-converting interface, from memory, to R, G, B, A rows
// (JCS_EXT_RGBA). Greyscale converts in libjpeg; CMYK and YCCK come out as CMYK and are turned
// into RGB here, Adobe's inverted CMYK being the usual case.
#include <string.h>

#include "codec/backends/libjpeg_band_decode.h"
#include "diag/decode_limits.h"
#include "diag/jpeg_limits.h"
#include "platform/skia/image_codecs.h"
#include "platform/skia/jpeg_error.h"

namespace kiv {
namespace skia {
namespace codec {

namespace {

const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

// All data was handed over at once; running out means the stream is truncated. As libjpeg's own
// memory source does, warn and supply an end-of-image marker, so that what was decoded stays.
boolean fillInputBuffer(j_decompress_ptr info) {
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kFakeEndOfImage;
    info->src->bytes_in_buffer = sizeof kFakeEndOfImage;
    return TRUE;
}

void skipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    while (static_cast<size_t>(count) > src->bytes_in_buffer) {
        count -= static_cast<long>(src->bytes_in_buffer);
        fillInputBuffer(info);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

void useMemorySource(j_decompress_ptr info, jpeg_source_mgr* src, const uint8_t* data, size_t size) {
    src->init_source = initSource;
    src->fill_input_buffer = fillInputBuffer;
    src->skip_input_data = skipInputData;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = termSource;
    src->next_input_byte = data;
    src->bytes_in_buffer = size;
    info->src = src;
}

inline uint8_t multiply255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// In place: C, M, Y, K bytes to R, G, B, 255.
void cmykRowToRgba(uint8_t* row, int width, bool inverted) {
    for (int x = 0; x < width; ++x, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = multiply255(c, k);
        row[1] = multiply255(m, k);
        row[2] = multiply255(y, k);
        row[3] = 255;
    }
}

// Bands of a large stream decoded on several threads straight into the bitmap's rows; the lines
// a band's stream carries above its own go to a row of scratch.
struct BitmapBands {
    SkBitmap* bitmap;
    bool cmyk;
    bool inverted;
};

bool readBitmapBand(void* context, j_decompress_ptr band, int streamTop, int top, int lines, void* scratch) {
    const BitmapBands& out = *static_cast<BitmapBands*>(context);
    const int end = top + lines;
    for (int line = streamTop + static_cast<int>(band->output_scanline); line < end;
         line = streamTop + static_cast<int>(band->output_scanline)) {
        JSAMPROW row = line >= top ? out.bitmap->rowAddr(line) : static_cast<JSAMPROW>(scratch);
        if (jpeg_read_scanlines(band, &row, 1) != 1) return false;
        if (out.cmyk && line >= top) cmykRowToRgba(row, out.bitmap->width(), out.inverted);
    }
    return true;
}

void bitmapBandDone(void*, int, int) {}

}  // namespace

bool decodeJpeg(const uint8_t* data, size_t size, SkBitmap* bitmap, bool boundsOnly) {
    bitmap->reset();
    if (data == nullptr || size == 0) return false;
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    jpeg_source_mgr source;
    memset(&info, 0, sizeof info);
    info.err = installJpegErrorManager(&errors);
    if (setjmp(errors.recovery)) {
        const kiv::DecodeLimit limit = kiv::limitBehindJpegError(reinterpret_cast<j_common_ptr>(&info));
        if (limit != kiv::DecodeLimit::None) kiv::noteDecodeRefusal(limit);
        jpeg_destroy_decompress(&info);
        bitmap->reset();
        return false;
    }
    jpeg_create_decompress(&info);
    kiv::limitJpegDecode(&info);
    useMemorySource(&info, &source, data, size);
    jpeg_read_header(&info, TRUE);
    // Nothing is made for an image over the pixel limit; its bounds alone are still given.
    if (!boundsOnly && kiv::exceedsPixelLimit(info.image_width, info.image_height)) {
        kiv::noteDecodeRefusal(kiv::DecodeLimit::Pixels, info.image_width, info.image_height);
        jpeg_destroy_decompress(&info);
        return false;
    }

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&info);
    if (info.output_components != 4 ||
        !bitmap->setConfig(SkBitmap::kARGB_8888_Config, static_cast<int>(info.output_width),
                           static_cast<int>(info.output_height))) {
        jpeg_destroy_decompress(&info);
        bitmap->reset();
        return false;
    }
    if (boundsOnly) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    // Started first: libjpeg sizes its working memory here and refuses what is over the memory
    // limit, and a progressive stream is read through, scan by scan, before the pixels are made.
    jpeg_start_decompress(&info);
    if (!bitmap->allocPixels()) {
        jpeg_destroy_decompress(&info);
        bitmap->reset();
        return false;
    }
    // Adobe's encoders write CMYK inverted and mark it; YCCK is always stored that way.
    const bool inverted = info.saw_Adobe_marker != 0;
    BitmapBands bands{bitmap, cmyk, inverted};
    const kiv::libjpeg::BandReader reader{&bands, readBitmapBand, bitmapBandDone,
                                          static_cast<size_t>(info.output_width) * 4, 1};
    if (kiv::libjpeg::decodeInResyncedBands(&info, data, size, reader)) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW row = bitmap->rowAddr(y);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
        if (cmyk) cmykRowToRgba(row, bitmap->width(), inverted);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace codec
}  // namespace skia
}  // namespace kiv
