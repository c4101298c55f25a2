// JPEG through the library's codec interface: a JPEG's header and metadata segments, a decode
// that counts the warnings about damaged or truncated data, and an encode from RGB, grey or YUV
// pixels (RGB through libjpeg's colour conversion and chroma downsampling).
#ifndef KIVJPEG_JPEG_FILE_H
#define KIVJPEG_JPEG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace kivjpeg {

// An APPn segment as stored: its marker (0xE0..0xEF) and payload after the length.
struct JpegSegment {
    int marker = 0;
    std::vector<uint8_t> payload;
};

// A pixel density as JFIF states it: unit 0 (an aspect ratio), 1 (dots per inch), 2 (dots per cm).
struct PixelDensity {
    unsigned unit = 0;
    int x = 1, y = 1;
};

struct JpegHeader {
    int width = 0, height = 0, components = 0, precision = 8;
    std::string colourSpace;  // "YCbCr", "grey", "RGB", "CMYK", "YCCK" or "unknown"
    std::string sampling;     // "4:2:0", "4:4:4"... or "" for one component
    bool progressive = false, arithmetic = false;
    unsigned restartInterval = 0;  // in MCUs, 0 when none
    int orientation = 0;           // EXIF Orientation 1..8, 0 when absent
    bool exif = false, xmp = false, icc = false;
    std::vector<JpegSegment> segments;  // every APPn but JFIF (APP0) and Adobe (APP14), and COM
    std::vector<std::string> comments;  // the text of each COM segment
    std::vector<uint8_t> iccProfile;    // assembled from its APP2 chunks
    PixelDensity density;               // from the JFIF header
};

// Reads the header and the metadata segments, nothing of the scans.
bool readJpegHeader(const std::vector<uint8_t>& data, JpegHeader& header, std::string& error);

struct JpegWarnings {
    int count = 0;
    bool endedEarly = false;  // the data ends before the last scan does
};

// Decodes to an RGB8 record, or for a grey JPEG an RGB8 record with R = G = B and `grey` set;
// `scaleDenominator` 1, 2, 4 or 8 scales in the DCT while decoding.
bool decodeJpegFile(const std::vector<uint8_t>& data, int scaleDenominator, Record& image, bool& grey,
                    JpegWarnings& warnings, std::string& error);

// Decodes into a record of `format` (YUV layouts get the coded planes), scaled by `scaleEighths`
// / 8 in the DCT; with `evenPart`, only the part of even width and height. With `pngMetadata`, a
// PNG's EXIF and XMP as APP1 segments, from before the image data or after it.
bool decodeWithCodec(const std::vector<uint8_t>& data, unsigned format, int scaleEighths, int evenPart, Record& image,
                     JpegWarnings& warnings, std::string& error, unsigned dct = 0,
                     std::vector<JpegSegment>* pngMetadata = nullptr);

struct JpegChoices {
    int quality = 90;
    int sampling = 420;  // 444, 422 or 420
    bool progressive = false, optimize = false;
    bool grey = false;     // one component (luma, which is R of a grey picture)
    int restartRows = 1;   // MCU rows per restart interval, 0 for none (cjpeg's stream)
    unsigned dct = 0;      // kivcodec_dct
    PixelDensity density;  // written in the JFIF header
};

// Encodes a record of any layout with `segments` written after the JFIF header.
bool encodeJpegFile(const PXImage* image, const JpegChoices& choices, const std::vector<JpegSegment>& segments,
                    std::vector<uint8_t>& jpeg, std::string& error);

// The library's refusal by the pixel limit in the tool's words.
std::string limitReason(const std::string& reason);

// The pixel limit (KIV_MAX_PIXELS) for the lossless path's own check, which reads the stream
// with TurboJPEG; every decode through the library is held to the library's limits.
long long decodePixelLimit();

}  // namespace kivjpeg

#endif
