// EXIF and XMP between JPEG's APP1 segments and PNG's chunks: EXIF as an eXIf chunk (the TIFF
// block without the "Exif\0\0" tag), XMP as an uncompressed iTXt under "XML:com.adobe.xmp" (the
// packet without the namespace tag), so that a JPEG written back from the PNG carries the same
// segments byte for byte.
#ifndef KIVJPEG_PNG_METADATA_H
#define KIVJPEG_PNG_METADATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_file.h"
#include "kivcodec.h"

namespace kivjpeg {

struct PngChunk {
    uint32_t type = 0;  // FourCC, first letter in the lowest byte
    std::vector<uint8_t> data;
};

// The eXIf and iTXt chunks for the first EXIF and the first XMP segment among `segments`; the
// other segments have no place in a PNG (its ICC profile is written apart).
std::vector<PngChunk> pngChunksOf(const std::vector<JpegSegment>& segments);

// The APP1 segments for a PNG's eXIf chunk and XMP iTXt chunk (an uncompressed one, or one the
// library inflated; without them, ImageMagick's "Raw profile type exif" and "Raw profile type
// xmp" texts), in the order of the chunks. A chunk too large for a segment is left out.
std::vector<JpegSegment> segmentsOfPngChunks(const kivcodec_segment* chunks, size_t count);

}  // namespace kivjpeg

#endif
