#include "codec/kivcodec/segment_skip.h"

#include <cstddef>

namespace kiv {
namespace codec {
namespace {

constexpr int kApp0 = JPEG_APP0;
constexpr int kApp14 = JPEG_APP0 + 14;
constexpr int kApp15 = JPEG_APP0 + 15;

bool handledHere(unsigned marker) {
    return marker == JPEG_COM || (marker > kApp0 && marker <= kApp15 && marker != kApp14);
}

// The source's position, advanced byte by byte and written back only once the bytes are used,
// as libjpeg's own marker code reads: a suspending source that has no data yet finds the
// segment unread when it is called again.
class SourceReader {
public:
    explicit SourceReader(j_decompress_ptr cinfo)
        : cinfo_(cinfo), next_(cinfo->src->next_input_byte), left_(cinfo->src->bytes_in_buffer) {}

    bool byte(unsigned& value) {
        if (left_ == 0) {
            if (!(*cinfo_->src->fill_input_buffer)(cinfo_)) return false;
            next_ = cinfo_->src->next_input_byte;
            left_ = cinfo_->src->bytes_in_buffer;
        }
        value = *next_++;
        --left_;
        return true;
    }

    void sync() {
        cinfo_->src->next_input_byte = next_;
        cinfo_->src->bytes_in_buffer = left_;
    }

private:
    j_decompress_ptr cinfo_;
    const JOCTET* next_;
    std::size_t left_;
};

// The segment whose marker libjpeg has just read, as libjpeg's handler skips it: its length,
// then that many bytes less two (none for a length below two), through the source manager, so
// that a segment running past the data ends the data as libjpeg reports it.
boolean skipSegment(j_decompress_ptr cinfo) {
    SourceReader reader(cinfo);
    unsigned high = 0, low = 0;
    if (!reader.byte(high) || !reader.byte(low)) return FALSE;
    reader.sync();
    const long rest = static_cast<long>((high << 8) | low) - 2;
    if (rest > 0) (*cinfo->src->skip_input_data)(cinfo, rest);
    return TRUE;
}

// The segments that follow directly in the bytes already at hand: each a marker byte pair this
// handler owns, a length of at least two and the whole segment in the buffer. Anything else (fill
// bytes, stray data, APP0, APP14, the frame, a segment that runs on) is left to libjpeg, which
// finds it next and reads it as it would have.
void skipFollowingSegments(jpeg_source_mgr* src) {
    const JOCTET* at = src->next_input_byte;
    std::size_t left = src->bytes_in_buffer;
    while (left >= 4 && at[0] == 0xFF && handledHere(at[1])) {
        const std::size_t length = (std::size_t{at[2]} << 8) | at[3];
        if (length < 2 || length + 2 > left) break;
        at += length + 2;
        left -= length + 2;
    }
    src->next_input_byte = at;
    src->bytes_in_buffer = left;
}

boolean skipSegments(j_decompress_ptr cinfo) {
    if (!skipSegment(cinfo)) return FALSE;
    skipFollowingSegments(cinfo->src);
    return TRUE;
}

}  // namespace

void skipUnusedSegments(j_decompress_ptr cinfo) {
    jpeg_set_marker_processor(cinfo, JPEG_COM, skipSegments);
    for (int marker = kApp0 + 1; marker <= kApp15; ++marker)
        if (marker != kApp14) jpeg_set_marker_processor(cinfo, marker, skipSegments);
}

}  // namespace codec
}  // namespace kiv
