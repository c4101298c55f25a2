/*
 * Keeps Exif data in step with a picture whose geometry has changed. One function walks the
 * segments of a JPEG and hands each Exif payload to a callback; the other two are edits on such a
 * payload, one for the recorded pixel size and one for the embedded thumbnail. Segment lengths are
 * rebuilt after the callback, so an edit may change the payload's size.
 */
#include "exif_geometry.h"

#include <algorithm>
#include <cstddef>

#include "exif_orientation.h"
#include "tiff_view.h"

namespace kivjpeg {
namespace {

using std::size_t;

constexpr size_t kMaxPayload = 65533;  // a segment's length field counts itself

}  // namespace

void exifSetPixelSize(std::vector<uint8_t>& payload, int width, int height) {
    TiffView tiff(payload);
    // Offset 0 stands for a missing directory throughout, so each lookup is tried only if the one
    // before it succeeded.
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
    // The stored offset counts from the TIFF header, not from the payload's start. With offset
    // 1000 and length 5000 the payload must be kTiffStart + 6000 bytes long to pass the check
    // below.
    const uint64_t start = kTiffStart + uint64_t{offset};
    // Only a thumbnail at the end can change its length without moving anything after it.
    if (start + length != payload.size()) return false;
    const std::vector<uint8_t> thumbnail(payload.begin() + static_cast<long>(start), payload.end());
    std::vector<uint8_t> turned;
    // Every check comes before the first change, so a false return leaves the payload as it was.
    if (!turn(thumbnail, turned) || turned.empty() || start + turned.size() > kMaxPayload) return false;
    if (bytes == 2 && turned.size() > 0xFFFF) return false;
    tiff.setNumber(lengthEntry, static_cast<uint32_t>(turned.size()));
    payload.resize(static_cast<size_t>(start));
    payload.insert(payload.end(), turned.begin(), turned.end());
    return true;
}

// The result is built in `out` and swapped in at the end, so on false `jpeg` is unchanged.
bool editExifSegments(std::vector<uint8_t>& jpeg, const std::function<void(std::vector<uint8_t>&)>& edit) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        // Compressed data follows the start-of-scan segment, so the walk ends here and the rest is
        // copied as it stands.
        if (marker == 0xDA) break;
        // The length is big-endian and includes its own two bytes: 0x01 0x02 is 258, which leaves
        // a payload of 256. A value below 2 would put the payload's end before its start.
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
    // The loop also ends on a byte that is not 0xFF or when the data runs out; only a stop at
    // start-of-scan counts as success.
    if (at + 2 > jpeg.size() || jpeg[at] != 0xFF || jpeg[at + 1] != 0xDA) return false;
    out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
    jpeg.swap(out);
    return true;
}

}  // namespace kivjpeg
