// The formats of the pipe between djpeg, cjpeg and other programs, binary PNM and uncompressed
// BMP, through the library's codec interface: a header's facts, the pixels of a file, and a
// picture written as djpeg writes it.
#ifndef KIVJPEG_RASTER_FILE_H
#define KIVJPEG_RASTER_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_file.h"
#include "output_file.h"
#include "record.h"

namespace kivjpeg {

struct RasterHeader {
    bool bmp = false;
    int width = 0, height = 0;
    int channels = 0;      // 1 grey, 3 RGB
    bool palette = false;  // BMP of colours through a palette
    int maxValue = 0;      // PNM
    int bitsPerPixel = 0;  // BMP
    PixelDensity density;  // BMP: its pixels per metre as dots per cm, where it states them
};

bool readRasterHeader(const std::vector<uint8_t>& data, RasterHeader& header, std::string& error);

// A record of the file's pixels, GREY for a grey PNM and RGB8 otherwise. 8-bit samples of
// maximum 255 are not copied: the record wraps `data`, which must outlive it.
bool loadRaster(const std::vector<uint8_t>& data, Record& image, JpegWarnings& warnings, PixelDensity& density,
                std::string& error);

// A GREY or RGB-order record as a PNM (P5 when `grey`, of the first byte of each pixel; P6
// otherwise) or a BMP (8 bits with a grey palette when `grey`, else 24), which states a density
// in dots per cm as pixels per metre.
bool writeRaster(const PXImage* image, bool bmp, bool grey, const PixelDensity& density, OutputFile& file,
                 std::string& error);

}  // namespace kivjpeg

#endif
