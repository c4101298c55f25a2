/*
 * Fills options records with defaults and lays the caller's record over them. Each reader first
 * calls the matching exported init function, then overlay, so a field the caller's record does not
 * reach keeps its default. The init functions clear the whole record before setting the few
 * defaults that are not zero.
 */
#include "codec/kivcodec/options.h"

#include <cstring>

namespace kiv {
namespace codec {
namespace {

// Copies no more than the smaller of the two sizes. A caller whose record claims 12 bytes replaces
// the first 12 and leaves the later fields at their defaults; a record longer than the library's
// is cut at the library's size. On false, `out` still holds the defaults.
template <class Record>
bool overlay(const Record* given, Record& out) {
    if (!given) return true;
    if (given->size < sizeof(uint32_t)) return false;
    const size_t n = given->size < sizeof out ? given->size : sizeof out;
    std::memcpy(static_cast<void*>(&out), given, n);
    // The copy brought the caller's size along; from here on the record is a full one.
    out.size = sizeof out;
    return true;
}

}  // namespace

bool readDecodeOptions(const kivcodec_decode_options* given, kivcodec_decode_options& out) {
    kivcodec_decode_options_init(&out);
    return overlay(given, out);
}

bool readEncodeOptions(const kivcodec_encode_options* given, kivcodec_encode_options& out) {
    kivcodec_encode_options_init(&out);
    return overlay(given, out);
}

bool readTransformOptions(const kivcodec_transform_options* given, kivcodec_transform_options& out) {
    kivcodec_transform_options_init(&out);
    return overlay(given, out);
}

bool readPngOptions(const kivcodec_png_options* given, kivcodec_png_options& out) {
    kivcodec_png_options_init(&out);
    return overlay(given, out);
}

bool readRasterOptions(const kivcodec_raster_options* given, kivcodec_raster_options& out) {
    kivcodec_raster_options_init(&out);
    return overlay(given, out);
}

bool readResampleOptions(const kivcodec_resample_options* given, kivcodec_resample_options& out) {
    kivcodec_resample_options_init(&out);
    return overlay(given, out);
}

}  // namespace codec
}  // namespace kiv

extern "C" {

void kivcodec_decode_options_init(kivcodec_decode_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    // Counted in eighths, so 8 is full size.
    options->scale_eighths = 8;
}

void kivcodec_encode_options_init(kivcodec_encode_options* options) {
    if (!options) return;
    std::memset(static_cast<void*>(options), 0, sizeof *options);
    options->size = sizeof *options;
    // These defaults are nonzero, so they must follow the memset; a new field whose default is not
    // zero needs its own line here.
    options->quality = 90;
    options->sampling = KIVCODEC_SAMPLING_420;
    options->restart_rows = 1;
    options->x_density = 1;
    options->y_density = 1;
}

void kivcodec_transform_options_init(kivcodec_transform_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    options->keep = KIVCODEC_KEEP_ALL;
}

void kivcodec_png_options_init(kivcodec_png_options* options) {
    if (!options) return;
    std::memset(static_cast<void*>(options), 0, sizeof *options);
    options->size = sizeof *options;
    options->level = 2;
    options->filter = KIVCODEC_PNG_FILTER_DEFAULT;
}

void kivcodec_raster_options_init(kivcodec_raster_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    options->kind = KIVCODEC_KIND_PNM;
}

void kivcodec_resample_options_init(kivcodec_resample_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    options->filter = KIVCODEC_FILTER_LANCZOS3;
}

}  // extern "C"
