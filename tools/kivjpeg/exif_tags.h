// The EXIF tags people ask a photograph about, read with libexif: camera, date, exposure, GPS.
#ifndef KIVJPEG_EXIF_TAGS_H
#define KIVJPEG_EXIF_TAGS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kivjpeg {

// (key, text) pairs in a fixed order: make, model, taken, exposure, aperture, iso, focal_length,
// each present only when the block has it, and gps ("yes") when it has a GPS position. Empty
// when the payload is not EXIF or the tool was built without libexif.
std::vector<std::pair<std::string, std::string>> exifTags(const std::vector<uint8_t>& app1Payload);

}  // namespace kivjpeg

#endif
