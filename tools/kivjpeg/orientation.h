// Turning pixels upright from an EXIF Orientation value (1..8).
#ifndef KIVJPEG_ORIENTATION_H
#define KIVJPEG_ORIENTATION_H

#include "record.h"

namespace kivjpeg {

// A new record with `img` (RGB8 or RGBA) displayed as orientation `value` asks; null for an
// unsupported format. Orientation 1 (or 0, unknown) gives a plain copy.
Record orientUpright(const PXImage* img, int value);

}  // namespace kivjpeg

#endif
