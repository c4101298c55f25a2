/*
 * Turns the first bytes of binary PNM or BMP data into a RasterLayout that says where each stored
 * row lies and how its pixels are packed. The looksLike tests come first, because the two header
 * readers take the magic bytes as already matched. Each reader checks its numbers against the
 * data's size and the format's ranges, passes the sides through checkSides, and only then resets
 * and fills the layout; an 8-bit BMP goes on to its palette. A palette failure leaves the layout
 * partly filled, so it counts only with KIVCODEC_OK.
 */
#include "codec/kivcodec/raster_header.h"

#include "kivcodec.h"

namespace kiv {
namespace codec {
namespace {

constexpr long long kLargestSide = 65535;

std::string sizeText(long long w, long long h) { return std::to_string(w) + "x" + std::to_string(h); }

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A header number of a PNM file after whitespace and comments; false when there is none, or
// when it has more digits than any real header.
bool pnmNumber(const uint8_t* d, std::size_t size, std::size_t& at, long long& value) {
    for (;;) {
        while (at < size && isSpace(d[at])) ++at;
        if (at < size && d[at] == '#') {
            while (at < size && d[at] != '\n') ++at;
            continue;
        }
        break;
    }
    if (at >= size || d[at] < '0' || d[at] > '9') return false;
    value = 0;
    for (; at < size && d[at] >= '0' && d[at] <= '9'; ++at) {
        value = value * 10 + (d[at] - '0');
        // Tested after each digit: the value before it is at most 1000000000, so the product stays
        // near ten billion and cannot overflow a long long.
        if (value > 1000000000) return false;
    }
    return true;
}

int checkSides(long long w, long long h, std::string& reason) {
    if (w >= 1 && h >= 1 && w <= kLargestSide && h <= kLargestSide) return KIVCODEC_OK;
    reason = "a " + sizeText(w, h) + " picture is not possible";
    // A side below 1 is damage, while one that is merely too long is a limit of the reader: 0x10
    // is corrupt and 70000x10 unsupported, but 0x70000 is corrupt again.
    return w < 1 || h < 1 ? KIVCODEC_ERROR_CORRUPT_DATA : KIVCODEC_ERROR_UNSUPPORTED;
}

uint32_t le32(const uint8_t* d) { return d[0] | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24; }
unsigned le16(const uint8_t* d) { return d[0] | unsigned{d[1]} << 8; }

// 32-bit pixels described by bit masks, where the masks are those of plain B, G, R, X bytes.
bool plainBitfields(const uint8_t* d, std::size_t size, unsigned bits) {
    // The three masks fill the 12 bytes from 54 to 66, so the size is tested before they are read.
    return bits == 32 && size >= 66 && le32(d + 54) == 0xFF0000 && le32(d + 58) == 0xFF00 && le32(d + 62) == 0xFF;
}

// The palette of an 8-bit BMP, after the header: the colours it says it uses (256 when it says
// 0), which must lie before the pixels.
int readBmpPalette(const uint8_t* d, std::size_t size, RasterLayout& layout, std::string& reason) {
    const uint32_t stated = le32(d + 46);
    if (stated > 256) {
        reason = "a BMP palette of " + std::to_string(stated) + " colours is not possible at 8 bits a pixel";
        return KIVCODEC_ERROR_CORRUPT_DATA;
    }
    // In 64 bits: the header's size is the file's word, and a 32-bit size_t could wrap.
    const uint64_t paletteAt = 14 + uint64_t{le32(d + 14)};
    layout.paletteColours = stated ? static_cast<int>(stated) : 256;
    // A 40-byte header puts a full palette at 14 + 40 = 54, ending at 54 + 4 * 256 = 1078, the
    // earliest offset the pixels may then have.
    const uint64_t paletteEnd = paletteAt + 4 * static_cast<uint64_t>(layout.paletteColours);
    if (paletteEnd > uint64_t{layout.pixelsAt}) {
        reason = "the BMP palette runs into its pixel data";
        return KIVCODEC_ERROR_CORRUPT_DATA;
    }
    if (paletteEnd > uint64_t{size}) {
        reason = "the BMP data ends inside its palette";
        return KIVCODEC_ERROR_TRUNCATED;
    }
    layout.paletteAt = static_cast<std::size_t>(paletteAt);
    // Greyness depends on the entries, not on their order: a grey palette may run from white to
    // black, so a stored index still has to be looked up.
    bool grey = true;
    for (int i = 0; i < layout.paletteColours && grey; ++i) {
        const uint8_t* c = d + layout.paletteAt + 4 * static_cast<std::size_t>(i);
        grey = c[0] == c[1] && c[1] == c[2];
    }
    layout.channels = grey ? 1 : 3;
    return KIVCODEC_OK;
}

}  // namespace

// Needs a height of at least 1, as height - 1 would wrap for 0. A 24-bit BMP of 3x2 has a stride
// of 12 and 9 bytes of pixels a row, which makes 12 * 1 + 9 = 21.
uint64_t RasterLayout::dataBytes() const {
    const uint64_t rowPixels = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(pixelBytes);
    return uint64_t{rowStride} * static_cast<uint32_t>(height - 1) + rowPixels;
}

bool looksLikePnm(const uint8_t* d, std::size_t size) {
    return size >= 3 && d[0] == 'P' && (d[1] == '5' || d[1] == '6') && (isSpace(d[2]) || d[2] == '#');
}

bool looksLikeBmp(const uint8_t* d, std::size_t size) { return size >= 2 && d[0] == 'B' && d[1] == 'M'; }

int readPnmHeader(const uint8_t* d, std::size_t size, RasterLayout& layout, std::string& reason) {
    std::size_t at = 2;
    long long w = 0, h = 0, maxValue = 0;
    // Where the reader stopped tells the failures apart: at the end of the data the header is cut
    // short, before it a wrong character or an overlong number is in the way. A maximum value that
    // ends the data is truncated too, as no byte follows it.
    if (!pnmNumber(d, size, at, w) || !pnmNumber(d, size, at, h) || !pnmNumber(d, size, at, maxValue) || at >= size) {
        reason = "not a complete PNM header";
        return at >= size ? KIVCODEC_ERROR_TRUNCATED : KIVCODEC_ERROR_CORRUPT_DATA;
    }
    // Further whitespace has to stay, since a first sample of 0x20 or 0x0A looks just like it.
    ++at;  // the one whitespace byte before the samples
    if (maxValue < 1 || maxValue > 65535) {
        reason = "PNM maximum value " + std::to_string(maxValue) + " is not 1 to 65535";
        return KIVCODEC_ERROR_CORRUPT_DATA;
    }
    if (const int status = checkSides(w, h, reason)) return status;
    layout = RasterLayout{};
    layout.kind = KIVCODEC_KIND_PNM;
    layout.width = static_cast<int>(w);
    layout.height = static_cast<int>(h);
    layout.channels = d[1] == '5' ? 1 : 3;
    layout.sampleBytes = maxValue > 255 ? 2 : 1;
    layout.maxValue = static_cast<int>(maxValue);
    layout.pixelBytes = layout.channels * layout.sampleBytes;
    layout.pixelsAt = at;
    layout.rowStride = static_cast<std::size_t>(w) * static_cast<std::size_t>(layout.pixelBytes);
    return KIVCODEC_OK;
}

int readBmpHeader(const uint8_t* d, std::size_t size, RasterLayout& layout, std::string& reason) {
    // 54 bytes are the 14-byte file header and the 40 bytes after it; once they are there, the
    // fixed-offset reads up to that point need no check of their own.
    if (size < 54 || le32(d + 14) < 40) {
        reason = "not a complete BMP header (only the 40-byte and later headers are read)";
        return size < 54 ? KIVCODEC_ERROR_TRUNCATED : KIVCODEC_ERROR_UNSUPPORTED;
    }
    const uint32_t pixelsAt = le32(d + 10), headerBytes = le32(d + 14), compression = le32(d + 30);
    const long long w = static_cast<int32_t>(le32(d + 18)), storedH = static_cast<int32_t>(le32(d + 22));
    const unsigned planes = le16(d + 26), bits = le16(d + 28);
    if ((bits != 8 && bits != 24 && bits != 32) ||
        (compression != 0 && !(compression == 3 && plainBitfields(d, size, bits)))) {
        reason = "only uncompressed BMP of 8, 24 or 32 bits a pixel is read (this one has " + std::to_string(bits) +
                 " bits, compression " + std::to_string(compression) + ")";
        return KIVCODEC_ERROR_UNSUPPORTED;
    }
    if (planes != 1) {
        reason = "a BMP of " + std::to_string(planes) + " planes is not possible";
        return KIVCODEC_ERROR_CORRUPT_DATA;
    }
    // Negated in 64 bits, the lowest 32-bit height becomes 2147483648, which checkSides then
    // refuses; a 32-bit negation would overflow.
    const long long h = storedH < 0 ? -storedH : storedH;
    if (const int status = checkSides(w, h, reason)) return status;
    if (pixelsAt < 14 + uint64_t{headerBytes}) {
        reason = "the BMP pixel data starts inside its header";
        return KIVCODEC_ERROR_CORRUPT_DATA;
    }
    layout = RasterLayout{};
    layout.kind = KIVCODEC_KIND_BMP;
    layout.width = static_cast<int>(w);
    layout.height = static_cast<int>(h);
    layout.channels = 3;
    layout.pixelBytes = static_cast<int>(bits / 8);
    layout.blueFirst = true;
    layout.bottomUp = storedH > 0;
    layout.xPixelsPerMetre = static_cast<int32_t>(le32(d + 38));
    layout.yPixelsPerMetre = static_cast<int32_t>(le32(d + 42));
    // Has to be set before readBmpPalette runs, which compares the palette's end with it.
    layout.pixelsAt = pixelsAt;
    // Each stored row is padded to a multiple of four bytes.
    layout.rowStride = (static_cast<std::size_t>(w) * layout.pixelBytes + 3) & ~std::size_t{3};
    return bits == 8 ? readBmpPalette(d, size, layout, reason) : KIVCODEC_OK;
}

}  // namespace codec
}  // namespace kiv
