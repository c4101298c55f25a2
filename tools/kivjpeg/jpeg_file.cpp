/*
 * Reads, decodes and encodes pictures through the kivcodec library, with a fresh context for each
 * call. Reading a header fills a JpegHeader with the frame's facts and copies of the metadata
 * segments. Decoding reads the header first, to size the region, and then hands the library's
 * pixel buffer to a record without copying it. Encoding describes the record's planes to the
 * library and copies the finished stream out. Failures come back as false with a reason, and the
 * caller's image is replaced only on success.
 */
#include "jpeg_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "exif_orientation.h"
#include "kivcodec.h"
#include "png_metadata.h"

namespace kivjpeg {
namespace {

// A handle for one call, released however the call ends.
struct Codec {
    kivcodec_context* ctx = kivcodec_create();
    ~Codec() { kivcodec_destroy(ctx); }
    Codec() = default;
    // One object owns the context; a copy would destroy it a second time.
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    // False, with the tool's words in `error`, when the context could not be made.
    bool ready(std::string& error) const {
        if (!ctx) error = "out of memory";
        return ctx != nullptr;
    }
    // The library's own message comes first, and the general text for the status when it has none.
    // Ask before the object goes, as the message is read from the context.
    std::string reason(int status) const {
        const std::string why = ctx ? kivcodec_last_error(ctx) : "";
        return why.empty() ? kivcodec_status_text(status) : why;
    }
    int readHeader(const std::vector<uint8_t>& data, const kivcodec_decode_options& options, kivcodec_header& h) const {
        h = kivcodec_header{};
        h.size = sizeof h;
        return kivcodec_read_header(ctx, data.data(), data.size(), &options, &h);
    }
};

// decodeJpegFile compares the result with "grey", so that word must change in both places.
std::string colourSpaceName(uint32_t space) {
    switch (space) {
        case KIVCODEC_COLOUR_GREY: return "grey";
        case KIVCODEC_COLOUR_YCBCR: return "YCbCr";
        case KIVCODEC_COLOUR_RGB: return "RGB";
        case KIVCODEC_COLOUR_CMYK: return "CMYK";
        case KIVCODEC_COLOUR_YCCK: return "YCCK";
        default: return "unknown";
    }
}

// "J:a:b" from the luma's and the first chroma's sampling factors.
std::string samplingName(const kivcodec_header& h) {
    if (h.components < 3) return "";
    // The chroma factors are divisors below, so a zero is caught here.
    if (h.h_sampling[1] == 0 || h.v_sampling[1] == 0) return "unknown";
    // Luma 2x2 over chroma 1x1 gives hr 2 and vr 2, so 4:2:0. Ratios without a name here are
    // spelled out as factors, such as 4x2,1x1.
    const int hr = h.h_sampling[0] / h.h_sampling[1], vr = h.v_sampling[0] / h.v_sampling[1];
    if (hr == 1 && vr == 1) return "4:4:4";
    if (hr == 2 && vr == 1) return "4:2:2";
    if (hr == 2 && vr == 2) return "4:2:0";
    if (hr == 1 && vr == 2) return "4:4:0";
    if (hr == 4 && vr == 1) return "4:1:1";
    return std::to_string(h.h_sampling[0]) + "x" + std::to_string(h.v_sampling[0]) + "," +
           std::to_string(h.h_sampling[1]) + "x" + std::to_string(h.v_sampling[1]);
}

// The length is passed in because the tags end in zero bytes that strlen would not count; a
// payload shorter than the tag never matches.
bool startsWith(const std::vector<uint8_t>& payload, const char* tag, size_t length) {
    return payload.size() >= length && memcmp(payload.data(), tag, length) == 0;
}

// The tool keeps every APPn but JFIF (APP0) and Adobe (APP14), which the encoder writes itself,
// and every COM.
void collectSegments(kivcodec_context* ctx, JpegHeader& header) {
    const kivcodec_segment* list = nullptr;
    size_t count = 0;
    kivcodec_get_segments(ctx, &list, &count);
    for (size_t i = 0; i < count; ++i) {
        const int marker = static_cast<int>(list[i].marker);
        if (marker == 0xFE) header.comments.emplace_back(list[i].data, list[i].data + list[i].length);
        // What passes is E1 to ED, EF and FE, so a comment is kept twice: as text above and as a
        // segment below.
        if ((marker < 0xE1 || marker > 0xEF || marker == 0xEE) && marker != 0xFE) continue;
        JpegSegment segment;
        segment.marker = marker;
        segment.payload.assign(list[i].data, list[i].data + list[i].length);
        if (marker == 0xE1 && startsWith(segment.payload, "Exif\0\0", 6)) {
            header.exif = true;
            header.orientation = exifOrientation(segment.payload);
        }
        if (marker == 0xE1 && startsWith(segment.payload, "http://ns.adobe.com/xap/1.0/", 29)) header.xmp = true;
        // The tag with its zero takes 12 bytes and the chunk's number and count one each, so more
        // than 14 means that profile data follows.
        if (marker == 0xE2 && startsWith(segment.payload, "ICC_PROFILE", 12) && segment.payload.size() > 14)
            header.icc = true;
        header.segments.push_back(std::move(segment));
    }
    const uint8_t* profile = nullptr;
    size_t length = 0;
    kivcodec_get_icc_profile(ctx, &profile, &length);
    if (profile) header.iccProfile.assign(profile, profile + length);
}

}  // namespace

// Rewords the library's message to name the setting the user can change. The scan relies on the
// exact wording: unless all three numbers are found, the reason is returned as it came. A
// 40000x30000 image against 268435456 becomes "40000x30000 is more pixels than the limit of
// 268435456 (KIV_MAX_PIXELS)".
std::string limitReason(const std::string& reason) {
    long long w = 0, h = 0, limit = 0;
    if (sscanf(reason.c_str(), "Image of %lldx%lld pixels is over the decode limit of %lld", &w, &h, &limit) == 3)
        return std::to_string(w) + "x" + std::to_string(h) + " is more pixels than the limit of " +
               std::to_string(limit) + " (KIV_MAX_PIXELS)";
    return reason;
}

// The environment is read once, at the first call, and later changes have no effect. The value
// must be a positive decimal number with nothing after it: an unset or empty variable, 0, a
// negative number or 12x all give the default of 1 << 28, or 268435456 pixels.
long long decodePixelLimit() {
    static const long long limit = [] {
        const char* text = getenv("KIV_MAX_PIXELS");
        char* end = nullptr;
        const long long value = text && *text ? strtoll(text, &end, 10) : 0;
        return end && *end == '\0' && value > 0 ? value : 1LL << 28;
    }();
    return limit;
}

bool readJpegHeader(const std::vector<uint8_t>& data, JpegHeader& header, std::string& error) {
    Codec codec;
    if (!codec.ready(error)) return false;
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.flags = KIVCODEC_DECODE_METADATA;
    kivcodec_header h;
    const int status = codec.readHeader(data, options, h);
    if (status != KIVCODEC_OK || h.kind != KIVCODEC_KIND_JPEG) {
        error = status != KIVCODEC_OK ? codec.reason(status) : "not a JPEG file";
        return false;
    }
    header.width = h.width;
    header.height = h.height;
    header.components = h.components;
    header.precision = h.precision;
    header.colourSpace = colourSpaceName(h.colour_space);
    header.sampling = samplingName(h);
    header.progressive = (h.flags & KIVCODEC_HEADER_PROGRESSIVE) != 0;
    header.arithmetic = (h.flags & KIVCODEC_HEADER_ARITHMETIC) != 0;
    header.restartInterval = h.restart_interval;
    header.density = PixelDensity{h.density_unit, h.x_density, h.y_density};
    collectSegments(codec.ctx, header);
    return true;
}

bool decodeWithCodec(const std::vector<uint8_t>& data, unsigned format, int scaleEighths, int evenPart, Record& image,
                     JpegWarnings& warnings, std::string& error, unsigned dct, std::vector<JpegSegment>* pngMetadata) {
    Codec codec;
    if (!codec.ready(error)) return false;
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.format = format;
    options.scale_eighths = scaleEighths;
    options.dct = dct;
    if (pngMetadata) options.flags |= KIVCODEC_DECODE_METADATA | KIVCODEC_DECODE_PNG_TEXT;
    kivcodec_header h;
    // From here on `status` carries the first failure, and each later step runs only while it is
    // OK.
    int status = codec.readHeader(data, options, h);
    if (status == KIVCODEC_OK && evenPart) {
        // Clearing the lowest bit rounds the scaled size down to even: 397 becomes 396, as layouts
        // with halved chroma need.
        options.region_width = h.output_width & ~1;
        options.region_height = h.output_height & ~1;
    }
    // The library checks the decode limits before it allocates; the record then takes over its
    // buffer, laid out as the record's own (the layouts asked for here have even sides).
    Record out(status == KIVCODEC_OK ? PXImage_createEmpty(0, 0, format) : nullptr);
    kivcodec_planes planes{};
    if (status == KIVCODEC_OK && !out) status = KIVCODEC_ERROR_OUT_OF_MEMORY;
    if (status == KIVCODEC_OK) status = kivcodec_decode(codec.ctx, data.data(), data.size(), &options, &planes);
    if (status == KIVCODEC_OK) {
        out->data = planes.data[0];
        // The size comes from the planes returned, not from the header, as scaling or the even
        // region can make the picture smaller.
        out->width = planes.width;
        out->height = planes.height;
        out->wrapped = 0;
        out->size = static_cast<uint32_t>(PXImage_requiredSize(planes.width, planes.height, format));
    }
    if (status != KIVCODEC_OK) {
        error = status == KIVCODEC_ERROR_LIMIT           ? limitReason(codec.reason(status))
                : status == KIVCODEC_ERROR_OUT_OF_MEMORY ? "out of memory"
                                                         : codec.reason(status);
        return false;
    }
    kivcodec_warnings w{};
    w.size = sizeof w;
    kivcodec_get_warnings(codec.ctx, &w);
    warnings.count = w.count;
    warnings.endedEarly = w.truncated != 0;
    if (pngMetadata) {
        // The decode's list holds the chunks after the image data too.
        const kivcodec_segment* chunks = nullptr;
        size_t count = 0;
        kivcodec_get_segments(codec.ctx, &chunks, &count);
        *pngMetadata = segmentsOfPngChunks(chunks, count);
    }
    // Moved only here, so a failed call leaves the caller's image alone.
    image = std::move(out);
    return true;
}

bool decodeJpegFile(const std::vector<uint8_t>& data, int scaleDenominator, Record& image, bool& grey,
                    JpegWarnings& warnings, std::string& error) {
    // Parsing the header first refuses other formats, which decodeWithCodec does not check for,
    // and tells whether the source is grey. The pixels are asked for as RGB either way.
    JpegHeader header;
    if (!readJpegHeader(data, header, error)) return false;
    grey = header.colourSpace == "grey";
    // A denominator of 1, 2, 4 or 8 gives 8, 4, 2 or 1 eighths; it must not be 0.
    return decodeWithCodec(data, PX_FORMAT_RGB8, 8 / scaleDenominator, 0, image, warnings, error);
}

bool encodeJpegFile(const PXImage* image, const JpegChoices& choices, const std::vector<JpegSegment>& segments,
                    std::vector<uint8_t>& jpeg, std::string& error) {
    Codec codec;
    if (!codec.ready(error)) return false;
    kivcodec_planes planes{};
    planes.format = image->format;
    planes.width = image->width;
    planes.height = image->height;
    planes.data[0] = image->data;
    // The bytes of a picture one row high serve as the row stride of packed formats; the 4:2:0
    // ones get theirs below.
    planes.stride[0] = PXImage_requiredSize(image->width, 1, image->format);
    const bool yuv420 = image->format == PX_FORMAT_NV21 || image->format == PX_FORMAT_NV12 ||
                        image->format == PX_FORMAT_YV12 || image->format == PX_FORMAT_YUVP;
    if (yuv420) {
        const size_t luma = static_cast<size_t>(image->width) * image->height;
        planes.stride[0] = image->width;
        // A chromaOffset of 0 means the chroma follows the luma directly, at 307200 for 640x480.
        planes.data[1] = image->data + (image->chromaOffset ? image->chromaOffset : luma);
        planes.stride[1] = image->format == PX_FORMAT_NV21 || image->format == PX_FORMAT_NV12 ? image->width
                                                                                              : image->width / 2;
        // Holds for the planar layouts, since interleaved chroma has a stride of the full width.
        // The third plane follows the second: for 640x480 without a chromaOffset it starts at
        // 307200 + 320 * 240 = 384000.
        if (planes.stride[1] == image->width / 2 && planes.stride[1] != image->width) {
            planes.data[2] = planes.data[1] + static_cast<size_t>(image->width / 2) * (image->height / 2);
            planes.stride[2] = planes.stride[1];
        }
    }
    std::vector<kivcodec_segment> list;
    // The entries point into the payloads of `segments`, which must stay unchanged until the
    // encode returns.
    for (const auto& s : segments)
        list.push_back(kivcodec_segment{static_cast<uint32_t>(s.marker), static_cast<uint32_t>(s.payload.size()),
                                        s.payload.data()});
    kivcodec_encode_options options;
    kivcodec_encode_options_init(&options);
    options.quality = choices.quality;
    options.sampling = static_cast<uint32_t>(choices.sampling);
    options.flags = (choices.progressive ? KIVCODEC_ENCODE_PROGRESSIVE : 0u) |
                    (choices.optimize ? KIVCODEC_ENCODE_OPTIMIZE : 0u) | (choices.grey ? KIVCODEC_ENCODE_GREY : 0u);
    options.restart_rows = choices.restartRows;
    options.dct = choices.dct;
    options.density_unit = choices.density.unit;
    options.x_density = choices.density.x;
    options.y_density = choices.density.y;
    options.segments = list.data();
    options.segment_count = static_cast<uint32_t>(list.size());
    void* out = nullptr;
    size_t size = 0;
    const int status = kivcodec_encode(codec.ctx, &planes, &options, &out, &size);
    if (status != KIVCODEC_OK) {
        error = codec.reason(status);
        return false;
    }
    // The stream is the library's allocation: it is copied first and then given back through
    // kivcodec_free.
    const auto* bytes = static_cast<const uint8_t*>(out);
    jpeg.assign(bytes, bytes + size);
    kivcodec_free(out);
    return true;
}

}  // namespace kivjpeg
