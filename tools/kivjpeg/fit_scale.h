// Thumbnails: the size that fits a box, the shrink libjpeg can do while decoding, and the
// library's Lanczos3 resampling for the rest.
#ifndef KIVJPEG_FIT_SCALE_H
#define KIVJPEG_FIT_SCALE_H

#include "image_io.h"
#include "record.h"

namespace kivjpeg {

// The largest size with the aspect ratio of w x h that fits inside boxW x boxH (at least 1x1); a
// box side of 0 does not bound that side. The sides may have fractions: a picture decoded at a
// reduced scale keeps the stored picture's aspect ratio.
void fitInside(double w, double h, int boxW, int boxH, int& outW, int& outH);

// The largest of 8, 4 and 2 by which libjpeg may divide a w x h picture while decoding so that
// both sides stay at least twice the target's; 1 when none may.
int shrinkOnLoad(int w, int h, int targetW, int targetH);

// The part `covered` of `img` (RGB8, RGBA or GREY) scaled to w x h by the library's separable
// Lanczos3 filter, widened by the reduction, in the same format; null when out of memory or the
// format is another.
Record filteredScale(const PXImage* img, const Region& covered, int w, int h);

}  // namespace kivjpeg

#endif
