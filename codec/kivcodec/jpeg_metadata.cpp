#include "codec/kivcodec/jpeg_metadata.h"

#include <cstring>
#include <vector>

#include "codec/kivcodec/context.h"

namespace kiv {
namespace codec {
namespace {

constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp15 = 0xEF;
constexpr uint8_t kCom = 0xFE;

using Found = kivcodec_context::FoundSegment;

bool startsWith(const uint8_t* payload, std::size_t size, const char* tag, std::size_t tagLength) {
    return size >= tagLength && std::memcmp(payload, tag, tagLength) == 0;
}

// Markers without a length: TEM and the restart markers.
bool standsAlone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// The segments before the first scan, in order. Bytes that are not a marker are stepped over as
// libjpeg steps over them; a segment that runs past the data ends the walk.
void findSegments(const uint8_t* data, std::size_t size, std::vector<Found>& found) {
    found.clear();
    std::size_t at = 2;
    while (at < size) {
        while (at < size && data[at] != 0xFF) ++at;
        while (at < size && data[at] == 0xFF) ++at;
        if (at >= size) break;
        const uint8_t marker = data[at++];
        if (marker == kSos || marker == kEoi) break;
        if (marker == 0 || standsAlone(marker)) continue;
        if (at + 2 > size) break;
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        if (length < 2 || at + length > size) break;
        if ((marker >= kApp0 && marker <= kApp15) || marker == kCom) found.push_back({marker, at + 2, length - 2});
        at += length;
    }
}

uint32_t read16(const uint8_t* p, bool little) {
    return little ? p[0] | (uint32_t{p[1]} << 8) : (uint32_t{p[0]} << 8) | p[1];
}

uint32_t read32(const uint8_t* p, bool little) {
    return little ? read16(p, true) | (read16(p + 2, true) << 16) : (read16(p, false) << 16) | read16(p + 2, false);
}

bool isExif(uint8_t marker, const uint8_t* payload, std::size_t size) {
    return marker == kApp0 + 1 && startsWith(payload, size, "Exif\0\0", 6);
}

bool isIccChunk(uint8_t marker, const uint8_t* payload, std::size_t size) {
    return marker == kApp0 + 2 && size > 14 && startsWith(payload, size, "ICC_PROFILE", 12);
}

// Chunks placed by their sequence number (1-based); a later chunk of the same number replaces an
// earlier one, and a missing number contributes nothing.
void assembleIcc(const uint8_t* data, const std::vector<Found>& found, std::vector<uint8_t>& profile) {
    std::vector<const Found*> chunks;
    std::size_t total = 0;
    for (const Found& f : found) {
        if (!isIccChunk(f.marker, data + f.offset, f.length)) continue;
        const std::size_t index = data[f.offset + 12];
        if (index == 0) continue;
        if (chunks.size() < index) chunks.resize(index, nullptr);
        chunks[index - 1] = &f;
    }
    for (const Found* f : chunks)
        if (f) total += f->length - 14;
    profile.clear();
    profile.reserve(total);
    for (const Found* f : chunks)
        if (f) profile.insert(profile.end(), data + f->offset + 14, data + f->offset + f->length);
}

void keepSegments(const uint8_t* data, const std::vector<Found>& found, kivcodec_context& ctx) {
    std::size_t total = 0;
    for (const Found& f : found) total += f.length;
    ctx.metadataBytes.resize(total);
    ctx.segments.resize(found.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        if (f.length) std::memcpy(ctx.metadataBytes.data() + at, data + f.offset, f.length);
        ctx.segments[i] = kivcodec_segment{f.marker, static_cast<uint32_t>(f.length), ctx.metadataBytes.data() + at};
        at += f.length;
    }
}

}  // namespace

int exifOrientation(const uint8_t* payload, std::size_t size) {
    if (!startsWith(payload, size, "Exif\0\0", 6) || size < 6 + 8) return 0;
    const uint8_t* tiff = payload + 6;
    const std::size_t tiffSize = size - 6;
    bool little;
    if (std::memcmp(tiff, "II*\0", 4) == 0)
        little = true;
    else if (std::memcmp(tiff, "MM\0*", 4) == 0)
        little = false;
    else
        return 0;
    const uint32_t ifd = read32(tiff + 4, little);
    if (ifd > tiffSize - 2 || ifd < 8) return 0;
    const uint32_t entries = read16(tiff + ifd, little);
    for (uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + std::size_t{12} * i;
        if (entry + 12 > tiffSize) return 0;
        if (read16(tiff + entry, little) != 0x0112) continue;
        const uint32_t type = read16(tiff + entry + 2, little);
        uint32_t value = 0;
        if (type == 3)
            value = read16(tiff + entry + 8, little);
        else if (type == 4)
            value = read32(tiff + entry + 8, little);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

JpegMetadataFacts readJpegMetadata(const uint8_t* data, std::size_t size, kivcodec_context& ctx, bool keep) {
    JpegMetadataFacts facts;
    std::vector<Found>& found = ctx.foundSegments;
    findSegments(data, size, found);
    for (const Found& f : found) {
        const uint8_t* payload = data + f.offset;
        if (isExif(f.marker, payload, f.length)) {
            if (!facts.exif) facts.orientation = exifOrientation(payload, f.length);
            facts.exif = true;
        }
        if (f.marker == kApp0 + 1 && startsWith(payload, f.length, "http://ns.adobe.com/xap/1.0/", 29))
            facts.xmp = true;
        if (isIccChunk(f.marker, payload, f.length)) facts.icc = true;
    }
    if (keep) {
        clearMetadata(ctx);
        keepSegments(data, found, ctx);
        assembleIcc(data, found, ctx.iccProfile);
    }
    return facts;
}

}  // namespace codec
}  // namespace kiv
