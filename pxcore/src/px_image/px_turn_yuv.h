// Quarter and half turns of 4:2:0 pictures as the trip through RGBA gives them (into RGBA, the
// RGBA turned, back into the format), in one pass per tile: each tile of the result is converted
// into a small RGBA block, turned there and converted back, so that the picture never exists in
// RGBA as a whole.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_YUV_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_YUV_H

#include "kernels/plane_view.h"
#include "kernels/row_bands.h"

namespace kiv {
namespace pxcore {

// Turns the 4:2:0 picture of src by `orientation` (1 to 3) quarter turns into dst, of the same
// format and the turned size, with the bytes of the three passes. Even sides; the two do not
// overlap.
void turnYuv420ThroughRgba(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation);

// Result rows a band of the turn holds a whole number of (the row kernels' vector width, even).
constexpr int kTurnYuvBandRows = 32;

// The same for result rows [first, end) only (first a multiple of kTurnYuvBandRows, end that or
// the last row), on the calling thread.
void turnYuv420RowsThroughRgba(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation, int first,
                               int end);

// What a result row of the turn costs per RGBA byte: its two conversions and a tiled turn.
constexpr kiv::BandCost kTurnYuvCost{kiv::band_cost::kYuvToRgb.picosPerByte + kiv::band_cost::kRgbToYuv.picosPerByte +
                                     kiv::band_cost::kTranspose.picosPerByte};

}  // namespace pxcore
}  // namespace kiv

#endif
