/*
 * Encodes a record as a whole PNG in memory, then hands it to the sink in a single write. The
 * encoder's structures only point at the pixels, the profile and the metadata chunks, so all of
 * these must stay alive and unchanged until the encoding call returns.
 */
#include "png_file.h"

#include <cstring>

#include "kivcodec.h"
#include "png_metadata.h"

namespace kivjpeg {

bool writePng(const PXImage* image, const PngChoices& choices, ByteSink& out, std::string& error) {
    const uint32_t format = image->format;
    if (format != PX_FORMAT_RGB8 && format != PX_FORMAT_RGBA) {
        error = "PNG is written from RGB or RGBA pixels";
        return false;
    }
    const int pixelBytes = format == PX_FORMAT_RGB8 ? 3 : 4;
    kivcodec_planes planes{};
    planes.format = format;
    planes.width = image->width;
    planes.height = image->height;
    // Rows are taken as tightly packed: 100 RGB8 pixels make a stride of 300 bytes.
    planes.stride[0] = image->width * pixelBytes;
    planes.data[0] = image->data;
    kivcodec_png_options options;
    kivcodec_png_options_init(&options);
    options.level = choices.level;
    // Photographs: the Paeth predictor on every row with a low zlib level gives files as small
    // as libpng's defaults (level 6, the best of five filters per row) in a quarter of the time.
    options.filter = choices.level == 0 ? KIVCODEC_PNG_FILTER_NONE : KIVCODEC_PNG_FILTER_PAETH;
    options.flags = choices.grey ? KIVCODEC_PNG_GREY : KIVCODEC_PNG_OPAQUE_RGB;
    // A grey PNG may not carry an RGB profile, so grey output drops it.
    if (choices.iccProfile && !choices.iccProfile->empty() && !choices.grey) {
        options.icc_profile = choices.iccProfile->data();
        options.icc_length = static_cast<uint32_t>(choices.iccProfile->size());
    }
    // Owns the bytes that the list entries point into.
    const std::vector<PngChunk> chunks = choices.metadata ? pngChunksOf(*choices.metadata) : std::vector<PngChunk>();
    std::vector<kivcodec_segment> list;
    for (const PngChunk& c : chunks)
        list.push_back(kivcodec_segment{c.type, static_cast<uint32_t>(c.data.size()), c.data.data()});
    options.chunks = list.data();
    options.chunk_count = static_cast<uint32_t>(list.size());
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) {
        error = "out of memory";
        return false;
    }
    void* png = nullptr;
    size_t size = 0;
    const int status = kivcodec_encode_png(ctx, &planes, &options, &png, &size);
    // Copied into the string before the context that holds the message is destroyed.
    if (status != KIVCODEC_OK) error = kivcodec_last_error(ctx);
    kivcodec_destroy(ctx);
    // The sink is reached only after a successful encode; the buffer is released afterwards
    // whether or not the write succeeded.
    const bool written = status == KIVCODEC_OK && out.write(png, size);
    if (status == KIVCODEC_OK && !written) error = out.error();
    kivcodec_free(png);
    return written;
}

}  // namespace kivjpeg
