// The tool's header and metadata path on the input as a file: its JPEG or PNG header and APPn
// segments read as `kivjpeg info` reads them, the Orientation of every EXIF block reset as
// --auto-orient resets it, and the segments written into a small JPEG and read back.
#include <cstdlib>
#include <string>
#include <vector>

#include "exif_orientation.h"
#include "fuzz/fuzz_target.h"
#include "jpeg_file.h"
#include "png_file.h"

namespace {

// A reset either reads 1 afterwards, having changed at most the four value bytes of one entry,
// or leaves the block as it was; it may fail only where there was an orientation to reset.
void checkReset(kivjpeg::JpegSegment& segment) {
    const std::vector<std::uint8_t> before = segment.payload;
    const int read = kivjpeg::exifOrientation(before);
    if (read < 0 || read > 8) std::abort();
    if (!kivjpeg::exifResetOrientation(segment.payload)) {
        if (read <= 1 || segment.payload != before) std::abort();
        return;
    }
    if (kivjpeg::exifOrientation(segment.payload) > 1 || segment.payload.size() != before.size()) std::abort();
    std::size_t first = before.size(), last = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != segment.payload[i]) {
            if (first == before.size()) first = i;
            last = i;
        }
    if (first < before.size() && (read <= 1 || last - first >= 4)) std::abort();
}

// The segments in a JPEG the tool encodes come back byte for byte, orientation included.
void checkWritten(const std::vector<kivjpeg::JpegSegment>& segments) {
    kivjpeg::Record image(PXImage_createNew(16, 8, PX_FORMAT_RGB8));
    if (!image) return;
    for (std::uint32_t i = 0; i < image->size; ++i) image->data[i] = static_cast<unsigned char>(i * 7);
    std::vector<std::uint8_t> jpeg;
    std::string error;
    if (!kivjpeg::encodeJpegFile(image.get(), kivjpeg::JpegChoices(), segments, jpeg, error)) std::abort();
    kivjpeg::JpegHeader written;
    if (!kivjpeg::readJpegHeader(jpeg, written, error) || written.orientation > 1) std::abort();
    if (written.segments.size() != segments.size()) std::abort();
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (written.segments[i].marker != segments[i].marker || written.segments[i].payload != segments[i].payload)
            std::abort();
}

}  // namespace

KIV_FUZZ_TARGET(tool_metadata) {
    const std::vector<std::uint8_t> file(data, data + size);
    std::string error;
    kivjpeg::PngHeader png;
    kivjpeg::readPngHeader(file, png, error);

    kivjpeg::JpegHeader header;
    if (!kivjpeg::readJpegHeader(file, header, error)) return 0;
    if (header.orientation < 0 || header.orientation > 8) std::abort();
    std::vector<kivjpeg::JpegSegment> segments = header.segments;
    for (auto& segment : segments)
        if (segment.marker == 0xE1 && kivjpeg::isExifPayload(segment.payload)) checkReset(segment);
    checkWritten(segments);
    return 0;
}
