/*
 * Reads binary PNM and BMP files held in memory into image records, and builds such files from
 * RGB8 records. Both readers parse the header, have checkSize refuse impossible or over-limit
 * sizes, compare the bytes the pixels need with those present, and only then wrap or allocate a
 * record. A failed read returns false with a message in error. The writers check nothing: they
 * take three tightly packed bytes a pixel, whatever the record's format field says.
 */
#include "pnm_bmp.h"

#include <cstring>

#include "PXImage.h"

namespace kivjpeg {
namespace {

std::string sizeText(long long w, long long h) { return std::to_string(w) + "x" + std::to_string(h); }

// A header number of a PNM file after whitespace and comments; false when there is none.
bool pnmNumber(const std::vector<uint8_t>& d, size_t& at, long long& value) {
    // Whitespace and comments may alternate, so the scan starts again after each comment.
    for (;;) {
        while (at < d.size() && (d[at] == ' ' || d[at] == '\t' || d[at] == '\n' || d[at] == '\r')) ++at;
        if (at < d.size() && d[at] == '#') {
            while (at < d.size() && d[at] != '\n') ++at;
            continue;
        }
        break;
    }
    if (at >= d.size() || d[at] < '0' || d[at] > '9') return false;
    value = 0;
    for (; at < d.size() && d[at] >= '0' && d[at] <= '9'; ++at) {
        value = value * 10 + (d[at] - '0');
        // Stopping here keeps value far from overflow however many digits the file holds.
        if (value > 1000000000) return false;
    }
    return true;
}

// The sides are checked first, so w * h is at most 65535 * 65535 = 4294836225, which a long long
// holds.
bool checkSize(long long w, long long h, long long limit, std::string& error) {
    if (w < 1 || h < 1 || w > 65535 || h > 65535) {
        error = "a " + sizeText(w, h) + " picture is not possible";
        return false;
    }
    if (w * h > limit) {
        error = sizeText(w, h) + " is more pixels than the limit of " + std::to_string(limit) + " (KIV_MAX_PIXELS)";
        return false;
    }
    return true;
}

// Little-endian, without a bounds check: callers make sure that at + 3 lies inside the data.
uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24;
}
unsigned le16(const std::vector<uint8_t>& d, size_t at) { return d[at] | unsigned{d[at + 1]} << 8; }

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

bool looksLikePnm(const std::vector<uint8_t>& d) {
    return d.size() >= 3 && d[0] == 'P' && (d[1] == '5' || d[1] == '6') &&
           (d[2] == ' ' || d[2] == '\t' || d[2] == '\n' || d[2] == '\r' || d[2] == '#');
}

bool looksLikeBmp(const std::vector<uint8_t>& d) { return d.size() >= 2 && d[0] == 'B' && d[1] == 'M'; }

// d[1] is read before any length check, so the bytes must already have passed looksLikePnm.
bool readPnm(const std::vector<uint8_t>& d, long long limit, Record& image, std::string& error) {
    const bool grey = d[1] == '5';
    size_t at = 2;
    long long w = 0, h = 0, maxval = 0;
    if (!pnmNumber(d, at, w) || !pnmNumber(d, at, h) || !pnmNumber(d, at, maxval) || at >= d.size()) {
        error = "not a complete PNM header";
        return false;
    }
    // No more than one byte is skipped, because the samples after it may themselves have the
    // values of whitespace.
    ++at;  // the one whitespace byte before the samples
    if (maxval < 1 || maxval > 65535) {
        error = "PNM maximum value " + std::to_string(maxval) + " is not 1 to 65535";
        return false;
    }
    if (!checkSize(w, h, limit, error)) return false;
    const int channels = grey ? 1 : 3, sampleBytes = maxval > 255 ? 2 : 1;
    // A 2x2 P6 of maximum 1023 needs 2 * 2 * 3 * 2 = 24 bytes.
    const unsigned long long need = static_cast<unsigned long long>(w * h) * channels * sampleBytes;
    if (d.size() - at < need) {
        error = "the PNM data ends before its " + sizeText(w, h) + " pixels do";
        return false;
    }
    const unsigned format = grey ? PX_FORMAT_GREY : PX_FORMAT_RGB8;
    const uint8_t* in = d.data() + at;
    if (sampleBytes == 1 && maxval == 255) {
        // The samples are the record's pixels as they lie in the file's bytes, which outlive it.
        image.reset(PXImage_createWrap(const_cast<uint8_t*>(in), static_cast<int>(w), static_cast<int>(h), format,
                                       static_cast<int>(need), 0));
        if (!image) error = "out of memory";
        return image != nullptr;
    }
    image.reset(PXImage_createNew(static_cast<int>(w), static_cast<int>(h), format));
    if (!image || !image->data) {
        error = "out of memory";
        return false;
    }
    uint8_t* out = image->data;
    const size_t samples = static_cast<size_t>(need / sampleBytes);
    for (size_t i = 0; i < samples; ++i) {
        // Two-byte samples are stored high byte first.
        long long v = sampleBytes == 2 ? (in[2 * i] << 8 | in[2 * i + 1]) : in[i];
        // A sample above the stated maximum would scale past 255 and wrap in the cast to a byte.
        if (v > maxval) v = maxval;
        // Adding half of maxval rounds to the nearest: 512 of 1023 gives (130560 + 511) / 1023 =
        // 128.
        out[i] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
    return true;
}

bool readBmp(const std::vector<uint8_t>& d, long long limit, Record& image, std::string& error) {
    // 54 is the 14-byte file header plus the 40-byte info header, which covers the fixed fields
    // read below; the masks from offset 54 on need their own length check.
    if (d.size() < 54 || le32(d, 14) < 40) {
        error = "not a complete BMP header (only the 40-byte and later headers are read)";
        return false;
    }
    const uint32_t pixelsAt = le32(d, 10), compression = le32(d, 30);
    // Both are signed, and a negative height marks rows stored top to bottom. Widened to long
    // long, even the lowest 32-bit height can be negated, and checkSize then refuses it.
    const long long w = static_cast<int32_t>(le32(d, 18)), storedH = static_cast<int32_t>(le32(d, 22));
    const unsigned bits = le16(d, 28);
    // These masks describe the same blue, green, red byte order as an uncompressed 32-bit pixel,
    // so one copy loop serves both.
    const bool bitfields = compression == 3 && bits == 32 && d.size() >= 66 && le32(d, 54) == 0xFF0000 &&
                           le32(d, 58) == 0xFF00 && le32(d, 62) == 0xFF;
    if ((bits != 24 && bits != 32) || (compression != 0 && !bitfields)) {
        error = "only uncompressed BMP of 24 or 32 bits a pixel is read (this one has " + std::to_string(bits) +
                " bits, compression " + std::to_string(compression) + ")";
        return false;
    }
    const bool topDown = storedH < 0;
    const long long h = topDown ? -storedH : storedH;
    if (!checkSize(w, h, limit, error)) return false;
    // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, padded
    // to 16.
    const unsigned long long rowBytes = (static_cast<unsigned long long>(w) * (bits / 8) + 3) & ~3ull;
    // The offset is tested first so that the subtraction cannot wrap. The last row may come
    // without its padding.
    if (pixelsAt > d.size() ||
        d.size() - pixelsAt < rowBytes * (h - 1) + static_cast<unsigned long long>(w) * (bits / 8)) {
        error = "the BMP data ends before its " + sizeText(w, h) + " pixels do";
        return false;
    }
    image.reset(PXImage_createNew(static_cast<int>(w), static_cast<int>(h), PX_FORMAT_RGB8));
    if (!image || !image->data) {
        error = "out of memory";
        return false;
    }
    const size_t step = bits / 8;
    for (long long y = 0; y < h; ++y) {
        // In a bottom-up file of 3 rows, output row 0 comes from stored row 2.
        const uint8_t* in = d.data() + pixelsAt + rowBytes * static_cast<unsigned long long>(topDown ? y : h - 1 - y);
        uint8_t* out = image->data + y * w * 3;
        // With 32 bits a pixel, step passes over the fourth byte, which is dropped.
        for (long long x = 0; x < w; ++x, in += step, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
    }
    return true;
}

std::string pnmHeader(const PXImage* rgb, bool grey) {
    return std::string(grey ? "P5" : "P6") + "\n" + std::to_string(rgb->width) + " " + std::to_string(rgb->height) +
           "\n255\n";
}

std::vector<uint8_t> pnmFile(const PXImage* rgb, bool grey) {
    const std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(rgb->width) + " " +
                               std::to_string(rgb->height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    const size_t pixels = static_cast<size_t>(rgb->width) * rgb->height;
    if (!grey) {
        out.insert(out.end(), rgb->data, rgb->data + pixels * 3);
        return out;
    }
    out.reserve(out.size() + pixels);
    // Grey output takes the first channel as it is; no luminance is computed.
    for (size_t i = 0; i < pixels; ++i) out.push_back(rgb->data[3 * i]);
    return out;
}

std::vector<uint8_t> bmpFile(const PXImage* rgb, bool grey) {
    const size_t w = static_cast<size_t>(rgb->width), h = static_cast<size_t>(rgb->height);
    const size_t pixelBytes = grey ? 1 : 3, rowBytes = (w * pixelBytes + 3) & ~size_t{3};
    // The grey palette is 1024 bytes, so its pixels start at 1078 instead of 54.
    const size_t palette = grey ? 256 * 4 : 0, pixelsAt = 54 + palette;
    std::vector<uint8_t> out = {'B', 'M'};
    out.reserve(pixelsAt + rowBytes * h);
    put32(out, static_cast<uint32_t>(pixelsAt + rowBytes * h));
    put32(out, 0);
    put32(out, static_cast<uint32_t>(pixelsAt));
    put32(out, 40);
    put32(out, static_cast<uint32_t>(w));
    // A positive height declares bottom-up rows, which the loop at the end has to match.
    put32(out, static_cast<uint32_t>(h));
    put16(out, 1);
    put16(out, grey ? 8 : 24);
    put32(out, 0);
    put32(out, 0);  // the image size, which may be 0 for uncompressed pixels (as djpeg writes it)
    put32(out, 0), put32(out, 0);
    put32(out, grey ? 256 : 0), put32(out, 0);
    // Entry i is the grey of value i, so the pixel bytes can be the grey samples themselves.
    for (unsigned i = 0; grey && i < 256; ++i) out.insert(out.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    // The test comes before the decrement, so the unsigned y visits h - 1 down to 0 without
    // wrapping.
    for (size_t y = h; y-- > 0;) {
        const uint8_t* in = rgb->data + y * w * 3;
        for (size_t x = 0; x < w; ++x, in += 3) {
            if (grey)
                out.push_back(in[0]);
            else
                out.insert(out.end(), {in[2], in[1], in[0]});
        }
        out.insert(out.end(), rowBytes - w * pixelBytes, 0);
    }
    return out;
}

}  // namespace kivjpeg
