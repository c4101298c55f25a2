// Reading an input file into an image record and writing a record out, JPEG, PNG or raw. Output
// goes to a temporary file beside the target, renamed into place only when complete, so that a
// failure leaves no partial file behind.
#ifndef KIVJPEG_IMAGE_IO_H
#define KIVJPEG_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "PXImage.h"
#include "options.h"

namespace kivjpeg {

bool readWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error);

// The kind of file the bytes are: JPEG and PNG by their signature, else raw.
Kind kindOfData(const std::vector<uint8_t>& data);
// The kind a file name asks for: .jpg/.jpeg, .png, anything else raw.
Kind kindOfName(const std::string& path);

struct Input {
    PXImage* image = nullptr;  // owned by the caller
    Kind kind = Kind::Unknown;
};

// Loads `path`: raw pixels when opts has --size, else a JPEG (through opts.backend) or a PNG.
bool loadInput(const std::string& path, const Options& opts, Input& input, std::string& error);

// Writes `img` to `path` as `kind` (raw in `rawFormat`).
bool writeOutput(const PXImage* img, const std::string& path, Kind kind, unsigned rawFormat,
                 const Options& opts, std::string& error);

}  // namespace kivjpeg

#endif
