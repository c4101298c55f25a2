// Quarter and half turns of 4:2:0 pictures as the trip through RGBA gives them (into RGBA, the
// RGBA turned, back into the format), in one pass per tile: each tile of the result is converted
// into a small RGBA block, turned there and converted back, so that the picture never exists in
// RGBA as a whole.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_YUV_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_YUV_H

#include "kernels/plane_view.h"

namespace kiv {
namespace pxcore {

// Turns the 4:2:0 picture of src by `orientation` (1 to 3) quarter turns into dst, of the same
// format and the turned size, with the bytes of the three passes. Even sides; the two do not
// overlap.
void turnYuv420ThroughRgba(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation);

}  // namespace pxcore
}  // namespace kiv

#endif
