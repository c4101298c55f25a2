/*
 * Walks the marker segments of a JPEG stream up to its first scan, notes which quantisation and
 * Huffman table slots they define, and clears the decompress object's pointers for the other
 * slots. The notes are applied only when the walk reaches the scan marker; a walk that ends early
 * changes nothing in the object.
 */
#include "codec/backends/libjpeg_kept_tables.h"

namespace kiv {
namespace libjpeg {

namespace {

constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kSos = 0xDA;

struct Defined {
    bool quant[NUM_QUANT_TBLS] = {};
    bool dc[NUM_HUFF_TBLS] = {};
    bool ac[NUM_HUFF_TBLS] = {};
};

void noteQuantTables(const std::uint8_t* p, std::size_t length, Defined& d) {
    std::size_t at = 0;
    while (at < length) {
        const unsigned precision = p[at] >> 4, id = p[at] & 0x0F;
        if (id < NUM_QUANT_TBLS) d.quant[id] = true;
        // An id byte, then 64 values of one byte or two: a 130-byte payload holds 8-bit tables at
        // 0 and 65.
        at += 1 + (precision ? 128 : 64);
    }
}

void noteHuffmanTables(const std::uint8_t* p, std::size_t length, Defined& d) {
    std::size_t at = 0;
    // A table's 17 bytes are its class and id, then 16 counts whose sum is the number of values to
    // step over.
    while (at + 17 <= length) {
        const unsigned tableClass = p[at] >> 4, id = p[at] & 0x0F;
        std::size_t values = 0;
        for (int i = 1; i <= 16; ++i) values += p[at + i];
        if (id < NUM_HUFF_TBLS) (tableClass ? d.ac : d.dc)[id] = true;
        at += 17 + values;
    }
}

// The tables defined before the first scan, the segments walked as libjpeg walks them (bytes
// between segments and fill bytes stepped over); false when the data ends first.
bool tablesBeforeTheScan(const std::uint8_t* data, std::size_t size, Defined& d) {
    if (!data || size < 4) return false;
    std::size_t at = 2;
    while (at < size) {
        while (at < size && data[at] != 0xFF) ++at;
        while (at < size && data[at] == 0xFF) ++at;
        if (at >= size) return false;
        const std::uint8_t marker = data[at++];
        if (marker == kSos) return true;
        // These markers carry no length field; reading one would misplace the walk.
        if (marker == 0 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (at + 2 > size) return false;
        // The length counts its own two bytes: 0x0043 is 67, leaving 65 of payload.
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        if (length < 2 || at + length > size) return false;
        if (marker == kDqt) noteQuantTables(data + at + 2, length - 2, d);
        if (marker == kDht) noteHuffmanTables(data + at + 2, length - 2, d);
        at += length;
    }
    return false;
}

template <class Table>
bool forget(Table** tables, const bool* defined, int count) {
    bool forgot = false;
    for (int i = 0; i < count; ++i) {
        if (tables[i] && !defined[i]) {
            // Only unlinked: the memory stays with the object's pool.
            tables[i] = nullptr;
            forgot = true;
        }
    }
    return forgot;
}

}  // namespace

bool forgetTablesOfEarlierImages(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t size) {
    Defined d;
    // Not walked to its scan: nothing is known to be stale, nor that nothing is.
    if (!tablesBeforeTheScan(data, size, d)) return true;
    bool forgot = forget(cinfo->quant_tbl_ptrs, d.quant, NUM_QUANT_TBLS);
    // The call stands left of `||` so that an earlier true cannot skip it.
    forgot = forget(cinfo->dc_huff_tbl_ptrs, d.dc, NUM_HUFF_TBLS) || forgot;
    forgot = forget(cinfo->ac_huff_tbl_ptrs, d.ac, NUM_HUFF_TBLS) || forgot;
    return forgot;
}

}  // namespace libjpeg
}  // namespace kiv
