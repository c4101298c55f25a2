// Thumbnails: the size that fits a box, the shrink libjpeg can do while decoding, and a Lanczos3
// reduction for the rest.
#ifndef KIVJPEG_FIT_SCALE_H
#define KIVJPEG_FIT_SCALE_H

#include "record.h"

namespace kivjpeg {

// The largest size with the aspect ratio of w x h that fits inside boxW x boxH (at least 1x1); a
// box side of 0 does not bound that side.
void fitInside(int w, int h, int boxW, int boxH, int& outW, int& outH);

// The largest of 8, 4 and 2 by which libjpeg may divide a w x h picture while decoding so that
// both sides stay more than twice the target's; 1 when none may.
int shrinkOnLoad(int w, int h, int targetW, int targetH);

// `img` (RGB8 or RGBA) scaled to w x h as vipsthumbnail reduces: whole factors past 2 by block
// means, the rest by a separable Lanczos3 filter widened by the reduction, in the same format;
// null when out of memory or the format is another.
Record filteredScale(const PXImage* img, int w, int h);

}  // namespace kivjpeg

#endif
