// Straight copies of pixel spans, through the pixel row kernels: ordinary stores, which the
// next reader of the image then finds in cache.
#include "kernels/pixel_rows.h"
#include "platform/skia/draw_kernels.h"

namespace kiv {
namespace skia {
namespace draw {

void copySpan(uint8_t* out, const uint8_t* in, size_t bytes) { kiv::pixelRowKernels().copy(out, in, bytes); }

}  // namespace draw
}  // namespace skia
}  // namespace kiv
