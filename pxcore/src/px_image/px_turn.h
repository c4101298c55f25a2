// The geometry of turns by quarter turns and the draw that turns 32-bit pixels from one plane into
// another, shared by the turn of a record in its own buffer and the turn into another record.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_H

#include "kernels/plane_view.h"

namespace kiv {
namespace pxcore {

// The geometry of a turn of a w x h image: orientation 0 to 3 (quarter turns counter-clockwise),
// the result's size and the pivot that the debug line reports.
struct Turn {
    int orientation;
    int outWidth;
    int outHeight;
    int pivotX;
    int pivotY;
};

Turn turnOf(int angle, int w, int h);

// Draws src's 32-bit pixels turned by `orientation` quarter turns into dst, whose size is the
// turned one; every pixel of dst comes from src. The two do not overlap. False when the 2D layer
// takes no bitmap of that geometry. At most `maxThreads` threads draw it (0: as the pool gives).
bool drawTurn(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation, int maxThreads = 0);

// The same for a packed format of any pixel size (GREY, the RGB orders): 32-bit pixels through
// the 2D layer, the others by tiles of the plain mapping.
bool turnPacked(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation, int maxThreads = 0);

// Draws src's packed pixels into dst as EXIF orientation `value` (1 to 8) shows them upright:
// mirrors for 2 to 4, transposes for 5 to 8 (dst then has src's height x width). 32-bit pixels
// go through the 2D layer's exact draw (row kernels for the mirrors, the tile kernel for the
// transposes), other pixel sizes by tiles of the plain mapping. False when the 2D layer takes no
// bitmap of that geometry.
bool orientPacked(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int value);

// The same for a 4:2:0 layout of even width and height, plane by plane: luma samples, and chroma
// samples or pairs each for its 2 x 2 block, so that nothing is resampled.
void orientYuv420(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int value);

}  // namespace pxcore
}  // namespace kiv

#endif
