// Sizes of raw images and of JPEG output buffers, computed without 32-bit wrap-around.
#ifndef KIV_DIAG_RAW_IMAGE_SIZE_H
#define KIV_DIAG_RAW_IMAGE_SIZE_H

#include <cstdint>

namespace kiv {

// Bytes of a width x height image in a RAW_FORMAT of the size estimates (0 to 9): two bytes per
// pixel, four, or (w * h * 3) / 2 rounded toward zero. -1 for a format above 9 or below 0.
std::int64_t rawImageBytes(int width, int height, int format);

// The same as a 32-bit size, or 0 when the format is unknown or the size does not fit an int.
int rawImageBytesChecked(int width, int height, int format);

// Bytes the libjpeg decoder writes for a width x height image in one of its output formats
// (0, 1, 2, 5): packed lines hold whole pixel pairs, (width + 1) / 2 of them; semi-planar output
// has a chroma row of width / 2 pairs for every two lines, (height + 1) / 2 rows. For even sides
// this is the raw size. 0 for other formats (the decoder refuses them before writing).
std::int64_t decodedImageBytes(int width, int height, int format);

// Bits per pixel that a JPEG of this quality is assumed to take.
float jpegBitsPerPixel(int quality);

// Capacity for the JPEG stream of a width x height image at `quality`, rounded up to 16; 0 when
// it does not fit an int.
int jpegOutputEstimate(int width, int height, int quality);

}  // namespace kiv

#endif
