#include "jpeg_file.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "exif_orientation.h"

namespace kivjpeg {
namespace {

constexpr long long kDefaultMaxPixels = 1LL << 28;
constexpr long kDefaultMaxMemory = 1L << 30;
constexpr int kMaxScans = 500;

long long settingOr(const char* name, long long fallback) {
    const char* text = getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    return end && *end == '\0' && value > 0 ? value : fallback;
}

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];
    JpegWarnings warnings;
};

void onError(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, err->message);
    longjmp(err->recovery, 1);
}

void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace lines
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    ++err->warnings.count;
    if (info->err->msg_code == JWRN_JPEG_EOF) err->warnings.endedEarly = true;
}

void attachErrors(jpeg_decompress_struct& info, ErrorManager& err) {
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    err.message[0] = '\0';
}

struct ScanLimit {
    jpeg_progress_mgr base;
};

void countScans(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(common->err);
        snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        longjmp(err->recovery, 1);
    }
}

std::string colourSpaceName(J_COLOR_SPACE space) {
    switch (space) {
        case JCS_GRAYSCALE: return "grey";
        case JCS_YCbCr: return "YCbCr";
        case JCS_RGB: return "RGB";
        case JCS_CMYK: return "CMYK";
        case JCS_YCCK: return "YCCK";
        default: return "unknown";
    }
}

// "J:a:b" from the luma's and the first chroma's sampling factors.
std::string samplingName(const jpeg_decompress_struct& info) {
    if (info.num_components < 3) return "";
    const jpeg_component_info& y = info.comp_info[0];
    const jpeg_component_info& c = info.comp_info[1];
    if (c.h_samp_factor == 0 || c.v_samp_factor == 0) return "unknown";
    const int h = y.h_samp_factor / c.h_samp_factor, v = y.v_samp_factor / c.v_samp_factor;
    if (h == 1 && v == 1) return "4:4:4";
    if (h == 2 && v == 1) return "4:2:2";
    if (h == 2 && v == 2) return "4:2:0";
    if (h == 1 && v == 2) return "4:4:0";
    if (h == 4 && v == 1) return "4:1:1";
    return std::to_string(y.h_samp_factor) + "x" + std::to_string(y.v_samp_factor) + "," +
           std::to_string(c.h_samp_factor) + "x" + std::to_string(c.v_samp_factor);
}

bool startsWith(const std::vector<uint8_t>& payload, const char* tag, size_t length) {
    return payload.size() >= length && memcmp(payload.data(), tag, length) == 0;
}

void collectSegments(const jpeg_decompress_struct& info, JpegHeader& header) {
    std::vector<std::vector<uint8_t>> iccChunks;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        JpegSegment segment;
        segment.marker = m->marker;
        segment.payload.assign(m->data, m->data + m->data_length);
        if (m->marker == JPEG_APP0 + 1 && isExifPayload(segment.payload)) {
            // Viewers go by the first EXIF block.
            if (!header.exif) header.orientation = exifOrientation(segment.payload);
            header.exif = true;
        }
        if (m->marker == JPEG_APP0 + 1 && startsWith(segment.payload, "http://ns.adobe.com/xap/1.0/", 29))
            header.xmp = true;
        if (m->marker == JPEG_APP0 + 2 && startsWith(segment.payload, "ICC_PROFILE", 12) &&
            segment.payload.size() > 14) {
            header.icc = true;
            const size_t index = segment.payload[12];
            if (index >= 1) {
                if (iccChunks.size() < index) iccChunks.resize(index);
                iccChunks[index - 1].assign(segment.payload.begin() + 14, segment.payload.end());
            }
        }
        header.segments.push_back(std::move(segment));
    }
    for (const auto& chunk : iccChunks) header.iccProfile.insert(header.iccProfile.end(), chunk.begin(), chunk.end());
}

void fillHeader(const jpeg_decompress_struct& info, JpegHeader& header) {
    header.width = static_cast<int>(info.image_width);
    header.height = static_cast<int>(info.image_height);
    header.components = info.num_components;
    header.precision = info.data_precision;
    header.colourSpace = colourSpaceName(info.jpeg_color_space);
    header.sampling = samplingName(info);
    header.progressive = info.progressive_mode != 0;
    header.arithmetic = info.arith_code != 0;
    header.restartInterval = info.restart_interval;
    collectSegments(info, header);
}

void saveMetadataMarkers(jpeg_decompress_struct& info) {
    for (int m = 1; m < 16; ++m)
        if (m != 14) jpeg_save_markers(&info, JPEG_APP0 + m, 0xFFFF);
}

}  // namespace

long long decodePixelLimit() {
    static const long long limit = settingOr("KIV_MAX_PIXELS", kDefaultMaxPixels);
    return limit;
}

bool readJpegHeader(const std::vector<uint8_t>& data, JpegHeader& header, std::string& error) {
    jpeg_decompress_struct info;
    ErrorManager err;
    attachErrors(info, err);
    jpeg_create_decompress(&info);
    if (setjmp(err.recovery)) {
        error = err.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    saveMetadataMarkers(info);
    jpeg_read_header(&info, TRUE);
    fillHeader(info, header);
    jpeg_destroy_decompress(&info);
    return true;
}

bool decodeJpegFile(const std::vector<uint8_t>& data, int scaleDenominator, Record& image, bool& grey,
                    JpegWarnings& warnings, std::string& error) {
    jpeg_decompress_struct info;
    ErrorManager err;
    ScanLimit progress;
    attachErrors(info, err);
    jpeg_create_decompress(&info);
    Record out;
    if (setjmp(err.recovery)) {
        error = err.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.mem->max_memory_to_use = settingOr("KIV_MAX_MEMORY", kDefaultMaxMemory);
    progress.base.progress_monitor = countScans;
    info.progress = &progress.base;
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    const long long pixels = static_cast<long long>(info.image_width) * info.image_height;
    if (pixels > decodePixelLimit()) {
        error = std::to_string(info.image_width) + "x" + std::to_string(info.image_height) +
                " is more pixels than the limit of " + std::to_string(decodePixelLimit()) + " (KIV_MAX_PIXELS)";
        jpeg_destroy_decompress(&info);
        return false;
    }
    grey = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(scaleDenominator);
    jpeg_start_decompress(&info);
    out.reset(
        PXImage_createNew(static_cast<int>(info.output_width), static_cast<int>(info.output_height), PX_FORMAT_RGB8));
    if (!out) {
        error = "out of memory";
        jpeg_destroy_decompress(&info);
        return false;
    }
    const size_t stride = static_cast<size_t>(info.output_width) * 3;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->data + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    warnings = err.warnings;
    jpeg_destroy_decompress(&info);
    image = std::move(out);
    return true;
}

bool encodeJpegFile(const PXImage* image, const JpegChoices& choices, const std::vector<JpegSegment>& segments,
                    std::vector<uint8_t>& jpeg, std::string& error) {
    int pixelBytes;
    J_COLOR_SPACE space;
    switch (image->format) {
        case PX_FORMAT_RGB8:
            pixelBytes = 3;
            space = JCS_RGB;
            break;
        case PX_FORMAT_BGR8:
            pixelBytes = 3;
            space = JCS_EXT_BGR;
            break;
        case PX_FORMAT_RGBA:
            pixelBytes = 4;
            space = JCS_EXT_RGBX;
            break;
        case PX_FORMAT_BGRA:
            pixelBytes = 4;
            space = JCS_EXT_BGRX;
            break;
        case PX_FORMAT_ARGB:
            pixelBytes = 4;
            space = JCS_EXT_XRGB;
            break;
        case PX_FORMAT_ABGR:
            pixelBytes = 4;
            space = JCS_EXT_XBGR;
            break;
        default: error = "not RGB pixels"; return false;
    }
    jpeg_compress_struct info;
    ErrorManager err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.base.emit_message = onMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> greyRow;
    jpeg_create_compress(&info);
    if (setjmp(err.recovery)) {
        error = err.message;
        jpeg_destroy_compress(&info);
        free(buffer);
        return false;
    }
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image->width);
    info.image_height = static_cast<JDIMENSION>(image->height);
    info.input_components = choices.grey ? 1 : pixelBytes;
    info.in_color_space = choices.grey ? JCS_GRAYSCALE : space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, choices.quality, TRUE);
    if (!choices.grey) {
        info.comp_info[0].h_samp_factor = choices.sampling == 444 ? 1 : 2;
        info.comp_info[0].v_samp_factor = choices.sampling == 420 ? 2 : 1;
    }
    if (choices.progressive) jpeg_simple_progression(&info);
    info.optimize_coding = choices.optimize ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    for (const auto& s : segments)
        jpeg_write_marker(&info, s.marker, s.payload.data(), static_cast<unsigned>(s.payload.size()));
    const size_t stride = static_cast<size_t>(image->width) * pixelBytes;
    if (choices.grey) greyRow.resize(static_cast<size_t>(image->width));
    const int red = image->format == PX_FORMAT_ARGB                                      ? 1
                    : image->format == PX_FORMAT_ABGR                                    ? 3
                    : image->format == PX_FORMAT_BGR8 || image->format == PX_FORMAT_BGRA ? 2
                                                                                         : 0;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = image->data + stride * info.next_scanline;
        if (choices.grey) {
            for (int x = 0; x < image->width; ++x) greyRow[x] = row[static_cast<size_t>(x) * pixelBytes + red];
            row = greyRow.data();
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    jpeg.assign(buffer, buffer + size);
    free(buffer);
    return true;
}

}  // namespace kivjpeg
