// Addressing of the raw pixel layouts of a codec job (android::RAW_FORMAT). The YUV layouts
// are described by where each sample lies, so that one pair of loops moves any of them to and
// from TurboJPEG's planes. The sizes are this file's own arithmetic, a second implementation
// kept on purpose: the stand-ins play the platform's part, so they check the library's sizes
// rather than share them.
//
// Chroma of odd-sized images: the 4:2:0 layouts carry (w/2) x (h/2) chroma samples and the packed
// 4:2:2 layouts w/2 per row (rounded down), which is what fits the callers' raw sizes,
// (w*h*3)/2 and w*h*2. The last odd column or row shares the chroma of its neighbour.
#ifndef KIV_STANDIN_RAW_LAYOUT_H
#define KIV_STANDIN_RAW_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "KivJpegCodec.h"

namespace kiv {
namespace standin {

struct YuvLayout {
    int width = 0;
    int height = 0;
    int chromaCols = 0;  // chroma samples per row
    int chromaRows = 0;
    int subX = 1;  // pixels per chroma sample, horizontally and vertically
    int subY = 1;
    bool packed = false;  // 4:2:2 in four-byte groups
    int lumaOffset = 0;   // packed: offset of Y0 in its group
    int uOffset = 0;      // packed: offset in the group; planar: plane start
    int vOffset = 0;
    int chromaPitch = 0;  // bytes from one chroma row to the next (planar layouts)
    int chromaStep = 1;   // bytes between neighbouring chroma samples of one row

    size_t lumaAt(int x, int y) const;
    size_t uAt(int cx, int cy) const;
    size_t vAt(int cx, int cy) const;
    bool hasChroma() const { return chromaCols > 0 && chromaRows > 0; }
};

// True for the YUV layouts above; fills `layout` for a w x h image.
bool describeYuvLayout(int format, int width, int height, YuvLayout& layout);

// Bytes a w x h image takes in `format`; 0 for an unknown format or a size that does not fit
// in an int.
size_t rawImageSize(int format, int width, int height);

// Whether an input of `statedSize` bytes holds a whole w x h image in `format`. A size of 0
// says nothing and is taken on trust; a stated size that falls short would be read past.
bool inputHoldsImage(int format, int width, int height, int statedSize);

bool isRgbFormat(int format);

}  // namespace standin
}  // namespace kiv

#endif
