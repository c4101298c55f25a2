#include "orientation.h"

#include "PXImageOps.h"

namespace kivjpeg {

Record orientUpright(const PXImage* img, int value) {
    if (img->format != PX_FORMAT_RGB8 && img->format != PX_FORMAT_RGBA) return Record();
    // Unknown or junk values show the picture as it is stored.
    const int orientation = value >= 1 && value <= 8 ? value : 1;
    const bool swap = orientation >= 5;
    Record out(PXImage_createNew(swap ? img->height : img->width, swap ? img->width : img->height, img->format));
    if (!out || PXImage_orientInto(img, out.get(), orientation) != 0) return Record();
    return out;
}

}  // namespace kivjpeg
