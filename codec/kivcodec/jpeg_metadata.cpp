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

bool startsWith(const uint8_t* payload, std::size_t size, const char* tag, std::size_t tagLength) {
    return size >= tagLength && std::memcmp(payload, tag, tagLength) == 0;
}

// Markers without a length: TEM and the restart markers.
bool standsAlone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

bool isMetadataMarker(uint8_t marker) { return (marker >= kApp0 && marker <= kApp15) || marker == kCom; }

// Calls `onSegment(marker, payloadOffset, payloadLength)` for every APPn and COM segment before
// the first scan, in order. Bytes that are not a marker are stepped over as libjpeg steps over
// them; a segment that runs past the data ends the walk. One pass over the stream with nothing
// stored on the way: a stream of many small segments is bound by this walk.
template <class OnSegment>
void walkSegments(const uint8_t* data, std::size_t size, OnSegment&& onSegment) {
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
        if (isMetadataMarker(marker)) onSegment(marker, at + 2, length - 2);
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
void assembleIcc(const std::vector<kivcodec_segment>& segments, std::vector<uint8_t>& profile) {
    std::vector<const kivcodec_segment*> chunks;
    std::size_t total = 0;
    for (const kivcodec_segment& s : segments) {
        if (!isIccChunk(static_cast<uint8_t>(s.marker), s.data, s.length)) continue;
        const std::size_t index = s.data[12];
        if (index == 0) continue;
        if (chunks.size() < index) chunks.resize(index, nullptr);
        chunks[index - 1] = &s;
    }
    for (const kivcodec_segment* s : chunks)
        if (s) total += s->length - 14;
    profile.clear();
    profile.reserve(total);
    for (const kivcodec_segment* s : chunks)
        if (s) profile.insert(profile.end(), s->data + 14, s->data + s->length);
}

// The records were written during the walk pointing into the stream; their bytes move into the
// handle's own block, which is sized once, and the records follow them there.
void moveSegmentBytes(kivcodec_context& ctx, std::size_t total) {
    ctx.metadataBytes.resize(total);
    uint8_t* to = ctx.metadataBytes.data();
    for (kivcodec_segment& s : ctx.segments) {
        if (s.length) std::memcpy(to, s.data, s.length);
        s.data = to;
        to += s.length;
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

namespace {

// Until the kept records point at the handle's own bytes, a failure (a refused allocation) must
// not leave them pointing into the caller's stream.
class KeptUntilDone {
public:
    explicit KeptUntilDone(kivcodec_context* ctx) : ctx_(ctx) {}
    ~KeptUntilDone() {
        if (ctx_) clearMetadata(*ctx_);
    }
    KeptUntilDone(const KeptUntilDone&) = delete;
    KeptUntilDone& operator=(const KeptUntilDone&) = delete;
    void done() { ctx_ = nullptr; }

private:
    kivcodec_context* ctx_;
};

}  // namespace

JpegMetadataFacts readJpegMetadata(const uint8_t* data, std::size_t size, kivcodec_context& ctx, bool keep) {
    JpegMetadataFacts facts;
    if (keep) clearMetadata(ctx);
    KeptUntilDone guard(keep ? &ctx : nullptr);
    std::size_t keptBytes = 0;
    walkSegments(data, size, [&](uint8_t marker, std::size_t offset, std::size_t length) {
        const uint8_t* payload = data + offset;
        if (marker == kApp0 + 1) {
            if (isExif(marker, payload, length)) {
                if (!facts.exif) facts.orientation = exifOrientation(payload, length);
                facts.exif = true;
            }
            if (startsWith(payload, length, "http://ns.adobe.com/xap/1.0/", 29)) facts.xmp = true;
        }
        if (isIccChunk(marker, payload, length)) facts.icc = true;
        if (!keep) return;
        // Filled in place: a record built aside and copied in is read back before its stores
        // have landed, which stalls the walk on every segment.
        kivcodec_segment& kept = ctx.segments.emplace_back();
        kept.marker = marker;
        kept.length = static_cast<uint32_t>(length);
        kept.data = payload;
        keptBytes += length;
    });
    if (keep) {
        moveSegmentBytes(ctx, keptBytes);
        guard.done();
        assembleIcc(ctx.segments, ctx.iccProfile);
    }
    return facts;
}

}  // namespace codec
}  // namespace kiv
