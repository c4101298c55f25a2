#include "png_metadata.h"

#include <cstring>
#include <string>

#include "PXImage.h"

namespace kivjpeg {
namespace {

const char kExifTag[] = "Exif\0";                        // with the string's own NUL: six bytes
const char kXmpTag[] = "http://ns.adobe.com/xap/1.0/";   // with its NUL: 29 bytes
const char kXmpKeyword[] = "XML:com.adobe.xmp";          // with its NUL: 18 bytes
constexpr size_t kExifTagBytes = sizeof kExifTag;        // 6
constexpr size_t kXmpTagBytes = sizeof kXmpTag;          // 29
constexpr size_t kXmpKeywordBytes = sizeof kXmpKeyword;  // 18
constexpr size_t kSegmentRoom = 65533;                   // an APPn's payload after its length
constexpr uint32_t kExifChunk = PX_FOURCC('e', 'X', 'I', 'f');
constexpr uint32_t kTextChunk = PX_FOURCC('i', 'T', 'X', 't');
constexpr uint32_t kLatin1Chunk = PX_FOURCC('t', 'E', 'X', 't');  // also a zTXt the library inflated

bool startsWith(const uint8_t* data, size_t length, const char* tag, size_t tagLength) {
    return length >= tagLength && memcmp(data, tag, tagLength) == 0;
}

// The XMP packet of an iTXt chunk under the XMP keyword, not compressed, with empty language
// and translated keyword fields skipped whatever they hold; null when the chunk is no such one.
const uint8_t* xmpPacket(const kivcodec_segment& chunk, size_t& length) {
    const size_t size = chunk.length;
    if (!startsWith(chunk.data, size, kXmpKeyword, kXmpKeywordBytes) || size < kXmpKeywordBytes + 2) return nullptr;
    if (chunk.data[kXmpKeywordBytes] != 0) return nullptr;  // still compressed
    size_t at = kXmpKeywordBytes + 2;                       // flag and method
    for (int field = 0; field < 2; ++field) {               // language, translated keyword
        const void* end = at < size ? memchr(chunk.data + at, 0, size - at) : nullptr;
        if (!end) return nullptr;
        at = static_cast<size_t>(static_cast<const uint8_t*>(end) - chunk.data) + 1;
    }
    length = size - at;
    return chunk.data + at;
}

// ImageMagick's older form of XMP in a PNG: a tEXt (or, inflated, zTXt) chunk "Raw profile type
// xmp" whose text is "\nxmp\n", the length in decimal, and the packet in hexadecimal on lines.
bool rawProfileXmp(const kivcodec_segment& chunk, std::vector<uint8_t>& packet) {
    static const char keyword[] = "Raw profile type xmp";
    if (!startsWith(chunk.data, chunk.length, keyword, sizeof keyword)) return false;
    const std::string text(reinterpret_cast<const char*>(chunk.data) + sizeof keyword, chunk.length - sizeof keyword);
    size_t at = text.find_first_not_of('\n');
    at = at == std::string::npos ? at : text.find('\n', at);  // past the profile's name
    if (at == std::string::npos) return false;
    at = text.find_first_not_of(" \n", at);
    size_t length = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        length = length * 10 + static_cast<size_t>(text[at] - '0');
        if (length > kSegmentRoom) return false;
    }
    packet.clear();
    int high = -1;
    for (; at < text.size() && packet.size() < length; ++at) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            if (c != '\n' && c != ' ') return false;
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            packet.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return length > 0 && packet.size() == length;
}

JpegSegment app1(const char* tag, size_t tagLength, const uint8_t* data, size_t length) {
    JpegSegment segment;
    segment.marker = 0xE1;
    segment.payload.assign(tag, tag + tagLength);
    segment.payload.insert(segment.payload.end(), data, data + length);
    return segment;
}

}  // namespace

std::vector<PngChunk> pngChunksOf(const std::vector<JpegSegment>& segments) {
    std::vector<PngChunk> chunks;
    bool exif = false, xmp = false;
    for (const JpegSegment& s : segments) {
        if (s.marker != 0xE1) continue;
        const uint8_t* p = s.payload.data();
        const size_t n = s.payload.size();
        if (!exif && startsWith(p, n, kExifTag, kExifTagBytes)) {
            exif = true;
            chunks.push_back({kExifChunk, std::vector<uint8_t>(p + kExifTagBytes, p + n)});
        } else if (!xmp && startsWith(p, n, kXmpTag, kXmpTagBytes)) {
            xmp = true;
            PngChunk text{kTextChunk, std::vector<uint8_t>(kXmpKeyword, kXmpKeyword + kXmpKeywordBytes)};
            text.data.insert(text.data.end(), {0, 0, 0, 0});  // not compressed, no language or translation
            text.data.insert(text.data.end(), p + kXmpTagBytes, p + n);
            chunks.push_back(std::move(text));
        }
    }
    return chunks;
}

std::vector<JpegSegment> segmentsOfPngChunks(const kivcodec_segment* chunks, size_t count) {
    std::vector<JpegSegment> segments;
    bool exif = false, xmp = false;
    std::vector<uint8_t> rawXmp;
    size_t rawAt = 0;
    for (size_t i = 0; i < count; ++i) {
        const kivcodec_segment& c = chunks[i];
        size_t length = 0;
        if (!exif && c.marker == kExifChunk && c.length + kExifTagBytes <= kSegmentRoom) {
            exif = true;
            segments.push_back(app1(kExifTag, kExifTagBytes, c.data, c.length));
        } else if (c.marker == kTextChunk && !xmp) {
            const uint8_t* packet = xmpPacket(c, length);
            if (packet && length + kXmpTagBytes <= kSegmentRoom) {
                xmp = true;
                segments.push_back(app1(kXmpTag, kXmpTagBytes, packet, length));
            }
        } else if (c.marker == kLatin1Chunk && !xmp && !rawXmp.size() && rawProfileXmp(c, rawXmp)) {
            rawAt = segments.size();
        }
    }
    // An iTXt packet is the one to keep where a file has both.
    if (!xmp && !rawXmp.empty() && rawXmp.size() + kXmpTagBytes <= kSegmentRoom)
        segments.insert(segments.begin() + static_cast<long>(rawAt),
                        app1(kXmpTag, kXmpTagBytes, rawXmp.data(), rawXmp.size()));
    return segments;
}

}  // namespace kivjpeg
