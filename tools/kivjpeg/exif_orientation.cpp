#include "exif_orientation.h"

#include <algorithm>
#include <cstddef>

#ifdef KIVJPEG_WITH_EXIF
#include <libexif/exif-data.h>
#endif

namespace kivjpeg {

bool isExifPayload(const std::vector<uint8_t>& payload) {
    static const uint8_t tag[6] = {'E', 'x', 'i', 'f', 0, 0};
    return payload.size() >= sizeof tag && std::equal(tag, tag + sizeof tag, payload.begin());
}

#ifdef KIVJPEG_WITH_EXIF
namespace {

using std::size_t;

constexpr size_t kTiffStart = 6;  // after "Exif\0\0"
constexpr size_t kEntryBytes = 12;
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

// The raw TIFF structure of the payload, read with every offset checked against its length.
class Tiff {
public:
    explicit Tiff(std::vector<uint8_t>& payload) : mBytes(payload) {
        if (payload.size() < kTiffStart + 8) return;
        const uint8_t a = payload[kTiffStart], b = payload[kTiffStart + 1];
        if (a != b || (a != 'I' && a != 'M')) return;
        mMotorola = a == 'M';
        mValid = true;
    }

    bool valid() const { return mValid; }
    uint64_t u16(size_t at) const {
        return mMotorola ? uint64_t{mBytes[at]} << 8 | mBytes[at + 1] : uint64_t{mBytes[at + 1]} << 8 | mBytes[at];
    }
    uint64_t u32(size_t at) const { return mMotorola ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); }

    // Where each 0x0112 entry of IFD 0 starts, in the order the IFD lists them.
    std::vector<size_t> orientationEntries() const {
        std::vector<size_t> found;
        const uint64_t ifd = kTiffStart + u32(kTiffStart + 4);
        if (ifd + 2 > mBytes.size()) return found;
        const uint64_t count = u16(static_cast<size_t>(ifd));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entry = ifd + 2 + i * kEntryBytes;
            if (entry + kEntryBytes > mBytes.size()) break;
            if (u16(static_cast<size_t>(entry)) == kOrientationTag) found.push_back(static_cast<size_t>(entry));
        }
        return found;
    }

    // The width of the value of a one-component entry in its own type, 0 for types an
    // orientation cannot be read from.
    size_t valueBytes(size_t entry) const {
        if (u32(entry + 4) != 1) return 0;
        switch (u16(entry + 2)) {
            case EXIF_FORMAT_BYTE:
            case EXIF_FORMAT_SBYTE: return 1;
            case EXIF_FORMAT_SHORT:
            case EXIF_FORMAT_SSHORT: return 2;
            case EXIF_FORMAT_LONG:
            case EXIF_FORMAT_SLONG: return 4;
            default: return 0;
        }
    }

    uint64_t value(size_t entry, size_t width) const {
        const size_t at = entry + 8;
        return width == 1 ? mBytes[at] : width == 2 ? u16(at) : u32(at);
    }

    // Writes `v` over the entry's value, in the entry's own width and the data's byte order.
    void setValue(size_t entry, size_t width, uint64_t v) {
        const size_t at = entry + 8;
        for (size_t i = 0; i < width; ++i) {
            const size_t shift = 8 * (mMotorola ? width - 1 - i : i);
            mBytes[at + i] = static_cast<uint8_t>(v >> shift);
        }
    }

private:
    std::vector<uint8_t>& mBytes;
    bool mMotorola = false;
    bool mValid = false;
};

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
    Tiff tiff(payload);
    if (!tiff.valid()) return false;
    for (const size_t entry : tiff.orientationEntries()) {
        const size_t width = tiff.valueBytes(entry);
        if (!width) continue;
        const uint64_t stored = tiff.value(entry, width);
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
