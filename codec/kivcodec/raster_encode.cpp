// kivcodec_encode_raster: PNM and BMP files of grey or RGB pixels, laid out as libjpeg's djpeg
// writes them, so that files made here and there compare byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PXImage.h"
#include "codec/kivcodec/context.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/options.h"
#include "codec/kivcodec/pixel_math.h"

using namespace kiv::codec;

namespace {

// The 14-byte file header followed by the 40-byte info header.
constexpr std::size_t kBmpHeaderBytes = 54;
constexpr std::size_t kGreyPaletteBytes = 256 * 4;

// What planFile() works out before anything is allocated. encode() and the writers take their
// sizes and offsets from here, so these have to agree with the bytes actually written.
struct Plan {
    bool grey = false;  // one channel written
    bool bmp = false;
    std::string pnmHeader;
    // Set for a PNM as well, to the length of pnmHeader, so the pixel rows begin at this offset in
    // either kind of file.
    std::size_t headerBytes = 0;  // a BMP's headers and palette
    std::size_t rowBytes = 0;     // stored bytes of a row, padding included
    std::size_t fileBytes = 0;
    int32_t xPixelsPerMetre = 0, yPixelsPerMetre = 0;
};

// Stores the low byte first, as BMP wants it whatever the machine's byte order, and returns the
// position after the value so that calls can be chained: 0x1234 becomes 34 12.
uint8_t* put16(uint8_t* at, unsigned v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    return at + 2;
}
uint8_t* put32(uint8_t* at, uint32_t v) { return put16(put16(at, v & 0xFFFF), v >> 16); }

// Fills exactly p.headerBytes bytes: 54 for colour, or 54 + 1024 = 1078 for grey with its palette.
// The fields have no names in the file, so the order of the calls is the format.
void writeBmpHeader(const kivcodec_planes& image, const Plan& p, uint8_t* at) {
    *at++ = 'B', *at++ = 'M';
    at = put32(at, static_cast<uint32_t>(p.fileBytes));
    at = put32(at, 0);
    at = put32(at, static_cast<uint32_t>(p.headerBytes));
    at = put32(at, 40);
    at = put32(at, static_cast<uint32_t>(image.width));
    // A positive height tells readers that the bottom row comes first, which is the order encode()
    // stores them in.
    at = put32(at, static_cast<uint32_t>(image.height));
    at = put16(at, 1);
    at = put16(at, p.grey ? 8 : 24);
    at = put32(at, 0);  // no compression
    at = put32(at, 0);  // the image size, which may be 0 for uncompressed pixels (as djpeg writes it)
    at = put32(at, static_cast<uint32_t>(p.xPixelsPerMetre)), at = put32(at, static_cast<uint32_t>(p.yPixelsPerMetre));
    at = put32(at, p.grey ? 256 : 0), at = put32(at, 0);
    // The grey test sits in the loop condition, so a colour file gets no palette. Entry i is the
    // grey level i, which lets the pixel bytes serve as indices unchanged.
    for (unsigned i = 0; p.grey && i < 256; ++i) *at++ = uint8_t(i), *at++ = uint8_t(i), *at++ = uint8_t(i), *at++ = 0;
}

// Does all the checking of image and options, and fills `p` on the way. It also runs in full for a
// header-only request, so that one fails on the same input as a whole file would.
int planFile(kivcodec_context& ctx, const kivcodec_planes& image, const kivcodec_raster_options& o, Plan& p) {
    const char* reason = "";
    if (checkPlanes(image, reason) != KIVCODEC_OK) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, reason);
    const Family family = familyOf(image.format);
    if (family != Family::Grey && family != Family::Rgb)
        return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "PNM and BMP are written from GREY or RGB-order pixels");
    if (o.kind != KIVCODEC_KIND_PNM && o.kind != KIVCODEC_KIND_BMP)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the kind of file must be PNM or BMP");
    if (o.flags & ~(KIVCODEC_RASTER_GREY | KIVCODEC_RASTER_HEADER_ONLY))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "unknown flags");
    // Colour pixels with the grey flag become a one-channel file too, so p.grey describes the
    // output and not the source.
    p.grey = family == Family::Grey || (o.flags & KIVCODEC_RASTER_GREY);
    p.bmp = o.kind == KIVCODEC_KIND_BMP;
    if (o.x_pixels_per_metre < 0 || o.y_pixels_per_metre < 0)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "a negative pixel density");
    p.xPixelsPerMetre = o.x_pixels_per_metre;
    p.yPixelsPerMetre = o.y_pixels_per_metre;
    const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    const std::size_t channels = p.grey ? 1 : 3;
    if (p.bmp) {
        p.headerBytes = kBmpHeaderBytes + (p.grey ? kGreyPaletteBytes : 0);
        // BMP rows are padded to a multiple of 4 bytes: 5 colour pixels take 15 bytes and are
        // stored in 16.
        p.rowBytes = (w * channels + 3) & ~std::size_t{3};
    } else {
        // A 640x480 colour picture gets "P6", "640 480" and "255" on three lines, 15 bytes with
        // the line ends.
        p.pnmHeader = std::string(p.grey ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                      "\n255\n";
        p.headerBytes = p.pnmHeader.size();
        p.rowBytes = w * channels;
    }
    // A BMP states its size in 32 bits; any file must fit in memory arithmetic.
    const uint64_t bytes = uint64_t{p.headerBytes} + uint64_t{p.rowBytes} * h;
    if (p.bmp && bytes > 0xFFFFFFFFu) return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "BMP holds at most 4 GiB");
    if (bytes > SIZE_MAX) return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "the file would not fit in memory");
    // Computed in size_t only now, after the 64-bit total was found to fit, so it cannot wrap.
    p.fileBytes = p.headerBytes + p.rowBytes * h;
    return KIVCODEC_OK;
}

// Row `y` of the picture as the file stores it: grey (the first byte of each pixel), R, G, B for
// PNM or B, G, R for BMP, padded with zeros.
void writeRow(const kivcodec_planes& image, const Plan& p, int y, uint8_t* out) {
    const uint8_t* in = image.data[0] + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.stride[0]);
    const std::size_t w = static_cast<std::size_t>(image.width);
    // The distance between source pixels, which can differ from what is written, as when a 4-byte
    // order goes out as three bytes or one.
    const std::size_t pixelBytes = familyOf(image.format) == Family::Grey ? 1 : rgbPixelBytes(image.format);
    std::size_t filled;
    if (p.grey) {
        if (pixelBytes == 1)
            std::memcpy(out, in, w);
        else
            for (std::size_t x = 0; x < w; ++x) out[x] = in[x * pixelBytes];
        filled = w;
    } else {
        // RGB8 already has the byte order of a PNM and can be copied; a BMP needs it reversed, so
        // that goes through the conversion like the other orders.
        if (!p.bmp && image.format == PX_FORMAT_RGB8)
            std::memcpy(out, in, w * 3);
        else
            orderToTriplets(in, image.format, p.bmp, out, w);
        filled = w * 3;
    }
    // PNM rows have no padding, so the length is 0 there. In a BMP this clears up to 3 bytes that
    // malloc() left undefined.
    std::memset(out + filled, 0, p.rowBytes - filled);
}

int encode(kivcodec_context& ctx, const kivcodec_planes& image, const kivcodec_raster_options& o, void** file,
           size_t* size) {
    Plan p;
    if (const int status = planFile(ctx, image, o, p)) return status;
    const bool headerOnly = (o.flags & KIVCODEC_RASTER_HEADER_ONLY) != 0;
    // A header-only request allocates just the header, though a BMP header still states the size
    // of the whole file.
    const std::size_t bytes = headerOnly ? p.headerBytes : p.fileBytes;
    // The last step that can return an error, so no later path has to free the block. It passes to
    // the caller through `file`.
    auto* out = static_cast<uint8_t*>(std::malloc(bytes));
    if (!out) return fail(ctx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory for the file");
    if (p.bmp)
        writeBmpHeader(image, p, out);
    else
        std::memcpy(out, p.pnmHeader.data(), p.headerBytes);
    // BMP stores the bottom row first.
    for (int y = 0; !headerOnly && y < image.height; ++y) {
        // With 3 rows, picture row 0 of a BMP goes to slot 2 and row 2 to slot 0.
        const std::size_t stored = static_cast<std::size_t>(p.bmp ? image.height - 1 - y : y);
        writeRow(image, p, y, out + p.headerBytes + stored * p.rowBytes);
    }
    *file = out;
    *size = bytes;
    return KIVCODEC_OK;
}

}  // namespace

extern "C" int kivcodec_encode_raster(kivcodec_context* ctx, const kivcodec_planes* image,
                                      const kivcodec_raster_options* options, void** file, size_t* file_size) {
    // guarded() and fail() both work on the context, so without one the call can only return the
    // code.
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] {
        // Reset ahead of the argument check, so a refused call leaves no old pointer that the
        // caller might use or free.
        if (file) *file = nullptr;
        if (file_size) *file_size = 0;
        kivcodec_raster_options o;
        if (!image || !file || !file_size || !readRasterOptions(options, o))
            return fail(*ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "no image or no output");
        return encode(*ctx, *image, o, file, file_size);
    });
}
