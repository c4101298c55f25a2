// The encode entry point: the image and options checked, then the frame spread over the pool in
// chunks where it can be, else encoded on the caller's thread; both write the same stream.
#include <cstdlib>
#include <string>

#include <jerror.h>

#include "codec/kivcodec/context.h"
#include "codec/kivcodec/jpeg_encode.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/libjpeg_space.h"
#include "codec/kivcodec/options.h"

namespace kiv {
namespace codec {
namespace {

constexpr int kMostDimension = 65500;  // libjpeg's own limit
// A marker's 16-bit length counts its own two bytes, so a segment carries at most 65535 - 2 =
// 65533 bytes of data.
constexpr uint32_t kMostSegmentBytes = 65533;
// Each APP2 chunk of a profile spends 14 of its 65533 bytes on the ICC tag and chunk numbering,
// which leaves 65519; the one-byte chunk count stops at 255.
constexpr uint32_t kMostIccBytes = 255u * 65519u;

// Runs before either encode path, so both may take the values as within range. The first check
// that fails decides the status and the reason left on `ctx`.
int checkEncode(kivcodec_context& ctx, const kivcodec_planes& image, const kivcodec_encode_options& o) {
    const char* reason = "";
    if (checkPlanes(image, reason) != KIVCODEC_OK) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, reason);
    if (familyOf(image.format) == Family::Rgb && libjpegSpaceOfLayout(image.format, true) == JCS_UNKNOWN)
        return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "libjpeg takes no RGB order of this layout");
    if (image.width > kMostDimension || image.height > kMostDimension)
        return fail(ctx, KIVCODEC_ERROR_UNSUPPORTED, "JPEG takes at most 65500 pixels a side");
    if (o.quality < 1 || o.quality > 100) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "quality must be 1 to 100");
    if (o.sampling != KIVCODEC_SAMPLING_444 && o.sampling != KIVCODEC_SAMPLING_422 &&
        o.sampling != KIVCODEC_SAMPLING_420)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "sampling must be 444, 422 or 420");
    if (o.restart_rows < 0 || o.restart_rows > 65535)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "restart rows must be 0 to 65535");
    if (o.dct > KIVCODEC_DCT_FLOAT) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "unknown DCT method");
    if (o.density_unit > 2 || o.x_density < 0 || o.x_density > 65535 || o.y_density < 0 || o.y_density > 65535)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the density unit must be 0 to 2, the densities 0 to 65535");
    // A null pointer passes as long as its count or length is zero.
    if ((o.segment_count && !o.segments) || (o.icc_length && !o.icc_profile))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "metadata without its data");
    if (o.icc_length > kMostIccBytes) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the ICC profile is too long");
    for (uint32_t i = 0; i < o.segment_count; ++i) {
        const kivcodec_segment& s = o.segments[i];
        // APP0 to APP15 are 0xE0 to 0xEF and COM is 0xFE; any other marker written among the
        // metadata could change how the stream itself is read.
        const bool kind = (s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE;
        if (!kind) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "a segment is neither APPn nor COM");
        if (s.length > kMostSegmentBytes || (s.length && !s.data))
            return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "a segment is too long or has no data");
    }
    return KIVCODEC_OK;
}

// Encodes the whole picture in one libjpeg run. `jpeg` and `size` are set only on success, and the
// block then belongs to the caller.
int encodeHere(kivcodec_context& ctx, const kivcodec_planes& image, const kivcodec_encode_options& options,
               uint8_t*& jpeg, std::size_t& size) {
    // The flag makes a grey stream of a colour image too; a grey image needs no flag.
    const bool grey = (options.flags & KIVCODEC_ENCODE_GREY) || familyOf(image.format) == Family::Grey;
    CompressSession session(expectedJpegBytes(image, options));
    RowFeeder feeder(image, grey);
    if (!session.dest.buffer || !feeder.prepare()) return fail(ctx, KIVCODEC_ERROR_OUT_OF_MEMORY, "out of memory");
    const bool ok = underCompress(session, [&] {
        jpeg_create_compress(&session.cinfo);
        session.created = true;
        // Set after jpeg_create_compress, which clears the struct except for its error handler and
        // client data.
        session.cinfo.dest = &session.dest.pub;
        setEncodeParameters(&session.cinfo, image, options, image.height);
        jpeg_start_compress(&session.cinfo, TRUE);
        // libjpeg takes extra markers only between the start of compression and the first
        // scanline, so the metadata has to go here.
        writeMetadata(&session.cinfo, options);
        feeder.feed(&session.cinfo, 0, image.height);
        jpeg_finish_compress(&session.cinfo);
    });
    if (!ok) {
        // Memory can run out in two places: in the destination's buffer, which sets its own flag,
        // or inside libjpeg, which leaves its message code. Every other libjpeg error is reported
        // as unsupported.
        const bool memory = session.dest.outOfMemory || session.cinfo.err->msg_code == JERR_OUT_OF_MEMORY;
        return fail(ctx, memory ? KIVCODEC_ERROR_OUT_OF_MEMORY : KIVCODEC_ERROR_UNSUPPORTED, session.err.reason);
    }
    size = session.written();
    // The session gives the block up here. If the realloc below fails, the old block is still
    // valid and is returned untrimmed; a size of 0 asks for 1 byte, since realloc to 0 may free
    // the block.
    jpeg = session.release();
    // Gives back the guess's unused tail (in place for a large block).
    if (void* shrunk = std::realloc(jpeg, size ? size : 1)) jpeg = static_cast<uint8_t*>(shrunk);
    return KIVCODEC_OK;
}

int encode(kivcodec_context& ctx, const kivcodec_planes* image, const kivcodec_encode_options* given, void** jpeg,
           size_t* jpegSize) {
    if (!image || !jpeg || !jpegSize) return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "a null argument");
    *jpeg = nullptr;
    *jpegSize = 0;
    // From here on a failure leaves the caller with a null pointer and a size of 0, as results are
    // kept in locals until the encode has succeeded.
    kivcodec_encode_options options;
    if (!readEncodeOptions(given, options))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the options record states no size");
    if (const int status = checkEncode(ctx, *image, options)) return status;
    uint8_t* out = nullptr;
    std::size_t size = 0;
    // False from encodeChunked is no error: it sends the image to encodeHere, whose status is the
    // one reported.
    if (!encodeChunked(*image, options, out, size))
        if (const int status = encodeHere(ctx, *image, options, out, size)) return status;
    *jpeg = out;
    *jpegSize = size;
    return KIVCODEC_OK;
}

}  // namespace
}  // namespace codec
}  // namespace kiv

using namespace kiv::codec;

extern "C" int kivcodec_encode(kivcodec_context* ctx, const kivcodec_planes* image,
                               const kivcodec_encode_options* options, void** jpeg, size_t* jpeg_size) {
    // Without a context there is nowhere to leave a reason, so the status is all the caller gets.
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return guarded(*ctx, [&] { return encode(*ctx, image, options, jpeg, jpeg_size); });
}
