// Size estimates for the buffers of a job, and the millisecond timer.
#include <sys/time.h>

#include <cstdint>

#include "KivJpegCodec.h"
#include "codec/jpeg_header_probe.h"
#include "diag/raw_image_size.h"

namespace android {

int KivJpegEncoder::estimateEncodeBufSize(int width, int height, int quality) {
    return kiv::jpegOutputEstimate(width, height, quality);
}

int KivJpegEncoder::estimateEncodeBufSize(int width, int height, RAW_FORMAT format) {
    if (static_cast<unsigned>(format) > 9) return 0;
    const std::int64_t rounded = (kiv::rawImageBytes(width, height, format) + 15) & ~std::int64_t{15};
    if (rounded > INT32_MAX || rounded < INT32_MIN) return 0;
    return static_cast<int>(rounded);
}

int KivJpegDecoder::estimateDecodeBufSize(const unsigned char* data, RAW_FORMAT format, int* width, int* height) {
    if (!data) return 0;
    int probedWidth = 0;
    int probedHeight = 0;
    if (!kiv::probeJpegSizeUnbounded(data, &probedWidth, &probedHeight)) return 0;
    if (width) *width = probedWidth;
    if (height) *height = probedHeight;
    // An unknown format is sized at three bytes per pixel.
    const std::int64_t bytes = static_cast<unsigned>(format) <= 9
                                   ? kiv::rawImageBytes(probedWidth, probedHeight, format)
                                   : std::int64_t{probedWidth} * probedHeight * 3;
    return bytes > INT32_MAX ? 0 : static_cast<int>(bytes);
}

unsigned long measure_time(timeval* from, timeval* to) {
    // 32-bit arithmetic as on the platform the timer was written for; a `to` before `from`
    // wraps around to a large value.
    std::uint32_t seconds = static_cast<std::uint32_t>(to->tv_sec) - static_cast<std::uint32_t>(from->tv_sec);
    std::uint32_t micro;
    if (to->tv_usec < from->tv_usec) {
        micro = static_cast<std::uint32_t>(to->tv_usec + 1000000 - from->tv_usec);
        seconds -= 1;
    } else {
        micro = static_cast<std::uint32_t>(to->tv_usec - from->tv_usec);
    }
    const double millis = static_cast<double>(seconds * 1000u) + micro / 1000.0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(millis));
}

}  // namespace android
