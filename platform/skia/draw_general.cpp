/*
 * Draws by walking target pixels and looking up a source pixel for each, so rotation and skew
 * leave no holes.
 */
#include <string.h>

#include "platform/skia/draw_kernels.h"

namespace kiv {
namespace skia {
namespace draw {

// The bounds must already lie inside the target, because only source indices are checked here.
void drawGeneral(const Surface& target, const Source& source, const InverseMap& inverse, const Rect& bounds) {
    for (int y = bounds.top; y < bounds.bottom; ++y) {
        uint8_t* out = target.pixels + target.rowBytes * static_cast<size_t>(y);
        for (int x = bounds.left; x < bounds.right; ++x) {
            const int sx = sampleIndex(sourceX(inverse, x, y), source.width);
            const int sy = sampleIndex(sourceY(inverse, x, y), source.height);
            // An index of -1 means the centre maps outside the source.
            if (sx < 0 || sy < 0) continue;
            memcpy(out + static_cast<size_t>(x) * 4,
                   source.pixels + source.rowBytes * static_cast<size_t>(sy) + static_cast<size_t>(sx) * 4, 4);
        }
    }
}

}  // namespace draw
}  // namespace skia
}  // namespace kiv
