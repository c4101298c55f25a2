// kivcodec_encode_png: the 2D layer's banded PNG writer behind the codec interface.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PXImage.h"
#include "codec/kivcodec/context.h"
#include "codec/kivcodec/options.h"
#include "platform/skia/png_writer.h"

using namespace kiv::codec;
using kiv::skia::PngFilter;

namespace {

// Zero marks a format that cannot be written, and encode() turns it into an unsupported error
// before it touches any pixels.
int bytesPerPixel(uint32_t format) {
    switch (format) {
        case PX_FORMAT_GREY: return 1;
        case PX_FORMAT_RGB8: return 3;
        case PX_FORMAT_RGBA: return 4;
        default: return 0;
    }
}

// Returns false for an unknown filter value and leaves `filter` as it was. The default depends on
// the level: at level 0 deflate stores its input uncompressed, so filtering would save nothing and
// None is taken, while any other level gets Paeth.
bool filterOf(const kivcodec_png_options& o, PngFilter& filter) {
    switch (o.filter) {
        case KIVCODEC_PNG_FILTER_DEFAULT: filter = o.level == 0 ? PngFilter::None : PngFilter::Paeth; return true;
        case KIVCODEC_PNG_FILTER_NONE: filter = PngFilter::None; return true;
        case KIVCODEC_PNG_FILTER_SUB: filter = PngFilter::Sub; return true;
        case KIVCODEC_PNG_FILTER_UP: filter = PngFilter::Up; return true;
        case KIVCODEC_PNG_FILTER_AVERAGE: filter = PngFilter::Average; return true;
        case KIVCODEC_PNG_FILTER_PAETH: filter = PngFilter::Paeth; return true;
        default: return false;
    }
}

// Whether the alpha scan may read the rows: only rows the writer accepts, so that a stride too
// small for a row is refused without a read past the caller's block.
bool rowsHoldPixels(const kiv::skia::PngPixels& p) {
    // Only the size of the stride matters, since a negative one walks the rows upwards: 100 pixels
    // need 400 bytes, so -400 passes and 396 does not. Widening comes before the negation because
    // the smallest 32-bit value has no positive counterpart in 32 bits.
    const std::int64_t stride = p.stride < 0 ? -static_cast<std::int64_t>(p.stride) : p.stride;
    return p.data && p.width > 0 && p.height > 0 && static_cast<std::int64_t>(p.width) * 4 <= stride;
}

// Reads the fourth byte of 4-byte pixels, so it may run only after rowsHoldPixels() has agreed.
// The first alpha other than 255 ends the scan.
bool alphaOpaque(const kiv::skia::PngPixels& p) {
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = p.data + p.stride * static_cast<std::ptrdiff_t>(y);
        for (int x = 0; x < p.width; ++x)
            if (row[x * 4 + 3] != 0xFF) return false;
    }
    return true;
}

int encode(kivcodec_context& ctx, const kivcodec_planes& image, const kivcodec_png_options& o, void** png,
           size_t* size) {
    const int pixelBytes = bytesPerPixel(image.format);
    if (!pixelBytes) return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "PNG: written from GREY, RGB8 or RGBA pixels");
    kiv::skia::PngPixels p;
    p.data = image.data[0];
    p.stride = image.stride[0];
    p.width = image.width;
    p.height = image.height;
    p.pixelBytes = pixelBytes;
    // The two start equal, then `channels` alone is lowered: RGBA with the grey flag keeps 4
    // source bytes per pixel but writes 1 channel. Grey wins over opaque RGB, which drops alpha
    // only if the scan finds it at 255 throughout.
    p.channels = pixelBytes;
    if (o.flags & KIVCODEC_PNG_GREY)
        p.channels = 1;
    else if ((o.flags & KIVCODEC_PNG_OPAQUE_RGB) && pixelBytes == 4 && rowsHoldPixels(p) && alphaOpaque(p))
        p.channels = 3;
    kiv::skia::PngSettings s;
    // The chunk test must precede the loop below, which dereferences o.chunks. A null list is
    // accepted when the count is zero.
    if (!filterOf(o, s.filter) || (o.chunk_count && !o.chunks))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "PNG: unknown filter, or chunks missing");
    s.level = o.level;
    s.threads = o.threads;
    s.iccProfile = o.icc_profile;
    s.iccLength = o.icc_length;
    std::vector<kiv::skia::PngChunk> chunks(o.chunk_count);
    for (uint32_t i = 0; i < o.chunk_count; ++i) {
        // The marker holds the type with its first letter in the lowest byte: 0x66495865 gives
        // 'e', 'X', 'I', 'f'.
        for (int c = 0; c < 4; ++c) chunks[i].type[c] = static_cast<char>((o.chunks[i].marker >> (8 * c)) & 0xFF);
        chunks[i].data = o.chunks[i].data;
        chunks[i].length = o.chunks[i].length;
    }
    // The settings only point into `chunks`, so the vector has to live until writePng() returns.
    s.chunks = chunks.data();
    s.chunkCount = chunks.size();
    uint8_t* file = nullptr;
    size_t length = 0;
    switch (kiv::skia::writePng(p, s, &file, &length)) {
        case kiv::skia::PngOutcome::Done: break;
        case kiv::skia::PngOutcome::BadArgument:
            return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT,
                        "PNG: no pixels, a size or stride that cannot hold them, a level outside 0-9, or a chunk "
                        "type that is not an ancillary one");
        case kiv::skia::PngOutcome::OutOfMemory: return fail(ctx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory");
        case kiv::skia::PngOutcome::Failed: return fail(ctx, KIVCODEC_ERROR_INTERNAL, "PNG: deflate failed");
    }
    *png = file;
    *size = length;
    return KIVCODEC_OK;
}

}  // namespace

extern "C" int kivcodec_encode_png(kivcodec_context* ctx, const kivcodec_planes* image,
                                   const kivcodec_png_options* options, void** png, size_t* png_size) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] {
        // Cleared before the arguments are checked, and encode() sets them only on success, so a
        // call that fails from here on leaves null and zero, not stale values.
        if (png) *png = nullptr;
        if (png_size) *png_size = 0;
        kivcodec_png_options o;
        if (!image || !png || !png_size || !readPngOptions(options, o))
            return fail(*ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "PNG: no image or no output");
        return encode(*ctx, *image, o, png, png_size);
    });
}
