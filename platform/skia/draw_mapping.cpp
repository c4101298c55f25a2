#include <math.h>

#include <algorithm>

#include "platform/skia/draw_kernels.h"

// The coordinate functions must compute the same value for the same arguments wherever they are
// called from: kept out of line and unspecialised, so that no call site gets its own rounding
// (x87 excess precision, contracted multiply-adds). The file is built without contracted
// multiply-adds, so that the table of a whole row and the single coordinate agree as well.
#if defined(__clang__)
#define KIV_SAME_CODE_EVERYWHERE __attribute__((noinline))
#else
#define KIV_SAME_CODE_EVERYWHERE __attribute__((noipa))
#endif

namespace kiv {
namespace skia {
namespace draw {

bool invertMatrix(const SkMatrix& m, InverseMap* inverse) {
    const double sx = m.getScaleX(), kx = m.getSkewX(), tx = m.getTranslateX();
    const double ky = m.getSkewY(), sy = m.getScaleY(), ty = m.getTranslateY();
    const double det = sx * sy - kx * ky;
    if (det == 0 || !isfinite(det) || !isfinite(tx) || !isfinite(ty)) return false;
    InverseMap inv;
    inv.a = sy / det;
    inv.b = -kx / det;
    inv.d = -ky / det;
    inv.e = sx / det;
    inv.c = -(inv.a * tx + inv.b * ty);
    inv.f = -(inv.d * tx + inv.e * ty);
    if (!isfinite(inv.a) || !isfinite(inv.b) || !isfinite(inv.c) || !isfinite(inv.d) || !isfinite(inv.e) ||
        !isfinite(inv.f))
        return false;
    *inverse = inv;
    return true;
}

namespace {

// The one expression of each coordinate; every function below computes through these.
inline double mappedX(const InverseMap& inverse, int x, int y) {
    const double cx = x + 0.5, cy = y + 0.5;
    return inverse.a * cx + inverse.b * cy + inverse.c;
}

inline double mappedY(const InverseMap& inverse, int x, int y) {
    const double cx = x + 0.5, cy = y + 0.5;
    return inverse.d * cx + inverse.e * cy + inverse.f;
}

inline int indexOf(double coordinate, int limit) {
    if (!(coordinate >= 0) || !(coordinate < limit)) return -1;
    return std::min(static_cast<int>(coordinate), limit - 1);
}

}  // namespace

KIV_SAME_CODE_EVERYWHERE double sourceX(const InverseMap& inverse, int x, int y) { return mappedX(inverse, x, y); }

KIV_SAME_CODE_EVERYWHERE double sourceY(const InverseMap& inverse, int x, int y) { return mappedY(inverse, x, y); }

int sampleIndex(double coordinate, int limit) { return indexOf(coordinate, limit); }

KIV_SAME_CODE_EVERYWHERE void sampleIndices(const InverseMap& inverse, bool columns, int from, int to, int limit,
                                            int* out) {
    if (columns) {
        for (int t = from; t < to; ++t) out[t - from] = indexOf(mappedX(inverse, t, 0), limit);
    } else {
        for (int t = from; t < to; ++t) out[t - from] = indexOf(mappedY(inverse, 0, t), limit);
    }
}

Rect coverBounds(const SkMatrix& m, const Source& source, const Surface& target) {
    const double corners[4][2] = {{0, 0},
                                  {double(source.width), 0},
                                  {0, double(source.height)},
                                  {double(source.width), double(source.height)}};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& p : corners) {
        const double x = m.getScaleX() * p[0] + m.getSkewX() * p[1] + m.getTranslateX();
        const double y = m.getSkewY() * p[0] + m.getScaleY() * p[1] + m.getTranslateY();
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    Rect r{0, 0, 0, 0};
    if (!isfinite(minX) || !isfinite(minY) || !isfinite(maxX) || !isfinite(maxY)) return r;
    // A pixel is covered only if its centre maps inside, so one pixel of margin is plenty.
    auto clampTo = [](double v, int hi) { return static_cast<int>(std::max(0.0, std::min(v, double(hi)))); };
    r.left = clampTo(floor(minX) - 1, target.width);
    r.right = clampTo(ceil(maxX) + 1, target.width);
    r.top = clampTo(floor(minY) - 1, target.height);
    r.bottom = clampTo(ceil(maxY) + 1, target.height);
    return r;
}

}  // namespace draw
}  // namespace skia
}  // namespace kiv
