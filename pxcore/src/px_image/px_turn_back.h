// Turns whose result goes back into the buffer they were turned from: turned into a scratch
// buffer band by band over the workers, then copied back band by band, each band's copy taken
// where possible by the thread that turned it, whose caches still hold its lines.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_BACK_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_BACK_H

#include <cstdint>

#include "kernels/plane_view.h"

namespace kiv {
namespace pxcore {

// Turns the packed 32-bit pixels of `pixels` (rows back to back) by `orientation` quarter turns
// (1 or 3) into `scratch`, which holds as many bytes, and copies them back over `pixels`' own
// buffer, rows back to back at the turned size. At most `maxThreads` threads (0: as the pool
// gives). False, with nothing written to `pixels`, when the 2D layer takes no bitmap of that
// geometry.
bool turnQuarterBack(const kiv::PlaneView& pixels, uint8_t* scratch, int orientation, int maxThreads);

// The same for a 4:2:0 picture (NV21, NV12; even sides), turned through RGBA tile by tile by
// `orientation` (1 to 3) quarter turns into `scratch` (luma, then its interleaved chroma) and
// copied back into `turnedBack`: the same buffer viewed at the turned size, with the chroma where
// the record keeps it.
void turnYuv420Back(const kiv::PlaneView& picture, const kiv::PlaneView& turnedBack, uint8_t* scratch, int orientation);

}  // namespace pxcore
}  // namespace kiv

#endif
