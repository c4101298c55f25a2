/*
 * Turns PNM and BMP bytes into image records and writes records back out, with the codec library
 * parsing and encoding the headers. loadRaster reads the header first, then asks for a view of the
 * pixels where they lie, and decodes into a separate buffer when the library reports such a view
 * as unsupported. writeRaster has the library produce either the whole file or just its header, in
 * which case the rows are written from the record. Each codec context made here lives for one
 * call.
 */
#include "raster_file.h"

#include <algorithm>
#include <cstring>

#include "PXImage.h"
#include "jpeg_backend.h"
#include "kivcodec.h"

namespace kivjpeg {
namespace {

// A handle for one call, released however the call ends.
struct Handle {
    // Null when no context could be created, so callers test it before using the codec.
    kivcodec_context* ctx = kivcodec_create();
    Handle() = default;
    // A copy would destroy the same context a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { kivcodec_destroy(ctx); }
    // Prefers the context's own message; without a context, or when that message is empty, the
    // general text of the status serves.
    std::string reason(int status) const {
        const std::string why = ctx ? kivcodec_last_error(ctx) : "";
        return why.empty() ? kivcodec_status_text(status) : why;
    }
};

// Owns the bytes kivcodec_encode_raster hands out, so that every return in writeRaster releases
// them with the library's own function.
struct LibraryBuffer {
    void* data = nullptr;
    size_t size = 0;
    ~LibraryBuffer() { kivcodec_free(data); }
};

// The planes borrow the record's pixels. The stride is the size of a one-row picture, so the rows
// must lie without gaps.
kivcodec_planes planesOf(const PXImage* image) {
    kivcodec_planes p{};
    p.format = image->format;
    p.width = image->width;
    p.height = image->height;
    p.stride[0] = PXImage_requiredSize(image->width, 1, image->format);
    p.data[0] = image->data;
    return p;
}

constexpr size_t kRowBlockBytes = 256 * 1024;  // rows gathered for one write, kept in the cache

// Whether the tool writes a BMP's rows itself after the library's header: pixels of three bytes
// in either order, or grey pixels of a grey picture.
bool bmpRowsFromRecord(const PXImage* image, bool grey) {
    // A colour record written as grey needs one channel picked out, which is left to the library.
    if (grey) return image->format == PX_FORMAT_GREY;
    return image->format == PX_FORMAT_RGB8 || image->format == PX_FORMAT_BGR8;
}

// A BMP's rows, bottom to top, each in BGR order (or grey) and padded with zeros to four bytes,
// gathered a block at a time: the picture is not copied whole into a file image first.
bool writeBmpRows(const PXImage* image, OutputFile& file, std::string& error) {
    const size_t pixelBytes = image->format == PX_FORMAT_GREY ? 1 : 3;
    const size_t rowBytes = pixelBytes * static_cast<size_t>(image->width);
    const size_t paddedBytes = (rowBytes + 3) & ~size_t{3};
    const bool swap = image->format == PX_FORMAT_RGB8;
    // At 1920 colour pixels a row is 5760 bytes, so 45 rows make a block; the minimum of 1 serves
    // rows longer than a block.
    const size_t rowsPerBlock = std::max<size_t>(1, kRowBlockBytes / paddedBytes);
    // Zeroed once: filling a row is meant to cover only its rowBytes, so the padding stays zero
    // from block to block.
    std::vector<uint8_t> block(rowsPerBlock * paddedBytes, 0);
    Record from, into;
    if (swap) {
        // The two one-row records are made once and pointed at each row in turn below.
        from.reset(PXImage_createWrap(image->data, image->width, 1, PX_FORMAT_RGB8, static_cast<int>(rowBytes), 0));
        into.reset(PXImage_createWrap(block.data(), image->width, 1, PX_FORMAT_BGR8, static_cast<int>(rowBytes), 0));
        if (!from || !into) {
            error = "out of memory";
            return false;
        }
    }
    // The inner loop steps y, so it carries on across blocks, and the last block may hold fewer
    // rows.
    for (int y = image->height - 1; y >= 0;) {
        size_t rows = 0;
        for (; rows < rowsPerBlock && y >= 0; ++rows, --y) {
            uint8_t* out = block.data() + rows * paddedBytes;
            const uint8_t* in = image->data + static_cast<size_t>(y) * rowBytes;
            if (!swap) {
                memcpy(out, in, rowBytes);
                continue;
            }
            from->data = const_cast<uint8_t*>(in);
            into->data = out;
            // The guard ends with each row, so it is not held during file.write.
            LibraryCall call(libraryLock());
            if (PXImage_convert(from.get(), into.get()) != 0) {
                error = "cannot convert the picture's pixels to BGR";
                return false;
            }
        }
        if (!file.write(block.data(), rows * paddedBytes)) return false;
    }
    return true;
}

}  // namespace

bool readRasterHeader(const std::vector<uint8_t>& data, RasterHeader& header, std::string& error) {
    Handle codec;
    kivcodec_header h{};
    h.size = sizeof h;
    const int status = codec.ctx ? kivcodec_read_header(codec.ctx, data.data(), data.size(), nullptr, &h)
                                 : KIVCODEC_ERROR_OUT_OF_MEMORY;
    if (status == KIVCODEC_OK && h.kind != KIVCODEC_KIND_PNM && h.kind != KIVCODEC_KIND_BMP) {
        error = "not a PNM or BMP file";
        return false;
    }
    if (status != KIVCODEC_OK) {
        error = codec.reason(status);
        return false;
    }
    header.bmp = h.kind == KIVCODEC_KIND_BMP;
    header.width = h.width;
    header.height = h.height;
    header.channels = h.colour_space == KIVCODEC_COLOUR_GREY ? 1 : 3;
    header.palette = h.colour_space == KIVCODEC_COLOUR_PALETTE;
    header.maxValue = h.max_value;
    header.bitsPerPixel = header.bmp ? 8 * h.components : 0;
    header.density = PixelDensity{h.density_unit, h.x_density, h.y_density};
    return true;
}

bool loadRaster(const std::vector<uint8_t>& data, Record& image, JpegWarnings& warnings, PixelDensity& density,
                std::string& error) {
    RasterHeader header;
    if (!readRasterHeader(data, header, error)) return false;
    // Set before the pixels are read, so a later failure still leaves the density filled in.
    density = header.density;
    Handle codec;
    if (!codec.ctx) {
        error = "out of memory";
        return false;
    }
    kivcodec_planes view{};
    const int status = kivcodec_view_pixels(codec.ctx, data.data(), data.size(), nullptr, &view);
    if (status == KIVCODEC_OK) {
        const int bytes = PXImage_requiredSize(view.width, view.height, view.format);
        image.reset(PXImage_createWrap(view.data[0], view.width, view.height, view.format, bytes, 0));
        if (!image) error = "out of memory";
        return image != nullptr;
    }
    // Unsupported is the one failure that goes on to decoding; the others end here.
    if (status != KIVCODEC_ERROR_UNSUPPORTED) {
        error = status == KIVCODEC_ERROR_LIMIT ? limitReason(codec.reason(status)) : codec.reason(status);
        return false;
    }
    // Samples of another size or maximum, or a BMP's rows: decoded into a buffer of their own.
    return decodeWithCodec(data, header.channels == 1 ? PX_FORMAT_GREY : PX_FORMAT_RGB8, 8, 0, image, warnings, error);
}

bool writeRaster(const PXImage* image, bool bmp, bool grey, const PixelDensity& density, OutputFile& file,
                 std::string& error) {
    Handle codec;
    if (!codec.ctx) {
        error = "out of memory";
        return false;
    }
    const kivcodec_planes planes = planesOf(image);
    kivcodec_raster_options options;
    kivcodec_raster_options_init(&options);
    options.kind = bmp ? KIVCODEC_KIND_BMP : KIVCODEC_KIND_PNM;
    if (grey) options.flags |= KIVCODEC_RASTER_GREY;
    // Unit 2 is dots per cm, so 118 becomes 11800 per metre.
    if (bmp && density.unit == 2) {
        options.x_pixels_per_metre = density.x * 100;
        options.y_pixels_per_metre = density.y * 100;
    }
    // A PNM of the record's own layout is its header, then the record's rows as they are.
    const bool rowsAsTheyAre = !bmp && (image->format == PX_FORMAT_GREY || (image->format == PX_FORMAT_RGB8 && !grey));
    const bool bmpRows = bmp && bmpRowsFromRecord(image, grey);
    // Rows taken from the record follow a bare header. In the other cases, such as a BGR8 record
    // written as PNM, the library encodes the pixels too.
    if (rowsAsTheyAre || bmpRows) options.flags |= KIVCODEC_RASTER_HEADER_ONLY;
    LibraryBuffer out;
    const int status = kivcodec_encode_raster(codec.ctx, &planes, &options, &out.data, &out.size);
    if (status != KIVCODEC_OK) {
        error = codec.reason(status);
        return false;
    }
    if (!file.write(out.data, out.size)) return false;
    if (bmpRows) return writeBmpRows(image, file, error);
    // When neither shortcut applies, the write above was already the complete file.
    return !rowsAsTheyAre || file.write(image->data, PXImage_size(image));
}

}  // namespace kivjpeg
