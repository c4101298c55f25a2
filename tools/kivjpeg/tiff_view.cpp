/*
 * Reads and edits integer entries of the TIFF block in an EXIF payload, in whichever byte order
 * the block declares. Positions are indexes into the whole payload, and 0 stands for not found.
 * ifdAt checks a directory's bounds once; entry, nextIfd and number then read through get, which
 * checks nothing, so they need positions that these lookups returned.
 */
#include "tiff_view.h"

#include "exif_orientation.h"

namespace kivjpeg {
namespace {

using std::size_t;

constexpr size_t kEntryBytes = 12;
enum TiffType : unsigned { kByte = 1, kShort = 3, kLong = 4, kSignedByte = 6, kSignedShort = 8, kSignedLong = 9 };

}  // namespace

TiffView::TiffView(std::vector<uint8_t>& payload) : mBytes(payload) {
    if (!isExifPayload(payload) || payload.size() < kTiffStart + 8) return;
    const uint8_t a = payload[kTiffStart], b = payload[kTiffStart + 1];
    mValid = a == b && (a == 'I' || a == 'M');
    mMotorola = a == 'M';
}

// Bytes 0x12 0x34 read as 0x1234 in Motorola order and as 0x3412 otherwise.
uint32_t TiffView::get(size_t at, size_t width) const {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t{mBytes[at + i]} << (8 * (mMotorola ? width - 1 - i : i));
    return v;
}

void TiffView::put(size_t at, size_t width, uint32_t v) {
    for (size_t i = 0; i < width; ++i)
        mBytes[at + i] = static_cast<uint8_t>(v >> (8 * (mMotorola ? width - 1 - i : i)));
}

// Offsets below 8 would point into the TIFF header; the 0 that ends a chain of directories is
// refused with them. For 3 entries the last check wants 3 * 12 + 4 = 40 bytes after the count,
// ending with the next directory's offset.
size_t TiffView::ifdAt(uint32_t tiffOffset) const {
    const uint64_t at = kTiffStart + uint64_t{tiffOffset};
    if (tiffOffset < 8 || !has(at, 2) || !has(at + 2, uint64_t{get(static_cast<size_t>(at), 2)} * kEntryBytes + 4))
        return 0;
    return static_cast<size_t>(at);
}

size_t TiffView::nextIfd(size_t ifd) const { return ifdAt(get(ifd + 2 + get(ifd, 2) * kEntryBytes, 4)); }

size_t TiffView::entry(size_t ifd, unsigned tag) const {
    const size_t count = get(ifd, 2);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + i * kEntryBytes;
        if (get(at, 2) == tag) return at;
    }
    return 0;
}

// Unlike entry, this keeps repeated tags and accepts a directory cut short, stopping at the first
// entry that is not whole.
std::vector<size_t> TiffView::entriesOfIfd0(unsigned tag) const {
    std::vector<size_t> found;
    const uint64_t ifd = kTiffStart + uint64_t{get(kTiffStart + 4, 4)};
    if (!has(ifd, 2)) return found;
    const uint64_t count = get(static_cast<size_t>(ifd), 2);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = ifd + 2 + i * kEntryBytes;
        if (!has(at, kEntryBytes)) break;
        if (get(static_cast<size_t>(at), 2) == tag) found.push_back(static_cast<size_t>(at));
    }
    return found;
}

size_t TiffView::valueBytes(size_t entry) const {
    if (get(entry + 4, 4) != 1) return 0;
    switch (get(entry + 2, 2)) {
        case kByte:
        case kSignedByte: return 1;
        case kShort:
        case kSignedShort: return 2;
        case kLong:
        case kSignedLong: return 4;
        default: return 0;
    }
}

bool TiffView::number(size_t entry, uint32_t& value, size_t& width) const {
    if (!entry) return false;
    const unsigned type = get(entry + 2, 2);
    if (type != kShort && type != kLong) return false;
    width = valueBytes(entry);
    if (!width) return false;
    value = get(entry + 8, width);
    return true;
}

// The entry keeps its type, so a value above 0xFFFF leaves a 2-byte entry unchanged.
void TiffView::setNumber(size_t entry, uint32_t value) {
    uint32_t old = 0;
    size_t width = 0;
    if (number(entry, old, width) && (width == 4 || value <= 0xFFFF)) put(entry + 8, width, value);
}

}  // namespace kivjpeg
