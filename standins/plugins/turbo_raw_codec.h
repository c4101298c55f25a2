// JPEG compression and decompression of raw job layouts on TurboJPEG, shared by the stand-in
// codec plug-ins and the Quram function provider. One TurboJPEG handle per call.
#ifndef KIV_STANDIN_TURBO_RAW_CODEC_H
#define KIV_STANDIN_TURBO_RAW_CODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv {
namespace standin {

// Statuses, in the numbering the built-in backends use.
enum CodecStatus : int {
    kOk = 0,
    kRejected = 1,  // bad job, unsupported layout, allocation failure
    kOutputTooSmall = 5,
    kCodecError = 6,  // TurboJPEG refused the data
};

bool canEncodeFrom(int format);
bool canDecodeTo(int format);

// Compresses a w x h image in `format` (4:2:0 layouts as 4:2:0, 4:2:2 as 4:2:2, RGB as 4:2:0).
int encodeRaw(const uint8_t* pixels, int width, int height, int format, int quality, std::vector<uint8_t>& jpeg);

// Reads the dimensions of a JPEG stream; false when TurboJPEG cannot read its header.
bool readJpegSize(const uint8_t* jpeg, size_t size, int& width, int& height);

// Decompresses into `out` (capacity `capacity`) in `format`; width and height receive the
// image's own dimensions, also when the output buffer turns out to be too small.
int decodeRaw(const uint8_t* jpeg, size_t size, int format, uint8_t* out, size_t capacity, int& width, int& height);

}  // namespace standin
}  // namespace kiv

#endif
