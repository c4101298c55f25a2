// PNG: the header alone for `info` (through libpng), and the writer of every PNG output (the
// library's banded writer), whose file goes straight into the output.
#ifndef KIVJPEG_PNG_FILE_H
#define KIVJPEG_PNG_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PXImage.h"
#include "jpeg_file.h"

namespace kivjpeg {

// Where the PNG stream goes: an output file, or memory in the benchmarks.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void* data, size_t size) = 0;
    virtual const std::string& error() const = 0;
};

struct PngHeader {
    int width = 0, height = 0, bitDepth = 0;
    std::string colour;  // "grey", "grey+alpha", "RGB", "RGBA", "palette"
    bool interlaced = false;
    bool icc = false;
    std::vector<uint8_t> iccProfile;
    std::vector<JpegSegment> segments;  // its eXIf and XMP as the APP1 segments of a JPEG
    int orientation = 0;                // of its eXIf, 0 when unknown
};

// Reads the chunks before the image data only (compressed XMP inflated).
bool readPngHeader(const std::vector<uint8_t>& data, PngHeader& header, std::string& error);

struct PngChoices {
    int level = 2;      // zlib level 0..9
    bool grey = false;  // one 8-bit channel, from R
    const std::vector<uint8_t>* iccProfile = nullptr;
    // EXIF and XMP as a JPEG carries them, written as eXIf and iTXt.
    const std::vector<JpegSegment>* metadata = nullptr;
};

// Writes an RGB-family record; RGBA whose alpha is all opaque is written as RGB.
bool writePng(const PXImage* image, const PngChoices& choices, ByteSink& out, std::string& error);

}  // namespace kivjpeg

#endif
