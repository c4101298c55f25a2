/*
 * Parses the payload once with libexif, then looks up one tag after another and appends a pair
 * only when there is something to show. The helpers return an empty text or 0 for an entry they
 * cannot use, so exifTags needs no separate error path for a missing tag. Texts come from
 * entryText, numbers from rationalOf through decimal or exposureText, and the order of the appends
 * is the order of the result.
 */
#include "exif_tags.h"

#include <cstdio>

#ifdef KIVJPEG_WITH_EXIF
#include <libexif/exif-data.h>
#endif

#include "exif_orientation.h"

namespace kivjpeg {

#ifdef KIVJPEG_WITH_EXIF
namespace {

// libexif's own wording of an entry, trimmed; "" when absent.
std::string entryText(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry) return "";
    char buf[256] = {0};
    exif_entry_get_value(entry, buf, sizeof buf);
    std::string text(buf);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    // A text of nothing but spaces is already empty here, and substr(0) of it is valid.
    size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

// A positive RATIONAL entry as a number, 0 when absent, zero or unreadable (cameras write 0 for
// "unknown").
double rationalOf(ExifData* data, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
    // The two 32-bit halves take 8 bytes, so the size is checked before they are read.
    if (!entry || entry->format != EXIF_FORMAT_RATIONAL || entry->components < 1 || entry->size < 8) return 0;
    const ExifRational r = exif_get_rational(entry->data, exif_data_get_byte_order(data));
    return r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0;
}

std::string decimal(double v) {
    char buf[32];
    // Four significant digits without trailing zeros: 2.8 stays "2.8" and 50.0 becomes "50".
    snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// Seconds as photographers write them: 1/250 s, 0.4 s, 2 s.
std::string exposureText(double seconds) {
    if (seconds <= 0) return "";
    const double inverse = 1 / seconds;
    // Both differences must be tiny for the 1/n form: 0.004 inverts to 250 and gives "1/250 s",
    // while 0.4 inverts to 2.5, rounds to 3 and falls through to "0.4 s".
    if (seconds < 1 && inverse - static_cast<long>(inverse + 0.5) < 1e-6 &&
        static_cast<long>(inverse + 0.5) - inverse < 1e-6)
        return "1/" + std::to_string(static_cast<long>(inverse + 0.5)) + " s";
    return decimal(seconds) + " s";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> exifTags(const std::vector<uint8_t>& payload) {
    std::vector<std::pair<std::string, std::string>> tags;
    if (!isExifPayload(payload)) return tags;
    ExifData* data = exif_data_new_from_data(payload.data(), static_cast<unsigned>(payload.size()));
    if (!data) return tags;
    struct Wanted {
        const char* key;
        ExifIfd ifd;
        ExifTag tag;
    };
    static const Wanted wanted[] = {
        {"make", EXIF_IFD_0, EXIF_TAG_MAKE},
        {"model", EXIF_IFD_0, EXIF_TAG_MODEL},
        {"taken", EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
    };
    for (const Wanted& w : wanted) {
        std::string text = entryText(data, w.ifd, w.tag);
        // The IFD 0 date stands in under the same key when the original date is missing or blank.
        if (text.empty() && w.tag == EXIF_TAG_DATE_TIME_ORIGINAL)
            text = entryText(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME);
        if (!text.empty()) tags.emplace_back(w.key, text);
    }
    const std::string exposure = exposureText(rationalOf(data, EXIF_TAG_EXPOSURE_TIME));
    if (!exposure.empty()) tags.emplace_back("exposure", exposure);
    if (const double f = rationalOf(data, EXIF_TAG_FNUMBER)) tags.emplace_back("aperture", "f/" + decimal(f));
    const std::string iso = entryText(data, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS);
    if (!iso.empty() && iso != "0") tags.emplace_back("iso", iso);
    if (const double mm = rationalOf(data, EXIF_TAG_FOCAL_LENGTH))
        tags.emplace_back("focal_length", decimal(mm) + " mm");
    const ExifContent* gps = data->ifd[EXIF_IFD_GPS];
    // Only the presence of a latitude entry counts; its value is not read.
    if (gps && exif_content_get_entry(data->ifd[EXIF_IFD_GPS], static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE)))
        tags.emplace_back("gps", "yes");
    // The pairs hold their own string copies, so they outlive the libexif data released here.
    exif_data_unref(data);
    return tags;
}

#else

std::vector<std::pair<std::string, std::string>> exifTags(const std::vector<uint8_t>&) { return {}; }

#endif

}  // namespace kivjpeg
