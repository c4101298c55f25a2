// JPEG decoding through libjpeg's colour-converting interface, from memory, to R, G, B, A rows
// (JCS_EXT_RGBA). Greyscale converts in libjpeg; CMYK and YCCK come out as CMYK and are turned
// into RGB here.
#include <stdint.h>
#include <string.h>

#include "codec/backends/libjpeg_band_decode.h"
#include "diag/decode_limits.h"
#include "diag/jpeg_limits.h"
#include "platform/skia/image_codecs.h"
#include "platform/skia/jpeg_error.h"
#include "platform/skia/out_of_memory.h"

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

// In place: C, M, Y, K bytes to R, G, B, 255. The samples are taken as stored inverted (255 no
// ink), as Adobe's encoders write them, whether or not the stream carries Adobe's marker: libjpeg
// cannot tell, and its own programs, browsers and the codec interface read every CMYK stream so.
void cmykRowToRgba(uint8_t* row, int width) {
    for (int x = 0; x < width; ++x, row += 4) {
        const unsigned k = row[3];
        row[0] = multiply255(row[0], k);
        row[1] = multiply255(row[1], k);
        row[2] = multiply255(row[2], k);
        row[3] = 255;
    }
}

// Where the decoded rows go: `rowBytes` apart from `base`, `width` pixels each.
struct RowTarget {
    uint8_t* base;
    size_t rowBytes;
    int width;
    bool cmyk;
    uint8_t* row(int y) const { return base + rowBytes * static_cast<size_t>(y); }
};

// Bands of a large stream decoded on several threads straight into the target's rows; the lines
// a band's stream carries above its own go to a row of scratch.
bool readTargetBand(void* context, j_decompress_ptr band, int streamTop, int top, int lines, void* scratch) {
    const RowTarget& out = *static_cast<RowTarget*>(context);
    const int end = top + lines;
    for (int line = streamTop + static_cast<int>(band->output_scanline); line < end;
         line = streamTop + static_cast<int>(band->output_scanline)) {
        JSAMPROW row = line >= top ? out.row(line) : static_cast<JSAMPROW>(scratch);
        if (jpeg_read_scanlines(band, &row, 1) != 1) return false;
        if (out.cmyk && line >= top) cmykRowToRgba(row, out.width);
    }
    return true;
}

void targetBandDone(void*, int, int) {}

// Every row of a started decompression into the target, in bands over the pool where the stream
// allows it, else row by row; then the rest of the stream is read through.
void readAllRows(jpeg_decompress_struct& info, const uint8_t* data, size_t size, RowTarget& target) {
    const kiv::libjpeg::BandReader reader{&target, readTargetBand, targetBandDone,
                                          static_cast<size_t>(info.output_width) * 4, 1};
    if (kiv::libjpeg::decodeInResyncedBands(&info, data, size, reader)) return;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = target.row(static_cast<int>(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
        if (target.cmyk) cmykRowToRgba(row, target.width);
    }
    jpeg_finish_decompress(&info);
}

// Reads the header and sets the RGBA (or CMYK) output. False for a stream whose output is not 4
// bytes a pixel.
bool readHeaderForRgba(jpeg_decompress_struct& info, jpeg_source_mgr& source, const uint8_t* data, size_t size) {
    kiv::limitJpegDecode(&info);
    useMemorySource(&info, &source, data, size);
    jpeg_read_header(&info, TRUE);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&info);
    return info.output_components == 4;
}

// Whether nothing after the header can make libjpeg fail once rows are written: a stream of
// several scans is read through before the first row, and a single scan is followed only by
// restart markers up to the end-of-image marker (or by nothing, which reads as a cut stream).
// Any other marker is parsed after the last row, and may be refused there.
bool failsOnlyBeforeTheRows(j_decompress_ptr info, const uint8_t* end) {
    if (jpeg_has_multiple_scans(info)) return true;
    const uint8_t* at = info->src->next_input_byte;
    while (at < end) {
        const void* hit = memchr(at, 0xFF, static_cast<size_t>(end - at));
        if (!hit) return true;
        at = static_cast<const uint8_t*>(hit) + 1;
        while (at < end && *at == 0xFF) ++at;
        if (at == end) return true;
        const uint8_t code = *at++;
        if (code == 0 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7)) continue;
        return code == JPEG_EOI;
    }
    return true;
}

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
        if (limit == kiv::DecodeLimit::None && info.err->msg_code == JERR_OUT_OF_MEMORY) noteOutOfMemory();
        jpeg_destroy_decompress(&info);
        bitmap->reset();
        return false;
    }
    jpeg_create_decompress(&info);
    const bool fourBytes = readHeaderForRgba(info, source, data, size);
    // Nothing is made for an image over the pixel limit; its bounds alone are still given.
    if (!boundsOnly && kiv::exceedsPixelLimit(info.image_width, info.image_height)) {
        kiv::noteDecodeRefusal(kiv::DecodeLimit::Pixels, info.image_width, info.image_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (!fourBytes || !bitmap->setConfig(SkBitmap::kARGB_8888_Config, static_cast<int>(info.output_width),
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
        noteOutOfMemory();
        jpeg_destroy_decompress(&info);
        bitmap->reset();
        return false;
    }
    RowTarget target{static_cast<uint8_t*>(bitmap->getPixels()), bitmap->rowBytes(), bitmap->width(),
                     info.out_color_space == JCS_CMYK};
    readAllRows(info, data, size, target);
    jpeg_destroy_decompress(&info);
    return true;
}

bool decodeJpegInto(const uint8_t* data, size_t size, const PixelMemory& memory) {
    if (data == nullptr || size == 0) return false;
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    jpeg_source_mgr source;
    memset(&info, 0, sizeof info);
    info.err = installJpegErrorManager(&errors);
    // Nothing libjpeg raises once the rows are out can land here with the memory taken (see
    // failsOnlyBeforeTheRows); were it to, the memory is given back all the same.
    uint8_t* volatile pixels = nullptr;
    if (setjmp(errors.recovery)) {
        if (pixels) memory.untaken(memory.context, pixels);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    const bool taken = readHeaderForRgba(info, source, data, size) &&
                       !kiv::exceedsPixelLimit(info.image_width, info.image_height) &&
                       4 * static_cast<uint64_t>(info.output_width) * info.output_height <= INT32_MAX &&
                       failsOnlyBeforeTheRows(&info, data + size);
    if (taken) {
        jpeg_start_decompress(&info);
        pixels = memory.pixels(memory.context, static_cast<int>(info.output_width),
                               static_cast<int>(info.output_height));
    }
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    RowTarget target{pixels, static_cast<size_t>(info.output_width) * 4, static_cast<int>(info.output_width),
                     info.out_color_space == JCS_CMYK};
    readAllRows(info, data, size, target);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace codec
}  // namespace skia
}  // namespace kiv
