// A PNG's header, ICC profile, EXIF and XMP through the library's codec interface: the chunks
// before the image data.
#include <string>
#include <vector>

#include "exif_orientation.h"
#include "kivcodec.h"
#include "png_file.h"
#include "png_metadata.h"

namespace kivjpeg {
namespace {

std::string colourName(uint32_t space) {
    switch (space) {
        case KIVCODEC_COLOUR_GREY: return "grey";
        case KIVCODEC_COLOUR_GREY_ALPHA: return "grey+alpha";
        case KIVCODEC_COLOUR_RGB: return "RGB";
        case KIVCODEC_COLOUR_RGBA: return "RGBA";
        case KIVCODEC_COLOUR_PALETTE: return "palette";
        // A colour space outside the five still gives a printable name and does not fail the
        // header.
        default: return "unknown";
    }
}

}  // namespace

// Everything the library returns by pointer is copied into the header before the context is
// destroyed; the caller's header is left untouched on failure.
bool readPngHeader(const std::vector<uint8_t>& data, PngHeader& header, std::string& error) {
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) {
        error = "out of memory";
        return false;
    }
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    // The text chunks are needed as well, since XMP and raw profiles are looked for in them.
    options.flags = KIVCODEC_DECODE_METADATA | KIVCODEC_DECODE_PNG_TEXT;
    kivcodec_header h{};
    // Tells the library how large the caller's structure is, so it must be set before the call.
    h.size = sizeof h;
    const int status = kivcodec_read_header(ctx, data.data(), data.size(), &options, &h);
    // A readable header of another image kind also counts as failure, with its own message below.
    const bool ok = status == KIVCODEC_OK && h.kind == KIVCODEC_KIND_PNG;
    if (ok) {
        header.width = h.width;
        header.height = h.height;
        header.bitDepth = h.precision;
        header.colour = colourName(h.colour_space);
        header.interlaced = (h.flags & KIVCODEC_HEADER_INTERLACED) != 0;
        header.icc = (h.flags & KIVCODEC_HEADER_ICC) != 0;
        const uint8_t* profile = nullptr;
        size_t length = 0;
        kivcodec_get_icc_profile(ctx, &profile, &length);
        // Without a profile the pointer stays null and the vector keeps what it had.
        if (profile) header.iccProfile.assign(profile, profile + length);
        const kivcodec_segment* chunks = nullptr;
        size_t count = 0;
        kivcodec_get_segments(ctx, &chunks, &count);
        // The segments hold their own bytes, so they outlive the chunks.
        header.segments = segmentsOfPngChunks(chunks, count);
        // At most one segment is EXIF; with none, the orientation stays as it was.
        for (const JpegSegment& s : header.segments)
            if (isExifPayload(s.payload)) header.orientation = exifOrientation(s.payload);
    } else {
        error = status != KIVCODEC_OK ? kivcodec_last_error(ctx) : "not a PNG file";
    }
    kivcodec_destroy(ctx);
    return ok;
}

}  // namespace kivjpeg
