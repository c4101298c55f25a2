// Pictures made up for the tests: smooth enough for JPEG to keep them well, with detail that
// shows a shifted or swapped sample.
#ifndef KIV_TESTS_SUPPORT_SYNTHETIC_H
#define KIV_TESTS_SUPPORT_SYNTHETIC_H

#include "pixels.h"

namespace kivtest {

// Red rises to the right, green downwards, blue waves diagonally; RGBA with alpha opaque or
// varying over the picture.
Bytes syntheticRgba(int width, int height, bool varyingAlpha = false);
// The same picture as RGB.
Bytes syntheticRgb(int width, int height);
// TurboJPEG's JPEG of syntheticRgb at TJSAMP_* `subsampling` and `quality`.
Bytes turboJpeg(int width, int height, int subsampling, int quality = 90);

// The same gradients with hard edges instead of waves: blue in an 8x8 checkerboard.
RgbaImage syntheticPicture(int width, int height, bool withAlpha);

// An NV21 frame (Y plane, then Cr Cb pairs) of syntheticRgb by the JFIF equations, and its planes.
struct Nv21Frame {
    Bytes data;
    Bytes y, cb, cr;  // cb, cr: (width / 2) x (height / 2)
};
Nv21Frame syntheticNv21(int width, int height);

// SOI and a baseline 4:2:0 frame header claiming width x height, then EOI: no tables, no scan.
// Enough for every probe of the size and for decoders to refuse before any pixel.
Bytes frameHeaderClaiming(int width, int height);

}  // namespace kivtest

#endif
