// libjpeg-turbo's own view of JPEG streams, through the TurboJPEG API: the oracle of the codec,
// toolkit, 2D-layer and stand-in suites. Decodes use the accurate integer transform and take a
// stream libjpeg only warns about (corrupt data it passes over) as decoded: the image is there.
#ifndef KIV_TESTS_SUPPORT_TURBO_H
#define KIV_TESTS_SUPPORT_TURBO_H

#include <cstddef>

#include "pixels.h"

namespace kivtest {

// The Y, Cb and Cr planes of a stream at their coded resolution.
struct Planes {
    int width = 0;
    int height = 0;
    int subsampling = -1;  // TJSAMP_*
    int lumaStride = 0;    // Y rows, padded to whole chroma samples
    int chromaWidth = 0;   // Cb and Cr are chromaWidth x chromaHeight; 0 for a greyscale stream
    int chromaHeight = 0;
    Bytes y, cb, cr;

    bool grey() const { return cb.empty(); }
    unsigned char lumaAt(int x, int row) const { return y[static_cast<std::size_t>(row) * lumaStride + x]; }
    // The chroma sample under pixel (x, row); 128 for a greyscale stream.
    unsigned char cbAt(int x, int row) const;
    unsigned char crAt(int x, int row) const;
};

bool turboDecodePlanes(const unsigned char* jpeg, std::size_t size, Planes& planes);
bool turboDecodePlanes(const Bytes& jpeg, Planes& planes);
// Compresses planar Y, Cb, Cr (rows packed, chroma as `subsampling` has it) at `quality`; the
// planes are padded to whole chroma samples by repeating their edges. Empty when TurboJPEG refuses.
Bytes turboEncodePlanes(const Bytes& y, const Bytes& cb, const Bytes& cr, int width, int height, int subsampling,
                        int quality);

// Decodes into a TJPF_* pixel format, rows packed.
bool turboDecode(const unsigned char* jpeg, std::size_t size, int pixelFormat, Bytes& pixels, int& width, int& height);
bool turboDecode(const Bytes& jpeg, int pixelFormat, Bytes& pixels, int& width, int& height);
// Width 0 when TurboJPEG refuses the stream.
RgbaImage turboDecodeRgba(const unsigned char* jpeg, std::size_t size);

// The JPEG of `pixels` (rows packed, TJPF_* `pixelFormat`) at TJSAMP_* `subsampling` and
// `quality`; empty when TurboJPEG refuses.
Bytes turboCompress(const unsigned char* pixels, int width, int height, int pixelFormat, int subsampling, int quality);
// RGBA pixels, 4:2:0 unless `subsampling` names another TJSAMP_* value.
Bytes turboEncodeRgba(const Bytes& rgba, int width, int height, int quality = 90, int subsampling = 2);
Bytes turboEncodeRgba(const RgbaImage& image, int quality);

// The top-left `width` x `height` of a decoded stream, compressed again from RGB at TJSAMP_*
// `subsampling` and `quality`; empty when TurboJPEG refuses either step.
Bytes turboReencodeCorner(const Bytes& jpeg, int width, int height, int subsampling, int quality);

// A crop rectangle of a lossless transform.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};
// TurboJPEG's lossless transform TJXOP_* `op` with TJXOPT_* `options` (`crop` applies under
// TJXOPT_CROP); empty when TurboJPEG refuses.
Bytes turboTransform(const Bytes& jpeg, int op, int options = 0, Region crop = Region{});

}  // namespace kivtest

#endif
