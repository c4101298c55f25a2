// Reading an input into a picture (pixels, metadata, warnings) and writing a picture out as
// JPEG, PNG or raw pixels.
#ifndef KIVJPEG_IMAGE_IO_H
#define KIVJPEG_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "PXImage.h"
#include "jpeg_file.h"
#include "options.h"
#include "output_file.h"
#include "record.h"

namespace kivjpeg {

// The kind of file the bytes are: JPEG and PNG by their signature, else raw.
Kind kindOfData(const std::vector<uint8_t>& data);
// The kind a file name asks for: .jpg/.jpeg, .png, raw for .raw, .yuv and the pixel format
// names (.nv21, .rgba...), Unknown for anything else.
Kind kindOfName(const std::string& path);
// The pixel format an output name spells (x.nv12), 0 when it spells none.
unsigned formatOfName(const std::string& path);

struct Region {
    double x = 0, y = 0, width = 0, height = 0;
};

struct Picture {
    Record image;
    Kind kind = Kind::Unknown;          // of the source file
    bool grey = false;                  // one channel in the source: outputs keep one
    std::vector<JpegSegment> segments;  // metadata of a JPEG source; a PNG's EXIF and XMP as APP1
    std::vector<uint8_t> iccProfile;
    int orientation = 0;  // EXIF, 0 when unknown
    JpegWarnings warnings;
    PixelDensity density;  // a JPEG's JFIF density, a BMP's pixels per metre
    // The part of the image that stands for the whole picture, in its own pixels and fractions of
    // them; width 0: all of it. A JPEG decoded at a reduced DCT scale whose last column or row
    // stands for part of a block covers less than its pixels (1/8 of 3172 rows is 396.5 of 397).
    Region covered;
};

// Loads an input's bytes: raw pixels when opts has --size, else a JPEG (through opts.backend) or
// a PNG. `rawFormat`, when not 0, is the YUV layout the picture will be written in: a JPEG is then
// decoded straight into its coded planes where the layout can hold the picture, or in the RGB order
// asked for; GREY, for a PNM or BMP, decodes a grey JPEG straight into one channel.
bool loadPicture(const std::vector<uint8_t>& data, const Options& opts, unsigned rawFormat, Picture& picture,
                 std::string& error);

// Writes bytes that are already a whole file.
bool writeBytes(const std::vector<uint8_t>& bytes, const Destination& dest, std::string& error);

// Writes `picture` to `dest` as `kind` (raw in `rawFormat`).
bool writePicture(const Picture& picture, const Destination& dest, Kind kind, unsigned rawFormat, const Options& opts,
                  std::string& error);

}  // namespace kivjpeg

#endif
