// The TIFF structure of an APP1 "Exif" payload, read and rewritten in place with every offset
// checked against the payload's length: what the tool edits itself, byte for byte, where
// re-serialising the block through libexif would lose what libexif does not know.
#ifndef KIVJPEG_TIFF_VIEW_H
#define KIVJPEG_TIFF_VIEW_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivjpeg {

constexpr std::size_t kTiffStart = 6;  // after "Exif\0\0"

class TiffView {
public:
    explicit TiffView(std::vector<uint8_t>& payload);
    // An EXIF payload with a TIFF header of either byte order.
    bool valid() const { return mValid; }

    // `width` (1, 2 or 4) bytes at payload offset `at`, in the data's byte order.
    uint32_t get(std::size_t at, std::size_t width) const;
    void put(std::size_t at, std::size_t width, uint32_t v);

    // Payload offset of the IFD at a TIFF offset, 0 when it, its entries and its link to the next
    // do not all lie inside.
    std::size_t ifdAt(uint32_t tiffOffset) const;
    std::size_t ifd0() const { return ifdAt(get(kTiffStart + 4, 4)); }
    std::size_t nextIfd(std::size_t ifd) const;
    // The first entry of `tag` in a whole IFD, 0 when absent.
    std::size_t entry(std::size_t ifd, unsigned tag) const;
    // Every entry of `tag` in IFD 0 that lies inside, in the IFD's order, also when the IFD is
    // cut short.
    std::vector<std::size_t> entriesOfIfd0(unsigned tag) const;

    // The width of a one-component entry's value: BYTE and SBYTE 1, SHORT and SSHORT 2, LONG and
    // SLONG 4; 0 for other types and counts.
    std::size_t valueBytes(std::size_t entry) const;
    uint32_t value(std::size_t entry, std::size_t width) const { return get(entry + 8, width); }
    void setValue(std::size_t entry, std::size_t width, uint32_t v) { put(entry + 8, width, v); }

    // The value of a one-component SHORT or LONG entry; false for anything else.
    bool number(std::size_t entry, uint32_t& value, std::size_t& width) const;
    // Sets a SHORT or LONG entry's value where it fits the entry's type.
    void setNumber(std::size_t entry, uint32_t value);

private:
    bool has(uint64_t at, uint64_t bytes) const { return at <= mBytes.size() && bytes <= mBytes.size() - at; }

    std::vector<uint8_t>& mBytes;
    bool mMotorola = false;
    bool mValid = false;
};

}  // namespace kivjpeg

#endif
