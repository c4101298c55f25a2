// Streams the codec interface's suites build for themselves: metadata spliced into a JPEG,
// CMYK and YCCK streams written by libjpeg, cut streams, and the interface's calls wrapped for
// tests.
#ifndef KIV_TESTS_CODEC_KIVCODEC_FIXTURES_H
#define KIV_TESTS_CODEC_KIVCODEC_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "kivcodec.h"
#include "pixels.h"

namespace kivtest {

struct Segment {
    int marker;
    Bytes payload;
};

// `jpeg` with `segments` inserted right after its SOI (before any JFIF header).
Bytes withSegmentsAfterSoi(const Bytes& jpeg, const std::vector<Segment>& segments);
// An APP1 "Exif" payload holding only an Orientation tag (big- or little-endian TIFF).
Bytes exifWithOrientation(int orientation, bool littleEndian);
// APP2 "ICC_PROFILE" payloads carrying `profile` in `chunks` pieces.
std::vector<Segment> iccSegments(const Bytes& profile, int chunks);

// A PNG chunk as stored in a file (length, type, data, CRC), and `png` with `chunks` inserted
// right after its IHDR chunk.
Bytes pngChunk(const char* type, const Bytes& data);
Bytes withChunks(const Bytes& png, const std::vector<Bytes>& chunks);

// A width x height CMYK picture (a smooth pattern) written by libjpeg as Adobe CMYK or YCCK.
Bytes cmykJpeg(int width, int height, bool ycck);

// A decode into a new buffer through the interface, the pixels copied out tight.
struct Decoded {
    int status = -100;
    int width = 0, height = 0;
    uint32_t format = 0;
    Bytes pixels;  // the planes back to back, as kivcodec_decode lays them out
    std::string error;
    kivcodec_warnings warnings{};
};
Decoded decodeWith(kivcodec_context* ctx, const Bytes& data, const kivcodec_decode_options& options);
Decoded decodeAs(const Bytes& data, uint32_t format, uint32_t flags = 0);

}  // namespace kivtest

#endif
