/*
 * Builds JPEG and PNG test streams in memory and decodes streams into results that own their
 * bytes. The EXIF and ICC makers give bare payloads, and withSegmentsAfterSoi frames them with
 * marker and length as it splices them in. pngChunk instead returns a finished chunk, which
 * withChunks copies unchanged. decodeAs wraps decodeWith in a context of its own, while decodeWith
 * leaves the caller's context open, so kept metadata can still be read from it.
 */
#include "kivcodec_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libjpeg_streams.h"

namespace kivtest {

Bytes withSegmentsAfterSoi(const Bytes& jpeg, const std::vector<Segment>& segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Segment& s : segments) {
        // The length counts its own two bytes but not the marker, so a 9-byte comment stores 00
        // 0B. Two bytes hold it, which limits a payload to 65533 bytes.
        const std::size_t length = s.payload.size() + 2;
        out.insert(out.end(), {0xFF, static_cast<unsigned char>(s.marker), static_cast<unsigned char>(length >> 8),
                               static_cast<unsigned char>(length & 0xFF)});
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes exifWithOrientation(int orientation, bool little) {
    auto put16 = [little](Bytes& b, unsigned v) {
        if (little)
            b.insert(b.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
        else
            b.insert(b.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
    };
    auto put32 = [&](Bytes& b, unsigned v) {
        if (little) {
            put16(b, v & 0xFFFF);
            put16(b, v >> 16);
        } else {
            put16(b, v >> 16);
            put16(b, v & 0xFFFF);
        }
    };
    // TIFF offsets count from the byte order mark after these six bytes, which is why IFD0 lies at
    // 8 and not 14.
    Bytes b{'E', 'x', 'i', 'f', 0, 0};
    if (little)
        b.insert(b.end(), {'I', 'I', 42, 0});
    else
        b.insert(b.end(), {'M', 'M', 0, 42});
    put32(b, 8);  // IFD0 right after the header
    put16(b, 1);  // one entry
    put16(b, 0x0112);
    put16(b, 3);  // SHORT
    put32(b, 1);
    // A SHORT sits in the first two bytes of the four-byte value field, so the padding follows it:
    // big-endian 6 is 00 06 00 00. A single put32 would misplace it in big-endian order.
    put16(b, static_cast<unsigned>(orientation));
    put16(b, 0);
    put32(b, 0);  // no next IFD
    return b;
}

std::vector<Segment> iccSegments(const Bytes& profile, int chunks) {
    std::vector<Segment> out;
    // Rounded up so that the chunks hold the whole profile: 10 bytes in 4 chunks gives 3, stored
    // as 3, 3, 3 and 1.
    const std::size_t per = (profile.size() + chunks - 1) / chunks;
    for (int i = 0; i < chunks; ++i) {
        Segment s{0xE2, Bytes{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0}};
        // Chunk numbers start at 1, and readers join the pieces by them, not by file order.
        s.payload.push_back(static_cast<unsigned char>(i + 1));
        s.payload.push_back(static_cast<unsigned char>(chunks));
        const std::size_t from = i * per, to = std::min(profile.size(), from + per);
        s.payload.insert(s.payload.end(), profile.begin() + from, profile.begin() + to);
        out.push_back(s);
    }
    return out;
}

Bytes cmykJpeg(int width, int height, bool ycck) {
    JpegEncoding e;
    e.width = width;
    e.height = height;
    e.quality = 90;
    e.space = ycck ? JCS_YCCK : JCS_CMYK;
    Bytes samples(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = &samples[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<unsigned char>(x * 255 / width);
            pixel[1] = static_cast<unsigned char>(y * 255 / height);
            // Wraps modulo 256: x + y = 40 gives 280, stored as 24.
            pixel[2] = static_cast<unsigned char>((x + y) * 7);
            pixel[3] = static_cast<unsigned char>(255 - (x * y) % 97);
        }
    return libjpegEncode(e, samples);
}

Decoded decodeWith(kivcodec_context* ctx, const Bytes& data, const kivcodec_decode_options& options) {
    Decoded d;
    kivcodec_planes image{};
    d.status = kivcodec_decode(ctx, data.data(), data.size(), &options, &image);
    d.error = kivcodec_last_error(ctx);
    // The record's size must be set before the call that fills it.
    d.warnings.size = sizeof d.warnings;
    kivcodec_get_warnings(ctx, &d.warnings);
    // A failed decode still carries its status, error and warnings, but no pixels.
    if (d.status != KIVCODEC_OK) return d;
    d.width = image.width;
    d.height = image.height;
    d.format = image.format;
    // The planes lie back to back from data[0]; the last plane ends the block.
    int last = 0;
    while (last < 2 && image.data[last + 1]) ++last;
    // With several planes the last one is chroma at half height, rounded up: 149 rows give 75.
    const int rows = last == 0 ? image.height : (image.height + 1) / 2;
    const std::size_t bytes = static_cast<std::size_t>(image.data[last] - image.data[0]) +
                              static_cast<std::size_t>(image.stride[last]) * rows;
    d.pixels.assign(image.data[0], image.data[0] + bytes);
    // The planes share one block, so freeing the first pointer releases them all; the pixels must
    // be copied before this.
    kivcodec_free(image.data[0]);
    return d;
}

Decoded decodeAs(const Bytes& data, uint32_t format, uint32_t flags) {
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.format = format;
    options.flags = flags;
    Decoded d = decodeWith(ctx, data, options);
    kivcodec_destroy(ctx);
    return d;
}

namespace {

uint32_t crc32Of(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // The subtraction turns the low bit into a mask of all ones or all zeros, applying the
        // reflected CRC-32 polynomial without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes out;
    const uint32_t n = static_cast<uint32_t>(data.size());
    out.insert(out.end(), {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                           static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence the separate buffer.
    const uint32_t crc = crc32Of(typed);
    out.insert(out.end(), typed.begin(), typed.end());
    out.insert(out.end(), {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                           static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)});
    return out;
}

Bytes withChunks(const Bytes& png, const std::vector<Bytes>& chunks) {
    // Signature 8, IHDR length and type 8, its data 13 and CRC 4: new chunks go in at byte 33.
    const std::size_t afterHeader = 8 + 8 + 13 + 4;
    Bytes out(png.begin(), png.begin() + afterHeader);
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + afterHeader, png.end());
    return out;
}

}  // namespace kivtest
