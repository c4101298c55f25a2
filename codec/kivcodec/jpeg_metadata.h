// The metadata of a JPEG stream, read by walking its marker segments once from the start marker
// to the first scan: APPn and COM segments as stored, the ICC profile assembled from its APP2
// chunks, and what the EXIF and XMP segments say. The walk costs time linear in the stream,
// however many segments it holds.
#ifndef KIV_CODEC_KIVCODEC_JPEG_METADATA_H
#define KIV_CODEC_KIVCODEC_JPEG_METADATA_H

#include <cstddef>
#include <cstdint>

#include "kivcodec.h"

namespace kiv {
namespace codec {

struct JpegMetadataFacts {
    bool exif = false;
    bool xmp = false;
    bool icc = false;
    int orientation = 0;  // EXIF orientation 1..8, 0 when absent
};

// Walks the segments of `data` (which starts with SOI). With `keep`, the segments and the ICC
// profile replace the handle's kept metadata. Damage stops the walk quietly: libjpeg's own
// reading reports it.
JpegMetadataFacts readJpegMetadata(const uint8_t* data, std::size_t size, kivcodec_context& ctx, bool keep);

// The Orientation tag (1..8) of an APP1 payload that starts "Exif\0\0", 0 when it has none.
int exifOrientation(const uint8_t* payload, std::size_t size);

}  // namespace codec
}  // namespace kiv

#endif
