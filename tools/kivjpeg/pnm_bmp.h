// The formats of the pipe between cjpeg, djpeg and other programs: binary PNM (P5 grey, P6
// RGB; 8 or 16 bits a sample) and uncompressed BMP (24 or 32 bits a pixel), read and written.
#ifndef KIVJPEG_PNM_BMP_H
#define KIVJPEG_PNM_BMP_H

#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace kivjpeg {

// Whether the bytes start as a binary PNM or a BMP does.
bool looksLikePnm(const std::vector<uint8_t>& data);
bool looksLikeBmp(const std::vector<uint8_t>& data);

// A record, RGB8 or GREY for P5, of the file's pixels; samples of more than 8 bits, or of another
// maximum than 255, scaled to 0..255 rounding to the nearest. 8-bit samples of maximum 255 are
// not copied: the record wraps `data`, which must outlive it. A header claiming more
// pixels than `pixelLimit` or than the file holds is refused before anything is allocated.
bool readPnm(const std::vector<uint8_t>& data, long long pixelLimit, Record& image, std::string& error);
bool readBmp(const std::vector<uint8_t>& data, long long pixelLimit, Record& image, std::string& error);

// The file of an RGB8 record (P6, or P5 of its first channel when `grey`), as djpeg writes it,
// and its header alone (a P6 file is the header and the record's bytes).
std::string pnmHeader(const PXImage* rgb, bool grey);
std::vector<uint8_t> pnmFile(const PXImage* rgb, bool grey);
// A bottom-up BMP of an RGB8 record: 24 bits a pixel, or 8 with a grey palette when `grey`.
std::vector<uint8_t> bmpFile(const PXImage* rgb, bool grey);

}  // namespace kivjpeg

#endif
