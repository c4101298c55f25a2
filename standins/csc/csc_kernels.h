// Colour conversions of the stand-in converter modules. RGB <-> YUV runs on the library's own
// row kernels (kernels/convert_rows.h: full-range JFIF, chroma of a pair or 2x2 block taken from
// its top-left pixel when encoding, the double-precision equations with truncation when
// decoding), so an image converted here is byte for byte the image the library would have
// produced itself. Pure byte moves (RGB reorderings, 4:2:0 re-layouts) run on libyuv, whose
// results are exact for them.
#ifndef KIV_STANDIN_CSC_KERNELS_H
#define KIV_STANDIN_CSC_KERNELS_H

#include "px_formats.h"

namespace kiv {
namespace csc {

// Whether convert() handles src -> dst, and the even dimensions the pair needs.
bool pairSupported(uint32_t srcFormat, uint32_t dstFormat);
bool dimensionsFit(int width, int height, uint32_t srcFormat, uint32_t dstFormat);

// Converts src into dst (both w x h, already checked with the two functions above).
// False only when scratch memory could not be had.
bool convert(const ImageView& src, const ImageView& dst);

}  // namespace csc
}  // namespace kiv

#endif
