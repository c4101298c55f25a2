/*
 * Decodes a PNG held in memory through libpng, in two stages. open reads up to the image data,
 * settles the output layout and window, and gathers metadata; decodeInto then reads the rows
 * forward, expands them to RGBA and converts them to that layout. A PngState on the heap is shared
 * with the libpng callbacks, which find it through the pointers registered in open. libpng reports
 * an error by a long jump, so the reading steps run inside underPng, which turns the jump into a
 * status. storedSize and describe query the libpng structs and so need a successful open first.
 */
#include "codec/kivcodec/png_decode.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "PXImage.h"
#include "codec/kivcodec/context.h"
#include "codec/kivcodec/jpeg_metadata.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/pixel_math.h"
#include "codec/kivcodec/yuv_assembler.h"
#include "diag/decode_limits.h"
#include "kernels/pixel_formats.h"
#include "platform/skia/png_rgba.h"

namespace kiv {
namespace codec {

// A chunk kept as stored: its type and where its data lies in `bytes`.
struct KeptChunk {
    uint32_t type;
    // An offset rather than a pointer, because `bytes` may move as later chunks are appended.
    std::size_t offset;
    std::size_t length;
};

// What one decode shares with its callbacks. `data` is the caller's memory and is not copied, so
// it must outlive the reading; `at` is the read position and stays within `size`.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    // Set just before the read error is raised, so that onError can tell a short file from a
    // corrupt one.
    bool endedEarly = false;
    bool keep = false;
    bool exif = false;
    // keepChunk cannot let an exception pass through libpng's C frames, so it records the failure
    // here and keepMetadata reports it.
    bool failedToKeep = false;
    kivcodec_context* ctx = nullptr;
    bool strict = false;
    // The first failure's status; onError leaves a status that is already set alone.
    int status = KIVCODEC_OK;
    std::string reason;
    std::vector<KeptChunk> chunks;
    std::vector<uint8_t> bytes;
};

namespace {

// libpng takes the names as records of five bytes, four letters and a zero, which is why the count
// passed in open is the size divided by 5.
constexpr png_byte kTextChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                    'i', 'T', 'X', 't', '\0', 'e', 'X', 'I', 'f', '\0'};

PngState& stateOf(png_structp png) { return *static_cast<PngState*>(png_get_error_ptr(png)); }

// libpng requires that an error handler not return, so this one ends in a jump back to
// runUnderPng. Copying the message may itself throw, and then the status is reported without that
// reason.
void onError(png_structp png, png_const_charp message) {
    PngState& s = stateOf(png);
    try {
        s.reason = message ? message : "libpng error";
    } catch (...) {
    }
    // libpng words a failed allocation so (png_malloc and the chunk memory limit).
    const bool memory = message && std::strcmp(message, "Out of memory") == 0;
    // Memory is tested first, then a short file; whatever remains counts as corrupt data.
    if (s.status == KIVCODEC_OK)
        s.status = memory         ? KIVCODEC_ERROR_OUT_OF_MEMORY
                   : s.endedEarly ? KIVCODEC_ERROR_TRUNCATED
                                  : KIVCODEC_ERROR_CORRUPT_DATA;
    png_longjmp(png, 1);
}

// Records each warning in the context. In strict mode the first one also ends the decode, by the
// same jump an error takes.
void onWarning(png_structp png, png_const_charp message) {
    PngState& s = stateOf(png);
    addWarning(*s.ctx, KIVCODEC_WARNING_OTHER, message);
    if (s.strict) {
        // The reason is made and its temporaries gone before the jump, which runs no destructor.
        s.status = KIVCODEC_ERROR_STRICT;
        try {
            s.reason = std::string(message ? message : "") + " (strict mode)";
        } catch (...) {
        }
        png_longjmp(png, 1);
    }
}

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    PngState& s = *static_cast<PngState*>(png_get_io_ptr(png));
    // Written as a subtraction because `at` never passes `size`, whereas at + length could wrap.
    if (length > s.size - s.at) {
        s.endedEarly = true;
        png_error(png, "data ends early");
    }
    std::memcpy(out, s.data + s.at, length);
    s.at += length;
}

// Ancillary chunks handed over as stored, when metadata is kept.
int keepChunk(png_structp png, png_unknown_chunkp chunk) {
    PngState& s = *static_cast<PngState*>(png_get_user_chunk_ptr(png));
    try {
        const uint32_t type = PX_FOURCC(chunk->name[0], chunk->name[1], chunk->name[2], chunk->name[3]);
        s.chunks.push_back(KeptChunk{type, s.bytes.size(), chunk->size});
        s.bytes.insert(s.bytes.end(), chunk->data, chunk->data + chunk->size);
        if (type == PX_FOURCC('e', 'X', 'I', 'f')) s.exif = true;
    } catch (...) {
        s.failedToKeep = true;
    }
    // 1 tells libpng that the chunk has been dealt with. That holds after a failed allocation too,
    // since failedToKeep carries the failure on.
    return 1;
}

// Clearing both pointers makes a second call do nothing. The info struct is passed only if it was
// created, as open can fail between the two allocations.
void releaseState(PngState& s) {
    if (s.png) png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    s.png = nullptr;
    s.info = nullptr;
}

int failFromPng(PngState& s) {
    // A jump that left no status behind still has to count as a failure.
    const int status = s.status == KIVCODEC_OK ? KIVCODEC_ERROR_CORRUPT_DATA : s.status;
    return fail(*s.ctx, status, s.reason);
}

// Runs body(arg) under libpng's recovery point, in a frame of its own (see runUnderLibjpeg).
__attribute__((noinline)) int runUnderPng(PngState& s, void (*body)(void*), void* arg) {
    // setjmp gives 0 on the way in and nonzero after a jump from onError or onWarning. The jump
    // skips destructors in the frames it leaves, so a body must not hold objects that own memory
    // across a libpng call. The recovery point is good only while this frame is live, so each
    // group of calls needs its own.
    if (setjmp(png_jmpbuf(s.png))) return failFromPng(s);
    body(arg);
    return KIVCODEC_OK;
}

// Passes any callable through the plain function pointer above. The callable is handed over by
// address and used only during the call. Variables it captures by reference belong to the caller's
// frame, so what it wrote to them can be read after a jump.
template <class Body>
int underPng(PngState& s, Body&& body) {
    using Plain = typename std::remove_reference<Body>::type;
    return runUnderPng(
        s, [](void* arg) { (*static_cast<Plain*>(arg))(); }, &body);
}

uint32_t colourSpaceOf(png_byte colour) {
    switch (colour) {
        case PNG_COLOR_TYPE_GRAY: return KIVCODEC_COLOUR_GREY;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return KIVCODEC_COLOUR_GREY_ALPHA;
        case PNG_COLOR_TYPE_RGB: return KIVCODEC_COLOUR_RGB;
        case PNG_COLOR_TYPE_RGB_ALPHA: return KIVCODEC_COLOUR_RGBA;
        case PNG_COLOR_TYPE_PALETTE: return KIVCODEC_COLOUR_PALETTE;
        default: return KIVCODEC_COLOUR_UNKNOWN;
    }
}

// RGBA pixels into the order of an RGB layout, alpha kept where the layout has it.
void rgbaToOrder(const uint8_t* rgba, uint32_t format, uint8_t* out, std::size_t count) {
    const int r = kiv::rgbR(format), g = kiv::rgbG(format), b = kiv::rgbB(format), a = kiv::rgbA(format);
    const int bytes = kiv::rgbBytes(format);
    if (bytes == 0) return;  // no RGB order: nothing to write
    // The bytes already lie in this order, so the run is copied whole.
    if (format == PX_FORMAT_RGBA) {
        std::memcpy(out, rgba, count * 4);
        return;
    }
    for (std::size_t i = 0; i < count; ++i, rgba += 4, out += bytes) {
        out[r] = rgba[0];
        out[g] = rgba[1];
        out[b] = rgba[2];
        if (a >= 0) out[a] = rgba[3];
    }
}

// A zTXt or compressed iTXt payload's text inflated, the chunk then given as tEXt or as an iTXt
// without compression. False when the payload is not what it claims.
bool inflateText(const uint8_t* data, std::size_t length, uint32_t& type, std::vector<uint8_t>& out) {
    // `type` and `out` may already have changed when this returns false, so the caller passes a
    // copy of the type and uses both only on success.
    const uint8_t* keywordEnd = static_cast<const uint8_t*>(std::memchr(data, 0, length));
    if (!keywordEnd) return false;
    std::size_t head = static_cast<std::size_t>(keywordEnd - data) + 1;
    if (type == PX_FOURCC('z', 'T', 'X', 't')) {
        // With the keyword "Title", head is 6: those 6 bytes, zero included, are kept, byte 6 is
        // the method and the compressed data starts at byte 7.
        if (head + 1 > length) return false;
        out.assign(data, data + head);
        head += 1;  // compression method
        type = PX_FOURCC('t', 'E', 'X', 't');
    } else {
        // keyword, flag, method, language, translated keyword
        if (head + 2 > length || data[head] == 0) return false;
        // Steps over flag and method, then past the zeros that end the language and the translated
        // keyword, to where the text starts.
        std::size_t at = head + 2;
        for (int field = 0; field < 2; ++field) {
            const void* end = std::memchr(data + at, 0, length - at);
            if (!end) return false;
            at = static_cast<std::size_t>(static_cast<const uint8_t*>(end) - data) + 1;
        }
        out.assign(data, data + at);
        // Flag and method become 0 in the copy, because the text that follows will no longer be
        // compressed.
        out[head] = 0;
        out[head + 1] = 0;
        std::vector<uint8_t> rest;
        head = at;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data + head);
    z.avail_in = static_cast<uInt>(length - head);
    // A few bytes can inflate to a great many, so the output is held to the decoder's memory
    // limit. The test comes after each buffer of 16 KiB, so the text can pass the limit by less
    // than one buffer before it is given up.
    const std::int64_t most = decodeLimits().maxMemory;
    uint8_t buffer[16384];
    int result;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (static_cast<std::int64_t>(out.size()) > most) result = Z_MEM_ERROR;
    } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    // Only a stream that reached its end counts; one cut short or over the limit gives false and
    // the chunk stays as stored.
    return result == Z_STREAM_END;
}

}  // namespace

PngDecode::PngDecode(kivcodec_context& ctx, const kivcodec_decode_options& options)
    : mCtx(ctx), mOptions(options), mState(new PngState) {
    // onWarning uses the context without testing it, so it must be set before open makes its first
    // libpng call.
    mState->ctx = &ctx;
    mState->strict = (options.flags & KIVCODEC_DECODE_STRICT) != 0;
    mState->keep = (options.flags & KIVCODEC_DECODE_METADATA) != 0;
}

PngDecode::~PngDecode() {
    releaseState(*mState);
    delete mState;
}

// Call once, before the other methods. A failure part way leaves the structs to the destructor.
int PngDecode::open(const uint8_t* data, std::size_t size) {
    PngState& s = *mState;
    s.data = data;
    s.size = size;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
    if (!s.png) return fail(mCtx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory");
    s.info = png_create_info_struct(s.png);
    if (!s.info) return fail(mCtx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory");
    const int read = underPng(s, [&] {
        png_set_read_fn(s.png, &s, readFromMemory);
        // Text and unknown chunks: stepped over, or handed over as stored.
        const int handling = s.keep ? PNG_HANDLE_CHUNK_ALWAYS : PNG_HANDLE_CHUNK_NEVER;
        // An empty list sets the handling of chunks libpng does not know. The second call names
        // the text and eXIf types, which libpng may otherwise parse itself.
        png_set_keep_unknown_chunks(s.png, handling, nullptr, 0);
        png_set_keep_unknown_chunks(s.png, handling, kTextChunks, static_cast<int>(sizeof kTextChunks / 5));
        if (s.keep) png_set_read_user_chunk_fn(s.png, &s, keepChunk);
        // Reads up to the start of the image data, so only chunks stored before it have arrived
        // when this returns.
        png_read_info(s.png, s.info);
    });
    if (read != KIVCODEC_OK) return read;
    // The largest width let through is 536870911, whose four-byte pixels make a row of 2147483644
    // bytes, still within an int.
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    // Rows of this width could not be counted in bytes; the pixel limit is judged before a decode.
    if (width > 0x7FFFFFFFu / 4 || height > 0x7FFFFFFFu)
        return fail(mCtx, KIVCODEC_ERROR_UNSUPPORTED, "the picture is too wide");
    const png_byte colour = png_get_color_type(s.png, s.info);
    // A tRNS chunk gives transparency without an alpha channel, so a palette picture that has one
    // defaults to RGBA.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    mFormat = mOptions.format ? mOptions.format
                              : (alpha                           ? PX_FORMAT_RGBA
                                 : colour == PNG_COLOR_TYPE_GRAY ? PX_FORMAT_GREY
                                                                 : PX_FORMAT_RGB8);
    const Family family = familyOf(mFormat);
    if (family == Family::None) return fail(mCtx, KIVCODEC_ERROR_INVALID_ARGUMENT, "unknown pixel layout");
    if (const int status = windowFor(mCtx, mOptions, mFormat, static_cast<int>(width), static_cast<int>(height),
                                     mWindow))
        return status;
    if (s.keep) {
        for (const KeptChunk& c : s.chunks)
            if (c.type == PX_FOURCC('e', 'X', 'I', 'f')) {
                // A PNG stores the Exif data without the six-byte prefix it has in a JPEG; the
                // prefix is put in front for exifOrientation. The first eXIf chunk decides.
                std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0};
                exif.insert(exif.end(), s.bytes.begin() + static_cast<long>(c.offset),
                            s.bytes.begin() + static_cast<long>(c.offset + c.length));
                mOrientation = exifOrientation(exif.data(), exif.size());
                break;
            }
        if (const int status = keepMetadata()) return status;
    }
    return KIVCODEC_OK;
}

// The chunks seen before the image data (those after it come with the decode).
int PngDecode::keepMetadata() {
    // Runs at the end of open and again once the rows and trailing chunks are read. Each run
    // clears the context's metadata and rebuilds it from the state, whose own chunks stay as
    // stored, so nothing is listed twice.
    PngState& s = *mState;
    if (s.failedToKeep) return fail(mCtx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory for the metadata");
    clearMetadata(mCtx);
    const bool inflateAsked = (mOptions.flags & KIVCODEC_DECODE_PNG_TEXT) != 0;
    std::vector<uint8_t> inflated;
    std::vector<KeptChunk> chunks = s.chunks;
    std::vector<uint8_t> bytes;
    if (inflateAsked) {
        bytes.reserve(s.bytes.size());
        for (KeptChunk& c : chunks) {
            const uint8_t* data = s.bytes.data() + c.offset;
            // An iTXt chunk is compressed when the flag byte after its keyword's zero is not 0.
            // Without that zero, flagAt equals the length and the chunk counts as uncompressed.
            const bool compressedItxt = c.type == PX_FOURCC('i', 'T', 'X', 't') && c.length > 0;
            const bool compressed = c.type == PX_FOURCC('z', 'T', 'X', 't') || (compressedItxt && [&] {
                                        const void* end = std::memchr(data, 0, c.length);
                                        const std::size_t flagAt =
                                            end ? static_cast<std::size_t>(static_cast<const uint8_t*>(end) - data) + 1
                                                : c.length;
                                        return flagAt < c.length && data[flagAt] != 0;
                                    }());
            uint32_t type = c.type;
            if (compressed && inflateText(data, c.length, type, inflated)) {
                c = KeptChunk{type, bytes.size(), inflated.size()};
                bytes.insert(bytes.end(), inflated.begin(), inflated.end());
            } else {
                // Offsets are counted afresh in the new buffer: once a 100-byte chunk has inflated
                // to 400, the next one starts at 400, not 100. A chunk that fails to inflate comes
                // here too and keeps its type.
                const std::size_t at = bytes.size();
                bytes.insert(bytes.end(), data, data + c.length);
                c.offset = at;
            }
        }
    } else {
        bytes = s.bytes;
    }
    // The segments made below point into this buffer, so it must be in its final place first and
    // must not grow while they are in use.
    mCtx.metadataBytes = std::move(bytes);
    mCtx.segments.resize(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i)
        mCtx.segments[i] = kivcodec_segment{chunks[i].type, static_cast<uint32_t>(chunks[i].length),
                                            mCtx.metadataBytes.data() + chunks[i].offset};
    // The profile belongs to libpng's info struct and goes away with it, hence the copy.
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) && profile)
        mCtx.iccProfile.assign(profile, profile + length);
    return KIVCODEC_OK;
}

void PngDecode::storedSize(int64_t& width, int64_t& height) const {
    width = png_get_image_width(mState->png, mState->info);
    height = png_get_image_height(mState->png, mState->info);
}

void PngDecode::describe(kivcodec_header& h) const {
    // Channels, depth and colour space are those of the file before expansion, so a palette
    // picture reports one component; output_format is what a decode will write.
    const PngState& s = *mState;
    const png_byte colour = png_get_color_type(s.png, s.info);
    h.kind = KIVCODEC_KIND_PNG;
    h.width = static_cast<int32_t>(png_get_image_width(s.png, s.info));
    h.height = static_cast<int32_t>(png_get_image_height(s.png, s.info));
    h.components = png_get_channels(s.png, s.info);
    h.precision = png_get_bit_depth(s.png, s.info);
    h.colour_space = colourSpaceOf(colour);
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    h.flags = (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE ? KIVCODEC_HEADER_INTERLACED : 0u) |
              (alpha ? KIVCODEC_HEADER_ALPHA : 0u) |
              (png_get_valid(s.png, s.info, PNG_INFO_iCCP) ? KIVCODEC_HEADER_ICC : 0u) |
              (s.exif ? KIVCODEC_HEADER_EXIF : 0u);
    h.orientation = mOrientation;
    h.output_format = mFormat;
    h.x_density = h.y_density = 1;
}

int PngDecode::decodeInto(const kivcodec_planes& out) { return readRows(out); }

int PngDecode::readRows(const kivcodec_planes& out) {
    // Runs once per open, since libpng reads forward only. The buffers are made outside the
    // underPng body, so they are freed normally after a libpng error.
    PngState& s = *mState;
    const Family family = familyOf(mFormat);
    const int width = static_cast<int>(png_get_image_width(s.png, s.info));
    const int height = static_cast<int>(png_get_image_height(s.png, s.info));
    const bool interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Interlaced images need every row at once; the others go one row at a time.
    std::vector<uint8_t> rgba(interlaced ? rowBytes * static_cast<std::size_t>(height) : rowBytes);
    std::vector<png_bytep> rows(interlaced ? static_cast<std::size_t>(height) : 0);
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = rgba.data() + r * rowBytes;
    const bool yuv = family == Family::Yuv420 || family == Family::Yuv422Packed;
    // Whole rows are converted for YUV, because the assembler is given the full picture size along
    // with the window and takes lines by their picture number.
    std::vector<uint8_t> y(yuv ? static_cast<std::size_t>(width) : 0), cb(y.size()), cr(y.size());
    YuvAssembler* assembler = nullptr;
    // Holds one assembler for YUV and none otherwise.
    std::vector<YuvAssembler> holder;
    if (yuv) {
        holder.emplace_back(out, width, height, mWindow, 1, 1);
        assembler = &holder.back();
    }
    const int last = yuv ? std::max(assembler->lastLumaLine(), assembler->lastChromaRow())
                         : mWindow.y + mWindow.height - 1;
    const std::size_t skip = static_cast<std::size_t>(mWindow.x) * 4;
    const std::size_t count = static_cast<std::size_t>(mWindow.width);

    bool badRows = false, readToEnd = false;
    const int status = underPng(s, [&] {
        skia::expandPngToRgba(s.png, s.info);
        // The size is right only after the expansion is set up, and it must match before any row
        // is read: libpng writes a full row into `rgba`, and a longer one would overrun it.
        if (png_get_rowbytes(s.png, s.info) != rowBytes) {
            badRows = true;
            return;
        }
        if (interlaced) png_read_image(s.png, rows.data());
        for (int line = 0; line <= last; ++line) {
            const uint8_t* row = interlaced ? rows[static_cast<std::size_t>(line)] : rgba.data();
            // Rows above the window are read as well, because the compressed stream has no way to
            // jump ahead and a row's filter may refer to the row before.
            if (!interlaced) png_read_row(s.png, rgba.data(), nullptr);
            if (line < mWindow.y) continue;
            if (yuv) {
                rgbToYcc(row, 4, y.data(), cb.data(), cr.data(), static_cast<std::size_t>(width));
                assembler->lumaRow(line, y.data());
                assembler->chromaRow(line, cb.data(), cr.data());
                continue;
            }
            uint8_t* target = out.data[0] +
                              static_cast<std::size_t>(line - mWindow.y) * static_cast<std::size_t>(out.stride[0]);
            if (family == Family::Grey)
                rgbToLuma(row + skip, 4, target, count);
            else
                rgbaToOrder(row + skip, mFormat, target, count);
        }
        if (assembler) assembler->finish();
        // The end can be read only when all rows have been. A window that stops higher up in a
        // picture without interlacing leaves the later chunks unread, and the metadata stays as
        // open gathered it.
        if (interlaced || last == height - 1) {
            // libpng steps over every chunk after the image data unless given the info to fill.
            png_read_end(s.png, s.keep ? s.info : nullptr);
            readToEnd = true;
        }
    });
    // Tested before badRows, which has a meaning only if the body ran without a jump.
    if (status != KIVCODEC_OK) return status;
    if (badRows) return fail(mCtx, KIVCODEC_ERROR_INTERNAL, "unexpected row size");
    // Chunks after the image data (some writers put eXIf there) join those kept before it.
    if (s.keep && readToEnd) return keepMetadata();
    return KIVCODEC_OK;
}

}  // namespace codec
}  // namespace kiv
