// The EXIF Orientation tag of an APP1 "Exif" payload, read and rewritten with libexif.
#ifndef KIVJPEG_EXIF_ORIENTATION_H
#define KIVJPEG_EXIF_ORIENTATION_H

#include <cstdint>
#include <vector>

namespace kivjpeg {

// Whether the tool was built with libexif (without it, orientation is never known).
bool exifAvailable();

// Whether an APP1 payload is an EXIF block ("Exif\0\0" and a TIFF structure).
bool isExifPayload(const std::vector<uint8_t>& app1Payload);

// 1..8, or 0 when the payload holds no Orientation tag.
int exifOrientation(const std::vector<uint8_t>& app1Payload);

// Sets the Orientation that exifOrientation() reads to 1, in place: the entry keeps its type and
// every other byte of the payload stays as it was. True when the payload now reads 1 or has no
// Orientation; false, with the payload unchanged, when the value cannot be rewritten.
bool exifResetOrientation(std::vector<uint8_t>& app1Payload);

}  // namespace kivjpeg

#endif
