// The marker walk behind KivJpegDecoder::get_WH and the one-call decoders.
#include "codec/jpeg_header_probe.h"

#include <cstdint>
#include <limits>

#include "KivJpegCodec.h"

namespace kiv {

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kEndOfImage = 0xD9;
// Bytes of a frame header read from its 0xFF: marker, length, precision, height, width.
constexpr std::size_t kFrameHeaderBytes = 9;

bool isSupportedFrame(unsigned char marker) { return marker >= 0xC0 && marker <= 0xC2; }
bool isApplicationSegment(unsigned char marker) { return marker >= 0xE0 && marker <= 0xEF; }

unsigned readBigEndian16(const unsigned char* at) { return (unsigned{at[0]} << 8) | at[1]; }

}  // namespace

bool probeJpegSize(const unsigned char* data, std::size_t size, int* width, int* height) {
    std::size_t at = 0;
    for (;;) {
        while (at < size && data[at] != kMarkerPrefix) ++at;
        if (size - at < 2) return false;  // also covers at == size
        const unsigned char marker = data[at + 1];
        if (isSupportedFrame(marker)) {
            if (size - at < kFrameHeaderBytes) return false;
            *height = static_cast<int>(readBigEndian16(data + at + 5));
            *width = static_cast<int>(readBigEndian16(data + at + 7));
            return true;
        }
        if (marker == kEndOfImage) return false;
        if (isApplicationSegment(marker)) {
            if (size - at < 4) return false;
            // The length counts itself but not the marker; a segment running past the data
            // ends the walk below.
            const std::size_t length = readBigEndian16(data + at + 2);
            if (size - at - 2 < length) return false;
            at += 2 + length;
            continue;
        }
        at += 2;  // any other marker, a fill byte or a stuffed zero: its body is scanned too
    }
}

bool probeJpegSizeUnbounded(const unsigned char* data, int* width, int* height) {
    // Without a length the walk may run to the end of the address space; a well-formed stream
    // stops it long before at its frame header or end-of-image marker.
    const std::size_t unlimited = std::numeric_limits<std::uintptr_t>::max() - reinterpret_cast<std::uintptr_t>(data);
    return probeJpegSize(data, unlimited, width, height);
}

}  // namespace kiv

namespace android {

int KivJpegDecoder::get_WH(const unsigned char* data, int& width, int& height) {
    return kiv::probeJpegSizeUnbounded(data, &width, &height) ? 1 : 0;
}

int KivJpegDecoder::get_WH(const unsigned char* data, int size, int& width, int& height) {
    if (!data || size <= 0) return 0;
    return kiv::probeJpegSize(data, static_cast<std::size_t>(size), &width, &height) ? 1 : 0;
}

}  // namespace android
