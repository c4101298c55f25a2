#include "exif_geometry.h"

#include <algorithm>
#include <cstddef>

#include "exif_orientation.h"

namespace kivjpeg {
namespace {

using std::size_t;

constexpr size_t kTiffStart = 6;  // after "Exif\0\0"
constexpr size_t kEntryBytes = 12;
constexpr size_t kMaxPayload = 65533;  // a segment's length field counts itself
constexpr unsigned kShort = 3, kLong = 4;

// Reads and writes the TIFF structure of an EXIF payload, every offset checked against its length.
class TiffView {
public:
    explicit TiffView(std::vector<uint8_t>& payload) : mBytes(payload) {
        if (!isExifPayload(payload) || payload.size() < kTiffStart + 8) return;
        const uint8_t a = payload[kTiffStart], b = payload[kTiffStart + 1];
        mValid = a == b && (a == 'I' || a == 'M');
        mMotorola = a == 'M';
    }
    bool valid() const { return mValid; }

    bool has(uint64_t at, uint64_t bytes) const { return at <= mBytes.size() && bytes <= mBytes.size() - at; }
    uint32_t get(size_t at, size_t width) const {
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= uint32_t{mBytes[at + i]} << (8 * (mMotorola ? width - 1 - i : i));
        return v;
    }
    void put(size_t at, size_t width, uint32_t v) {
        for (size_t i = 0; i < width; ++i)
            mBytes[at + i] = static_cast<uint8_t>(v >> (8 * (mMotorola ? width - 1 - i : i)));
    }

    // Payload offset of an IFD given its TIFF offset, 0 when it does not lie inside.
    size_t ifdAt(uint32_t tiffOffset) const {
        const uint64_t at = kTiffStart + uint64_t{tiffOffset};
        if (tiffOffset < 8 || !has(at, 2) || !has(at + 2, uint64_t{get(at, 2)} * kEntryBytes + 4)) return 0;
        return static_cast<size_t>(at);
    }
    size_t ifd0() const { return ifdAt(get(kTiffStart + 4, 4)); }
    size_t nextIfd(size_t ifd) const { return ifdAt(get(ifd + 2 + get(ifd, 2) * kEntryBytes, 4)); }

    // The entry of `tag` in the IFD, 0 when absent.
    size_t entry(size_t ifd, unsigned tag) const {
        const size_t count = get(ifd, 2);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = ifd + 2 + i * kEntryBytes;
            if (get(at, 2) == tag) return at;
        }
        return 0;
    }
    // The value of a one-component SHORT or LONG entry; false for anything else.
    bool number(size_t at, uint32_t& value, size_t& width) const {
        if (!at || get(at + 4, 4) != 1) return false;
        const unsigned type = get(at + 2, 2);
        if (type != kShort && type != kLong) return false;
        width = type == kShort ? 2 : 4;
        value = get(at + 8, width);
        return true;
    }
    void setNumber(size_t at, uint32_t value) {
        uint32_t old = 0;
        size_t width = 0;
        if (number(at, old, width) && (width == 4 || value <= 0xFFFF)) put(at + 8, width, value);
    }

private:
    std::vector<uint8_t>& mBytes;
    bool mMotorola = false;
    bool mValid = false;
};

}  // namespace

void exifSetPixelSize(std::vector<uint8_t>& payload, int width, int height) {
    TiffView tiff(payload);
    const size_t ifd0 = tiff.valid() ? tiff.ifd0() : 0;
    uint32_t pointer = 0;
    size_t bytes = 0;
    if (!ifd0 || !tiff.number(tiff.entry(ifd0, 0x8769), pointer, bytes)) return;
    const size_t exif = tiff.ifdAt(pointer);
    if (!exif || width <= 0 || height <= 0) return;
    tiff.setNumber(tiff.entry(exif, 0xA002), static_cast<uint32_t>(width));
    tiff.setNumber(tiff.entry(exif, 0xA003), static_cast<uint32_t>(height));
}

bool exifTurnThumbnail(std::vector<uint8_t>& payload,
                       const std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)>& turn) {
    TiffView tiff(payload);
    const size_t ifd0 = tiff.valid() ? tiff.ifd0() : 0;
    const size_t ifd1 = ifd0 ? tiff.nextIfd(ifd0) : 0;
    uint32_t offset = 0, length = 0;
    size_t bytes = 0;
    if (!ifd1 || !tiff.number(tiff.entry(ifd1, 0x0201), offset, bytes)) return false;
    const size_t lengthEntry = tiff.entry(ifd1, 0x0202);
    if (!tiff.number(lengthEntry, length, bytes) || length == 0) return false;
    const uint64_t start = kTiffStart + uint64_t{offset};
    // Only a thumbnail at the end can change its length without moving anything after it.
    if (start + length != payload.size()) return false;
    const std::vector<uint8_t> thumbnail(payload.begin() + static_cast<long>(start), payload.end());
    std::vector<uint8_t> turned;
    if (!turn(thumbnail, turned) || turned.empty() || start + turned.size() > kMaxPayload) return false;
    if (bytes == 2 && turned.size() > 0xFFFF) return false;
    tiff.setNumber(lengthEntry, static_cast<uint32_t>(turned.size()));
    payload.resize(static_cast<size_t>(start));
    payload.insert(payload.end(), turned.begin(), turned.end());
    return true;
}

bool editExifSegments(std::vector<uint8_t>& jpeg, const std::function<void(std::vector<uint8_t>&)>& edit) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA) break;
        const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return false;
        std::vector<uint8_t> payload(jpeg.begin() + static_cast<long>(at + 4),
                                     jpeg.begin() + static_cast<long>(at + 2 + length));
        if (marker == 0xE1 && isExifPayload(payload)) edit(payload);
        if (payload.size() > kMaxPayload) return false;
        const size_t written = payload.size() + 2;
        out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(written >> 8), static_cast<uint8_t>(written)});
        out.insert(out.end(), payload.begin(), payload.end());
        at += 2 + length;
    }
    if (at + 2 > jpeg.size() || jpeg[at] != 0xFF || jpeg[at + 1] != 0xDA) return false;
    out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
    jpeg.swap(out);
    return true;
}

}  // namespace kivjpeg
