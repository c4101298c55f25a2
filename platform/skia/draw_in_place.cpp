// A bitmap drawn onto its own pixels through a half turn or a mirror. Such a map is its own
// inverse (x -> C - x or x, y -> F - y or y) and takes the covered rectangle onto itself, so the
// result of drawing from a copy is reached by swapping each pixel with its partner, reading and
// writing every byte once and needing no second buffer.
#include <string.h>

#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "platform/skia/draw_kernels.h"

namespace kiv {
namespace skia {
namespace draw {

namespace {

inline uint8_t* pixelAt(const Surface& t, int x, int y) {
    return t.pixels + t.rowBytes * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
}

inline void swapPixel(uint8_t* a, uint8_t* b) {
    uint8_t tmp[4];
    memcpy(tmp, a, 4);
    memcpy(a, b, 4);
    memcpy(b, tmp, 4);
}

void swapStraight(uint8_t* a, uint8_t* b, int count) {
    for (int i = 0; i < count; ++i) swapPixel(a + i * 4, b + i * 4);
}

}  // namespace

bool drawInPlace(const Surface& target, const SkMatrix& matrix) {
    IntegerMap m;
    if (!integerMapFor(matrix, &m) || m.B != 0 || m.D != 0) return false;
    // Its own inverse: a reversal (-1, any offset) or the identity (+1, offset 0) on each axis.
    if ((m.A > 0 && m.C != 0) || (m.E > 0 && m.F != 0)) return false;
    Rect r;
    solveRange(m.A, m.C, target.width, target.width, &r.left, &r.right);
    solveRange(m.E, m.F, target.height, target.height, &r.top, &r.bottom);
    if (r.empty()) return true;
    const int count = r.right - r.left;
    // Rows that swap with a partner at or below them: a prefix of the rectangle for a vertical
    // reversal, every row otherwise. Bands of them go to the workers; no two bands meet a row.
    int end = r.bottom;
    if (m.E < 0) {
        end = r.top;
        while (end < r.bottom && m.E * end + m.F >= end) ++end;
    }
    const kiv::PixelRowKernels& k = kiv::pixelRowKernels();
    auto band = [&](int first, int last) {
        for (int y = r.top + first; y < r.top + last; ++y) {
            const int partner = m.E * y + m.F;
            uint8_t* row = pixelAt(target, r.left, y);
            if (m.A > 0) {
                if (partner != y) swapStraight(row, pixelAt(target, r.left, partner), count);
                continue;
            }
            uint8_t* mirrored = pixelAt(target, m.C - r.left, partner);
            // Within one row only the first half trades places; a middle pixel stays.
            k.swapReversed(row, mirrored, partner == y ? count / 2 : count);
        }
    };
    kiv::forEachBand(end - r.top, 1, static_cast<size_t>(count) * 8, kiv::band_cost::kSwap, band);
    return true;
}

}  // namespace draw
}  // namespace skia
}  // namespace kiv
