// PNG through libpng: the header alone for `info`, and the writer of every PNG output, which
// streams rows straight into the output file.
#ifndef KIVJPEG_PNG_FILE_H
#define KIVJPEG_PNG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "PXImage.h"

namespace kivjpeg {

class OutputFile;

struct PngHeader {
    int width = 0, height = 0, bitDepth = 0;
    std::string colour;  // "grey", "grey+alpha", "RGB", "RGBA", "palette"
    bool interlaced = false;
    bool icc = false;
    std::vector<uint8_t> iccProfile;
};

// Reads the chunks before the image data only.
bool readPngHeader(const std::vector<uint8_t>& data, PngHeader& header, std::string& error);

struct PngChoices {
    int level = 6;       // zlib level 0..9
    bool grey = false;   // one 8-bit channel, from R
    const std::vector<uint8_t>* iccProfile = nullptr;
};

// Writes an RGB-family record; RGBA whose alpha is all opaque is written as RGB.
bool writePng(const PXImage* image, const PngChoices& choices, OutputFile& out, std::string& error);

}  // namespace kivjpeg

#endif
