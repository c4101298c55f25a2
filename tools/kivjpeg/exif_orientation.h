// The EXIF Orientation tag of an APP1 "Exif" payload, read and rewritten with libexif.
#ifndef KIVJPEG_EXIF_ORIENTATION_H
#define KIVJPEG_EXIF_ORIENTATION_H

#include <cstdint>
#include <vector>

namespace kivjpeg {

// Whether the tool was built with libexif (without it, orientation is never known).
bool exifAvailable();

// 1..8, or 0 when the payload holds no Orientation tag.
int exifOrientation(const std::vector<uint8_t>& app1Payload);

// Sets the Orientation tag to 1 in place (same length); false when there is no tag.
bool exifResetOrientation(std::vector<uint8_t>& app1Payload);

}  // namespace kivjpeg

#endif
