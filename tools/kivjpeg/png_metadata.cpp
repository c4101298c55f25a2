#include "png_metadata.h"

#include <algorithm>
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

// Where the text of an iTXt chunk starts past its keyword of `keywordBytes` (NUL included): the
// chunk not compressed, its language and translated keyword fields skipped whatever they hold.
// False for a compressed or cut chunk.
bool iTxtText(const kivcodec_segment& chunk, size_t keywordBytes, size_t& at) {
    const size_t size = chunk.length;
    if (size < keywordBytes + 2 || chunk.data[keywordBytes] != 0) return false;  // still compressed
    at = keywordBytes + 2;                                                       // flag and method
    for (int field = 0; field < 2; ++field) {                                    // language, translated keyword
        const void* end = at < size ? memchr(chunk.data + at, 0, size - at) : nullptr;
        if (!end) return false;
        at = static_cast<size_t>(static_cast<const uint8_t*>(end) - chunk.data) + 1;
    }
    return true;
}

// The XMP packet of an iTXt chunk under the XMP keyword, not compressed; null when the chunk is
// no such one.
const uint8_t* xmpPacket(const kivcodec_segment& chunk, size_t& length) {
    size_t at = 0;
    if (!startsWith(chunk.data, chunk.length, kXmpKeyword, kXmpKeywordBytes) || !iTxtText(chunk, kXmpKeywordBytes, at))
        return nullptr;
    length = chunk.length - at;
    return chunk.data + at;
}

// The text of a tEXt chunk (or a zTXt the library inflated), or of an uncompressed iTXt, under
// `keyword`; false when the chunk is no such one.
bool textUnder(const kivcodec_segment& chunk, const char* keyword, std::string& text) {
    const size_t keywordBytes = strlen(keyword) + 1;
    if (!startsWith(chunk.data, chunk.length, keyword, keywordBytes)) return false;
    size_t at = keywordBytes;
    if (chunk.marker == kTextChunk ? !iTxtText(chunk, keywordBytes, at) : chunk.marker != kLatin1Chunk) return false;
    text.assign(reinterpret_cast<const char*>(chunk.data) + at, chunk.length - at);
    return true;
}

// ImageMagick's raw profiles in a PNG (its older form of XMP, and of EXIF where it writes no
// eXIf): a text chunk "Raw profile type NAME" whose text is "\nNAME\n", the length in decimal,
// and the profile in hexadecimal on lines.
bool rawProfile(const kivcodec_segment& chunk, const char* keyword, std::vector<uint8_t>& packet) {
    std::string text;
    if (!textUnder(chunk, keyword, text)) return false;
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
    std::vector<uint8_t> rawXmp, rawExif;
    size_t rawXmpAt = 0, rawExifAt = 0, rawXmpChunk = 0, rawExifChunk = 0;
    for (size_t i = 0; i < count; ++i) {
        const kivcodec_segment& c = chunks[i];
        size_t length = 0;
        if (!exif && c.marker == kExifChunk && c.length + kExifTagBytes <= kSegmentRoom) {
            exif = true;
            segments.push_back(app1(kExifTag, kExifTagBytes, c.data, c.length));
            continue;
        }
        const uint8_t* packet = c.marker == kTextChunk && !xmp ? xmpPacket(c, length) : nullptr;
        if (packet) {
            if (length + kXmpTagBytes <= kSegmentRoom) {
                xmp = true;
                segments.push_back(app1(kXmpTag, kXmpTagBytes, packet, length));
            }
        } else if (!xmp && rawXmp.empty() && rawProfile(c, "Raw profile type xmp", rawXmp)) {
            rawXmpAt = segments.size();
            rawXmpChunk = i;
        } else if (!exif && rawExif.empty() && rawProfile(c, "Raw profile type exif", rawExif)) {
            rawExifAt = segments.size();
            rawExifChunk = i;
        }
    }
    // An iTXt packet and an eXIf chunk are the ones to keep where a file also has a raw profile.
    // A raw profile goes where its chunk stood; the later one first, so that the earlier one's
    // place still holds.
    struct Late {
        size_t at, chunk;
        JpegSegment segment;
    };
    std::vector<Late> late;
    if (!xmp && !rawXmp.empty() && rawXmp.size() + kXmpTagBytes <= kSegmentRoom)
        late.push_back({rawXmpAt, rawXmpChunk, app1(kXmpTag, kXmpTagBytes, rawXmp.data(), rawXmp.size())});
    if (!exif && !rawExif.empty()) {
        // Some writers leave out the APP1 tag and start with the TIFF header.
        const bool tagged = startsWith(rawExif.data(), rawExif.size(), kExifTag, kExifTagBytes);
        if ((tagged ? 0 : kExifTagBytes) + rawExif.size() <= kSegmentRoom)
            late.push_back({rawExifAt, rawExifChunk,
                            tagged ? app1("", 0, rawExif.data(), rawExif.size())
                                   : app1(kExifTag, kExifTagBytes, rawExif.data(), rawExif.size())});
    }
    std::sort(late.begin(), late.end(),
              [](const Late& a, const Late& b) { return a.at != b.at ? a.at > b.at : a.chunk > b.chunk; });
    for (const Late& l : late) segments.insert(segments.begin() + static_cast<long>(l.at), l.segment);
    return segments;
}

}  // namespace kivjpeg
