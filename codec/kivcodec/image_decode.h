// What the entry points ask of a decoder, JPEG or PNG: open the stream (header, metadata, the
// output's geometry for the options), describe it, and decode its window into planes.
#ifndef KIV_CODEC_KIVCODEC_IMAGE_DECODE_H
#define KIV_CODEC_KIVCODEC_IMAGE_DECODE_H

#include <cstddef>
#include <cstdint>

#include "codec/kivcodec/yuv_assembler.h"
#include "kivcodec.h"

namespace kiv {
namespace codec {

class ImageDecode {
public:
    virtual ~ImageDecode() = default;
    virtual int open(const uint8_t* data, std::size_t size) = 0;
    // Fills the facts of the header; the caller adds the output's size.
    virtual void describe(kivcodec_header& header) const = 0;
    virtual uint32_t outputFormat() const = 0;
    // The decoded window, before any turn.
    virtual Window window() const = 0;
    virtual int orientation() const = 0;
    // The stored width and height, which the decode limits judge before anything is allocated.
    virtual void storedSize(int64_t& width, int64_t& height) const = 0;
    // Whether the data holds all the header promises, checked before anything is allocated for
    // the image; formats whose decoder finds out while decoding say yes here.
    virtual int checkData() const { return KIVCODEC_OK; }
    // Where the output lies in the data as it is, rows back to back, for uncompressed formats
    // whose stored pixels are the output asked for; null for any other.
    virtual const uint8_t* storedOutput() const { return nullptr; }
    // Decodes the window into `out` (the window's size, outputFormat()). Once only.
    virtual int decodeInto(const kivcodec_planes& out) = 0;
};

// The window a decode gives of a `width` x `height` picture in `format`: the options' region, or
// the whole picture. KIVCODEC_OK, or KIVCODEC_ERROR_INVALID_ARGUMENT with its reason on `ctx`
// for a region outside the picture or one that starts between the chroma samples of a
// subsampled layout.
int windowFor(kivcodec_context& ctx, const kivcodec_decode_options& options, uint32_t format, int width, int height,
              Window& window);

}  // namespace codec
}  // namespace kiv

#endif
