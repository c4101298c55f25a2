#include "exif_orientation.h"

#include <cstddef>

using std::size_t;

#ifdef KIVJPEG_WITH_EXIF
#include <libexif/exif-data.h>
#endif

namespace kivjpeg {

#ifdef KIVJPEG_WITH_EXIF
namespace {

// The Orientation entry of IFD 0, with the byte order of the data.
struct Orientation {
    ExifData* data = nullptr;
    // Points into `data`, so it is not released on its own and lasts only as long as `data` does.
    ExifEntry* entry = nullptr;
    explicit Orientation(const std::vector<uint8_t>& payload) {
        data = exif_data_new_from_data(payload.data(), static_cast<unsigned>(payload.size()));
        if (data) entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        // value() reads exactly one 16-bit number, so an entry of another type or count is treated
        // as absent.
        if (entry && (entry->format != EXIF_FORMAT_SHORT || entry->components != 1)) entry = nullptr;
    }
    ~Orientation() {
        if (data) exif_data_unref(data);
    }
    int value() const {
        if (!entry) return 0;
        const int v = exif_get_short(entry->data, exif_data_get_byte_order(data));
        return v >= 1 && v <= 8 ? v : 0;
    }
};

}  // namespace

bool exifAvailable() { return true; }

int exifOrientation(const std::vector<uint8_t>& payload) { return Orientation(payload).value(); }

bool exifResetOrientation(std::vector<uint8_t>& payload) {
    // The tag's value sits inside its 12-byte IFD entry: rewrite those two bytes in place rather
    // than re-serialising the whole block, which would drop maker notes libexif cannot keep.
    const Orientation o(payload);
    // A tag that is absent or outside 1..8 leaves the payload untouched; one that is already 1 is
    // rewritten to the same bytes.
    if (!o.value()) return false;
    const bool motorola = exif_data_get_byte_order(o.data) == EXIF_BYTE_ORDER_MOTOROLA;
    const size_t tiff = 6;  // after "Exif\0\0"
    if (payload.size() < tiff + 8) return false;
    auto get16 = [&](size_t at) {
        return motorola ? (payload[at] << 8) | payload[at + 1] : payload[at] | (payload[at + 1] << 8);
    };
    auto get32 = [&](size_t at) -> size_t {
        return motorola
                   ? (size_t{payload[at]} << 24) | (payload[at + 1] << 16) | (payload[at + 2] << 8) | payload[at + 3]
                   : (size_t{payload[at + 3]} << 24) | (payload[at + 2] << 16) | (payload[at + 1] << 8) | payload[at];
    };
    // The offset stored at TIFF+4 counts from the TIFF header: an offset of 8 puts IFD 0 at
    // payload byte 14.
    const size_t ifd = tiff + get32(tiff + 4);
    if (ifd + 2 > payload.size()) return false;
    const size_t count = static_cast<size_t>(get16(ifd));
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (entry + 12 > payload.size()) return false;
        if (get16(entry) != EXIF_TAG_ORIENTATION) continue;
        // A 16-bit 1 is 00 01 in Motorola order and 01 00 in Intel order.
        payload[entry + 8] = motorola ? 0 : 1;
        payload[entry + 9] = motorola ? 1 : 0;
        return true;
    }
    return false;
}

#else

bool exifAvailable() { return false; }
int exifOrientation(const std::vector<uint8_t>&) { return 0; }
bool exifResetOrientation(std::vector<uint8_t>&) { return false; }

#endif

}  // namespace kivjpeg
