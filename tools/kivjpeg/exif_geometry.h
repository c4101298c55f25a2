// Keeping an EXIF block true to a picture whose geometry changed: the pixel size it records
// (ExifImageWidth and ExifImageHeight), and the thumbnail it carries turned with the picture.
#ifndef KIVJPEG_EXIF_GEOMETRY_H
#define KIVJPEG_EXIF_GEOMETRY_H

#include <cstdint>
#include <functional>
#include <vector>

namespace kivjpeg {

// Sets ExifImageWidth and ExifImageHeight of an APP1 "Exif" payload to the given size, in place
// and in each entry's own type; entries absent, or too narrow for the value, are left alone.
void exifSetPixelSize(std::vector<uint8_t>& app1Payload, int width, int height);

// Replaces the JPEG thumbnail of IFD 1 by what `turn` makes of it, when the thumbnail is the
// last thing of the payload (as cameras and libexif write it) and the result still fits in one
// segment; otherwise, or when `turn` fails, leaves the payload as it was. True when replaced.
bool exifTurnThumbnail(std::vector<uint8_t>& app1Payload,
                       const std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)>& turn);

// Applies `edit` to the payload of every APP1 "Exif" segment of a JPEG stream before its first
// scan; the other bytes are kept. False, with `jpeg` unchanged, when the marker walk fails or an
// edited payload no longer fits a segment.
bool editExifSegments(std::vector<uint8_t>& jpeg, const std::function<void(std::vector<uint8_t>&)>& edit);

}  // namespace kivjpeg

#endif
