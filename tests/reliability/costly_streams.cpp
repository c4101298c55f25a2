#include "costly_streams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "libjpeg_streams.h"

namespace kivtest {
namespace {

struct Options {
    int width = 16;
    int height = 16;
    JpegCoding coding = JpegCoding::Baseline;
    bool full = false;        // 4:4:4 instead of 4:2:0
    int restartInterval = 0;  // in MCUs
};

// A picture with some detail, so that every scan carries data.
Stream compress(const Options& o) {
    JpegEncoding e;
    e.width = o.width;
    e.height = o.height;
    e.quality = 90;
    e.hLuma = e.vLuma = o.full ? 1 : 2;
    e.progressive = o.coding == JpegCoding::Progressive;
    e.arithmetic = o.coding == JpegCoding::Arithmetic;
    e.restartMcus = o.restartInterval;
    Stream samples(static_cast<size_t>(o.width) * o.height * 3);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            unsigned char* pixel = &samples[(static_cast<size_t>(y) * o.width + x) * 3];
            pixel[0] = static_cast<unsigned char>(x * 7 + y * 3);
            pixel[1] = static_cast<unsigned char>((x ^ y) * 5);
            pixel[2] = static_cast<unsigned char>(x * y);
        }
    return libjpegEncode(e, samples);
}

bool isFrameMarker(unsigned char m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Offset of the first marker `m`'s 0xFF among the segments before the entropy data; 0 if none.
size_t findSegment(const Stream& jpeg, bool (*wanted)(unsigned char)) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const unsigned char marker = jpeg[at + 1];
        if (wanted(marker)) return at;
        at += 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return 0;
}

void claimSize(Stream& jpeg, int width, int height) {
    const size_t sof = findSegment(jpeg, isFrameMarker);
    if (sof == 0) std::abort();
    jpeg[sof + 5] = static_cast<unsigned char>(height >> 8);
    jpeg[sof + 6] = static_cast<unsigned char>(height);
    jpeg[sof + 7] = static_cast<unsigned char>(width >> 8);
    jpeg[sof + 8] = static_cast<unsigned char>(width);
}

void appendChunk(Stream& png, const char* type, const Stream& data) {
    const std::uint32_t length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(length >> shift));
    Stream body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(crc >> shift));
}

}  // namespace

Stream jpegClaiming(int width, int height, JpegCoding coding, bool full) {
    Options o;
    o.coding = coding;
    o.full = full;
    Stream jpeg = compress(o);
    claimSize(jpeg, width, height);
    return jpeg;
}

Stream jpegWithScans(int width, int height, int scans) {
    Options o;
    o.width = width;
    o.height = height;
    o.coding = JpegCoding::Progressive;
    Stream jpeg = compress(o);
    // The repeated scan is the last one's header without any data: each copy costs libjpeg a pass
    // over the image's blocks while the stream grows by a dozen bytes.
    size_t last = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
    const size_t headerLength = 2 + (static_cast<size_t>(jpeg[last + 2]) << 8 | jpeg[last + 3]);
    const Stream scan(jpeg.begin() + static_cast<long>(last), jpeg.begin() + static_cast<long>(last + headerLength));
    Stream out(jpeg.begin(), jpeg.end() - 2);
    for (int n = countScans(jpeg); n < scans; ++n) out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

Stream restartFlood(int width, int height) {
    Options o;
    o.width = 64;
    o.restartInterval = 1;
    Stream jpeg = compress(o);
    const size_t sos = findSegment(jpeg, [](unsigned char m) { return m == 0xDA; });
    for (size_t i = sos; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) jpeg[i + 1] = 0xD5;  // the wrong number
    claimSize(jpeg, width, height);
    return jpeg;
}

Stream pngClaiming(std::uint32_t width, std::uint32_t height) {
    Stream png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Stream header;
    for (std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<unsigned char>(value >> shift));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
    appendChunk(png, "IHDR", header);
    const Stream row(1 + 4 * 64, 0);  // filter byte and a few pixels of the first row
    uLongf packed = compressBound(static_cast<uLong>(row.size()));
    Stream data(packed);
    compress2(data.data(), &packed, row.data(), static_cast<uLong>(row.size()), 9);
    data.resize(packed);
    appendChunk(png, "IDAT", data);
    appendChunk(png, "IEND", {});
    return png;
}

int countScans(const Stream& jpeg) {
    int scans = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) ++scans;
    return scans;
}

}  // namespace kivtest
