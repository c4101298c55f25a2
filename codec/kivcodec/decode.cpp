// The decode entry points: which decoder the bytes need, the output's size with any turn, and
// the output either in a new buffer or in the caller's planes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "codec/kivcodec/context.h"
#include "codec/kivcodec/jpeg_decode.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/memory_advice.h"
#include "codec/kivcodec/options.h"
#include "codec/kivcodec/orient.h"
#include "codec/kivcodec/png_decode.h"
#include "codec/kivcodec/raster_decode.h"
#include "codec/kivcodec/raster_header.h"
#include "diag/decode_limits.h"

namespace kiv {
namespace codec {
namespace {

// The size is tested first, so no byte is read from shorter data, including the null pointer with
// size 0 that openSource lets through.
bool isJpeg(const uint8_t* d, std::size_t size) { return size >= 2 && d[0] == 0xFF && d[1] == 0xD8; }

bool isPng(const uint8_t* d, std::size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(d, signature, 8) == 0;
}

// The turn a decode applies: the image's orientation when asked for, else none.
int turnOf(const ImageDecode& decoder, const kivcodec_decode_options& options) {
    // 1 stands for "no turn" throughout this code. An orientation outside 2 to 8, such as 0 or 9,
    // is treated the same way.
    if (!(options.flags & KIVCODEC_DECODE_AUTO_ORIENT)) return 1;
    const int o = decoder.orientation();
    return o >= 2 && o <= 8 ? o : 1;
}

// Frees a decoder made on the heap, or only ends one made in place.
struct EndDecoder {
    // False by default, so a decoder stored with reset is deleted from the heap. The JPEG case has
    // to assign a whole unique_ptr instead, because reset would keep this deleter and call delete
    // on memory inside Opened.
    bool inPlace = false;
    void operator()(ImageDecode* decoder) const {
        if (inPlace)
            decoder->~ImageDecode();
        else
            delete decoder;
    }
};

// Everything one call needs about its source. It has to stay where it was created, since decoder
// may point into its own jpegRoom. Members are destroyed in reverse order, so the decoder ends
// while the room and the options declared before it still exist.
struct Opened {
    kivcodec_decode_options options;
    // A JPEG decoder is made here rather than on the heap, so that a decode into the caller's
    // planes of the same size again allocates nothing.
    alignas(JpegDecode) unsigned char jpegRoom[sizeof(JpegDecode)];
    std::unique_ptr<ImageDecode, EndDecoder> decoder;
    int turn = 1;
    int width = 0, height = 0;  // of the output, after the turn
};

// Common first half of the calls below: reads the options, picks a decoder by the leading bytes,
// lets it read the header, then works out the turn and the output size. No pixel is decoded and
// the pixel limit is not judged here; callers that hand out pixels call checkPixelLimit
// themselves.
int openSource(kivcodec_context& ctx, const void* data, std::size_t size, const kivcodec_decode_options* given,
               Opened& opened) {
    // What the handle kept belongs to the picture it last read: a new read without
    // KIVCODEC_DECODE_METADATA, or one that fails, must not report it as this picture's.
    clearMetadata(ctx);
    if (!readDecodeOptions(given, opened.options))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the options record states no size");
    if (!data && size) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "no data");
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (isJpeg(bytes, size))
        opened.decoder = std::unique_ptr<ImageDecode, EndDecoder>(new (opened.jpegRoom) JpegDecode(ctx, opened.options),
                                                                  EndDecoder{true});
    else if (isPng(bytes, size))
        opened.decoder.reset(new PngDecode(ctx, opened.options));
    else if (looksLikePnm(bytes, size) || looksLikeBmp(bytes, size))
        opened.decoder.reset(new RasterDecode(ctx, opened.options));
    else
        return fail(ctx, KIVCODEC_ERROR_NOT_AN_IMAGE, "not a JPEG, PNG, PNM or BMP file");
    // This form of test, used throughout, relies on KIVCODEC_OK being 0: any other status is
    // returned at once, with the reason left to whoever produced it.
    if (const int status = opened.decoder->open(bytes, size)) return status;
    opened.turn = turnOf(*opened.decoder, opened.options);
    const Window w = opened.decoder->window();
    // A turn that swaps the sides makes a 640x480 window a 480x640 output. From here on, width and
    // height in Opened mean the turned size, while window() still gives the stored one.
    const bool swap = swapsSides(opened.turn);
    opened.width = swap ? w.height : w.width;
    opened.height = swap ? w.width : w.height;
    // Only an actual turn is refused; the same format decodes normally when the turn is 1, even
    // with auto-orient asked for.
    if (opened.turn != 1 && !canOrient(opened.decoder->outputFormat()))
        return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "packed 4:2:2 output cannot be turned upright");
    return KIVCODEC_OK;
}

// The pixel limit, judged on the stored size before anything is made for the image, and then
// whether the data holds what the header claims, where the format can tell before decoding.
int checkPixelLimit(kivcodec_context& ctx, const ImageDecode& decoder) {
    int64_t width = 0, height = 0;
    decoder.storedSize(width, height);
    // Within the limit, the answer is the decoder's own check of its data, so a non-OK status from
    // this function does not always mean the image was too large.
    if (!exceedsPixelLimit(width, height)) return decoder.checkData();
    char line[160];
    describeRefusal(DecodeRefusal{DecodeLimit::Pixels, width, height}, line, sizeof line);
    return fail(ctx, KIVCODEC_ERROR_LIMIT, line);
}

int decodeOpened(kivcodec_context& ctx, Opened& opened, const kivcodec_planes& out) {
    // Without a turn the decoder writes straight into the output. With one, the window is first
    // decoded into a temporary buffer of the stored size, so both copies exist at once. An
    // allocation failure here throws and is turned into a status by guarded.
    if (opened.turn == 1) return opened.decoder->decodeInto(out);
    // The window decoded as stored, then turned into the output.
    const Window w = opened.decoder->window();
    const uint32_t format = opened.decoder->outputFormat();
    const std::size_t bytes = tightBytes(layoutPlanes(format, w.width, w.height));
    std::unique_ptr<uint8_t[]> stored(new uint8_t[bytes]);
    kivcodec_planes storedPlanes;
    pointTight(storedPlanes, format, w.width, w.height, stored.get());
    if (const int status = opened.decoder->decodeInto(storedPlanes)) return status;
    orient(storedPlanes, opened.turn, out, opened.options.threads);
    (void)ctx;
    return KIVCODEC_OK;
}

int readHeader(kivcodec_context& ctx, const void* data, std::size_t size, const kivcodec_decode_options* options,
               kivcodec_header* header) {
    // Checked before the source is opened, so that a record copyOut would refuse costs no header
    // parsing.
    if (!header || header->size < sizeof(uint32_t))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "no header record, or one that states no size");
    Opened opened;
    if (const int status = openSource(ctx, data, size, options, opened)) return status;
    kivcodec_header facts{};
    facts.size = sizeof facts;
    opened.decoder->describe(facts);
    // Set after describe, so these fields hold the size after window and turn. The pixel limit is
    // not applied in this function, so the header of an image above it can still be read.
    facts.output_width = opened.width;
    facts.output_height = opened.height;
    facts.output_format = opened.decoder->outputFormat();
    return copyOut(facts, header);
}

int decodeNew(kivcodec_context& ctx, const void* data, std::size_t size, const kivcodec_decode_options* options,
              kivcodec_planes* image) {
    if (!image) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "no image record");
    // Cleared before anything can fail, so that after an error the caller finds an empty record
    // and no stale pointers. The real planes are stored only once the decode has succeeded.
    std::memset(image, 0, sizeof *image);
    Opened opened;
    if (const int status = openSource(ctx, data, size, options, opened)) return status;
    // Must come before the allocation below, whose size is derived from what the header claims.
    if (const int status = checkPixelLimit(ctx, *opened.decoder)) return status;
    const uint32_t format = opened.decoder->outputFormat();
    const std::size_t bytes = tightBytes(layoutPlanes(format, opened.width, opened.height));
    // Taken with malloc because the caller gives it back through kivcodec_free, which calls free.
    // A size of 0 also ends in the out-of-memory status.
    auto* buffer = static_cast<uint8_t*>(bytes ? std::malloc(bytes) : nullptr);
    if (!buffer) return fail(ctx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory for the decoded image");
    adviseHugePages(buffer, bytes);
    kivcodec_planes planes;
    pointTight(planes, format, opened.width, opened.height, buffer);
    int status;
    // The buffer is a plain pointer, so an exception has to free it here before passing on to
    // guarded, which makes a status of it.
    try {
        status = decodeOpened(ctx, opened, planes);
    } catch (...) {
        std::free(buffer);
        throw;
    }
    if (status != KIVCODEC_OK) {
        std::free(buffer);
        return status;
    }
    *image = planes;
    return KIVCODEC_OK;
}

int decodeCallers(kivcodec_context& ctx, const void* data, std::size_t size, const kivcodec_decode_options* options,
                  const kivcodec_planes* image) {
    if (!image) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "no image record");
    kivcodec_decode_options chosen;
    if (!readDecodeOptions(options, chosen))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the options record states no size");
    // The format of the caller's planes replaces the one in the options, since the decoder must
    // write what those planes are laid out for.
    chosen.format = image->format;
    const char* reason = "";
    if (checkPlanes(*image, reason) != KIVCODEC_OK) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, reason);
    Opened opened;
    if (const int status = openSource(ctx, data, size, &chosen, opened)) return status;
    if (const int status = checkPixelLimit(ctx, *opened.decoder)) return status;
    // The sizes must match exactly, after any turn: a 640x480 picture turned on its side needs
    // 480x640 planes, and larger planes are refused too. Nothing has been written to them at this
    // point.
    if (opened.width != image->width || opened.height != image->height)
        return fail(ctx, KIVCODEC_ERROR_BUFFER_TOO_SMALL,
                    "the planes are " + std::to_string(image->width) + "x" + std::to_string(image->height) +
                        " and the output is " + std::to_string(opened.width) + "x" + std::to_string(opened.height));
    return decodeOpened(ctx, opened, *image);
}

// Hands out pixels without decoding or copying them, which works only if the source already holds
// them in the output's layout and no turn is wanted. The decoder ends when this function returns,
// so the pointer from storedOutput has to refer to memory that outlives it.
int viewPixels(kivcodec_context& ctx, const void* data, std::size_t size, const kivcodec_decode_options* options,
               kivcodec_planes* view) {
    if (!view) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "no image record");
    std::memset(view, 0, sizeof *view);
    Opened opened;
    if (const int status = openSource(ctx, data, size, options, opened)) return status;
    const uint8_t* stored = opened.decoder->storedOutput();
    if (!stored || opened.turn != 1)
        return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "the pixels are not stored as the output holds them: decode them");
    // Needed although nothing is allocated: it also runs checkData, which tells whether the data
    // really holds the pixels the view is about to point at.
    if (const int status = checkPixelLimit(ctx, *opened.decoder)) return status;
    // The const_cast is there because the planes record holds writable pointers; the caller should
    // only read through this view and must not free it.
    pointTight(*view, opened.decoder->outputFormat(), opened.width, opened.height, const_cast<uint8_t*>(stored));
    return KIVCODEC_OK;
}

}  // namespace
}  // namespace codec
}  // namespace kiv

using namespace kiv::codec;

extern "C" {

int kivcodec_read_header(kivcodec_context* ctx, const void* data, size_t size, const kivcodec_decode_options* options,
                         kivcodec_header* header) {
    // A null handle is refused outside guarded, which needs a context to reset and to record a
    // reason on. The status is then all the caller learns.
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] { return readHeader(*ctx, data, size, options, header); });
}

int kivcodec_decode(kivcodec_context* ctx, const void* data, size_t size, const kivcodec_decode_options* options,
                    kivcodec_planes* image) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] { return decodeNew(*ctx, data, size, options, image); });
}

int kivcodec_decode_into(kivcodec_context* ctx, const void* data, size_t size, const kivcodec_decode_options* options,
                         const kivcodec_planes* image) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] { return decodeCallers(*ctx, data, size, options, image); });
}

int kivcodec_view_pixels(kivcodec_context* ctx, const void* data, size_t size, const kivcodec_decode_options* options,
                         kivcodec_planes* view) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] { return viewPixels(*ctx, data, size, options, view); });
}

}  // extern "C"
