// The headers of the uncompressed formats of the pipe between programs: binary PNM (P5 grey, P6
// RGB; 8 or 16 bits a sample) and BMP (24 or 32 bits a pixel, or 8 through a palette; bottom-up
// or top-down). A BMP whose palette is all grey is a grey picture. Reading a
// header finds where each stored row lies; nothing of the pixels is read or allocated.
#ifndef KIV_CODEC_KIVCODEC_RASTER_HEADER_H
#define KIV_CODEC_KIVCODEC_RASTER_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv {
namespace codec {

struct RasterLayout {
    uint32_t kind = 0;  // KIVCODEC_KIND_PNM or KIVCODEC_KIND_BMP
    int width = 0, height = 0;
    int channels = 0;           // 1 grey, 3 colour: what a pixel holds
    int sampleBytes = 1;        // PNM: 2 for samples of more than 8 bits, big-endian
    int maxValue = 255;         // PNM
    int pixelBytes = 0;         // stored bytes of one pixel (BMP: 3 or 4, blue first; 1, a palette index)
    bool blueFirst = false;     // BMP
    bool bottomUp = false;      // BMP: the first stored row is the picture's last
    std::size_t paletteAt = 0;  // BMP of 8 bits: the palette's offset (B, G, R, 0 a colour)
    int paletteColours = 0;
    // BMP: the stated pixels per metre, 0 when not stated.
    int32_t xPixelsPerMetre = 0, yPixelsPerMetre = 0;
    std::size_t pixelsAt = 0;   // offset of the first stored row
    std::size_t rowStride = 0;  // bytes from one stored row to the next
    // Bytes from pixelsAt that the rows need: every row but the last with its padding. Counted
    // in 64 bits, which hold it for any header, also where a size_t has 32.
    uint64_t dataBytes() const;
};

bool looksLikePnm(const uint8_t* data, std::size_t size);
bool looksLikeBmp(const uint8_t* data, std::size_t size);

// KIVCODEC_OK with `layout` filled, or a status with its reason. Sides over 65535 are refused,
// as no JPEG could hold them; the pixel limit and the length of the pixel data are the caller's.
int readPnmHeader(const uint8_t* data, std::size_t size, RasterLayout& layout, std::string& reason);
int readBmpHeader(const uint8_t* data, std::size_t size, RasterLayout& layout, std::string& reason);

}  // namespace codec
}  // namespace kiv

#endif
