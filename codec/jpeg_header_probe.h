// Reading a JPEG's dimensions from its frame header by walking its markers.
#ifndef KIV_CODEC_JPEG_HEADER_PROBE_H
#define KIV_CODEC_JPEG_HEADER_PROBE_H

#include <cstddef>

namespace kiv {

// Walks the markers of the `size` bytes at `data` to the first baseline, extended or progressive
// frame header (0xFF 0xC0..0xC2) and stores its width and height through the non-null pointers.
// APPn segments are skipped whole; every other byte is scanned. Returns false, storing nothing,
// when an end-of-image marker comes first or the data ends before a whole frame header; never
// reads at or beyond data + size.
bool probeJpegSize(const unsigned char* data, std::size_t size, int* width, int* height);

// The same walk for callers that know no length: it ends only at a frame header or an
// end-of-image marker, so the data must contain one of them.
bool probeJpegSizeUnbounded(const unsigned char* data, int* width, int* height);

}  // namespace kiv

#endif
