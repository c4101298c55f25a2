#include "exif_orientation.h"

#include <algorithm>
#include <cstddef>

#ifdef KIVJPEG_WITH_EXIF
#include <libexif/exif-data.h>

#include "tiff_view.h"
#endif

namespace kivjpeg {

bool isExifPayload(const std::vector<uint8_t>& payload) {
    static const uint8_t tag[6] = {'E', 'x', 'i', 'f', 0, 0};
    return payload.size() >= sizeof tag && std::equal(tag, tag + sizeof tag, payload.begin());
}

#ifdef KIVJPEG_WITH_EXIF
namespace {

using std::size_t;

constexpr unsigned kOrientationTag = 0x0112;

// The Orientation libexif reads from IFD 0: 1..8, or 0 when there is none it can use.
int libexifOrientation(const std::vector<uint8_t>& payload) {
    ExifData* data = exif_data_new_from_data(payload.data(), static_cast<unsigned>(payload.size()));
    if (!data) return 0;
    int value = 0;
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // libexif hands an Orientation stored as BYTE, SSHORT, LONG or SLONG over as SHORT.
    if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components == 1 && entry->size >= 2)
        value = exif_get_short(entry->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    return value >= 1 && value <= 8 ? value : 0;
}

}  // namespace

bool exifAvailable() { return true; }

int exifOrientation(const std::vector<uint8_t>& payload) { return libexifOrientation(payload); }

bool exifResetOrientation(std::vector<uint8_t>& payload) {
    const int read = libexifOrientation(payload);
    if (read <= 1) return true;
    // Rewriting the value in place, rather than re-serialising the block, keeps what libexif
    // cannot (maker notes, unknown tags) byte for byte. An IFD may list the tag more than once,
    // and libexif skips entries it cannot load and converts the types it can: the entry to
    // rewrite is the one whose change libexif sees, so each candidate is tried in turn and kept
    // only if libexif then reads 1.
    TiffView tiff(payload);
    if (!tiff.valid()) return false;
    for (const size_t entry : tiff.entriesOfIfd0(kOrientationTag)) {
        const size_t width = tiff.valueBytes(entry);
        if (!width) continue;
        const uint32_t stored = tiff.value(entry, width);
        tiff.setValue(entry, width, 1);
        if (libexifOrientation(payload) == 1) return true;
        tiff.setValue(entry, width, stored);
    }
    return false;
}

#else

bool exifAvailable() { return false; }
int exifOrientation(const std::vector<uint8_t>&) { return 0; }
bool exifResetOrientation(std::vector<uint8_t>&) { return true; }

#endif

}  // namespace kivjpeg
