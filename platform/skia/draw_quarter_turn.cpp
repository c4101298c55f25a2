// Quarter turns, half turns and mirrors. With matrix entries 0 and +-1 and an integer
// translation, pixel centres map exactly onto pixel centres, so the drawing rule reduces to an
// integer permutation: target (x, y) takes source (A*x + B*y + C, D*x + E*y + F). Either each
// target row reads one source row (B = D = 0: a copy or a reversed copy) or one source column
// (A = E = 0: a transpose, run by the pixel row kernels in register blocks).
#include <math.h>
#include <string.h>

#include <algorithm>

#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "platform/skia/draw_kernels.h"

namespace kiv {
namespace skia {
namespace draw {

static bool isUnitOrZero(float v) { return v == 0 || v == 1 || v == -1; }

// Translations beyond this are not exact in single precision anyway; leave them to the general
// path.
static constexpr float kMaxExactTranslation = 1 << 24;

static bool isIntegral(float v) { return fabsf(v) < kMaxExactTranslation && floorf(v) == v; }

bool integerMapFor(const SkMatrix& m, IntegerMap* map) {
    const float sx = m.getScaleX(), kx = m.getSkewX(), ky = m.getSkewY(), sy = m.getScaleY();
    if (!isUnitOrZero(sx) || !isUnitOrZero(kx) || !isUnitOrZero(ky) || !isUnitOrZero(sy)) return false;
    const bool straight = sx != 0 && sy != 0 && kx == 0 && ky == 0;
    const bool swapped = sx == 0 && sy == 0 && kx != 0 && ky != 0;
    if (!straight && !swapped) return false;
    if (!isIntegral(m.getTranslateX()) || !isIntegral(m.getTranslateY())) return false;
    // The inverse of a signed permutation is its transpose, and exact.
    const int a = static_cast<int>(sx), b = static_cast<int>(ky), d = static_cast<int>(kx), e = static_cast<int>(sy);
    const int tx = static_cast<int>(m.getTranslateX()), ty = static_cast<int>(m.getTranslateY());
    // Source coordinate of the centre: a*(x + 0.5) + b*(y + 0.5) + c, c = -(a*tx + b*ty); exactly
    // one of a, b is +-1, so the floor is a*x + b*y + c - 1 when that one is -1, else + c.
    const int c = -(a * tx + b * ty), f = -(d * tx + e * ty);
    map->A = a;
    map->B = b;
    map->C = c + (a + b < 0 ? -1 : 0);
    map->D = d;
    map->E = e;
    map->F = f + (d + e < 0 ? -1 : 0);
    return true;
}

// Values of t in [0, limit) with 0 <= s*t + k < n, for s = +-1, as [*lo, *hi).
void solveRange(int s, long long k, int n, int limit, int* lo, int* hi) {
    long long from, to;
    if (s > 0) {
        from = -k;
        to = n - k;
    } else {
        from = k - n + 1;
        to = k + 1;
    }
    *lo = static_cast<int>(std::max<long long>(0, from));
    *hi = static_cast<int>(std::min<long long>(limit, to));
}

namespace {

// Pixels are addressed as bytes and moved with memcpy: caller buffers need not be 4-byte
// aligned.
inline const uint8_t* sourcePixel(const Source& s, int x, int y) {
    return s.pixels + s.rowBytes * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
}

inline uint8_t* targetPixel(const Surface& t, int x, int y) {
    return t.pixels + t.rowBytes * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
}

// Target rows that read source rows: sx = A*x + C, sy = E*y + F.
void copyRows(const Surface& target, const Source& source, const IntegerMap& m, const Rect& r, int maxThreads) {
    const kiv::PixelRowKernels& k = kiv::pixelRowKernels();
    const int count = r.right - r.left;
    const size_t rowBytes = static_cast<size_t>(count) * 4;
    // A plain copy of whole, packed rows in order is one block (in bands over the workers).
    const bool oneBlock = m.A > 0 && m.E > 0 && target.rowBytes == rowBytes && source.rowBytes == rowBytes;
    auto band = [&](int first, int end) {
        const int y0 = r.top + first, y1 = r.top + end;
        if (oneBlock) {
            copySpan(targetPixel(target, r.left, y0), sourcePixel(source, r.left + m.C, y0 + m.F),
                     rowBytes * static_cast<size_t>(y1 - y0));
            return;
        }
        for (int y = y0; y < y1; ++y) {
            uint8_t* out = targetPixel(target, r.left, y);
            const int sy = m.E * y + m.F;
            if (m.A > 0) {
                copySpan(out, sourcePixel(source, r.left + m.C, sy), rowBytes);
            } else {
                // Reversed: the first target pixel reads the rightmost source pixel of the span.
                k.copyReversed(out, sourcePixel(source, m.C - r.left, sy), count);
            }
        }
    };
    kiv::forEachBand(r.bottom - r.top, 1, rowBytes, kiv::band_cost::kCopy, band, maxThreads);
}

// Target columns of the widest tile of a quarter turn: one strip of eight target rows across a
// tile reads this many source lines, which the next strip reads again (the other half of each
// line), so they must stay in the core's cache and their pages in its TLB. 1024 measured best
// for 4000x3000 on one thread (512: 0.8 of its speed, a tile as wide as the target: 0.45).
constexpr int kMostTileColumns = 1024;

// Tiles of equal width, multiples of eight pixels (so that every tile starts as aligned as the
// target row does), none above the most.
int tileColumnsFor(int width) {
    const int tiles = (width + kMostTileColumns - 1) / kMostTileColumns;
    const int columns = (width + tiles - 1) / tiles;
    return (columns + 7) / 8 * 8;
}

// Target rows that read source columns: target pixel (x, y) comes from source row D*x + F,
// column B*y + C. The kernel walks target rows in the order of rising source columns, so for
// B = -1 the rows are given bottom up. Bands of whole 8-row strips go to the workers.
void transposeRows(const Surface& target, const Source& source, const IntegerMap& m, const Rect& r, int maxThreads) {
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const ptrdiff_t targetStride = m.B > 0 ? static_cast<ptrdiff_t>(target.rowBytes)
                                           : -static_cast<ptrdiff_t>(target.rowBytes);
    const ptrdiff_t sourceStride = m.D * static_cast<ptrdiff_t>(source.rowBytes);
    // A target beyond the last-level cache is not read back by the draw: streaming stores spare
    // reading each of its lines in before overwriting it.
    const bool stream = static_cast<size_t>(width) * 4 * static_cast<size_t>(height) > kiv::lastLevelCacheBytes();
    const kiv::PixelRowKernels& k = kiv::pixelRowKernels();
    const int tileColumns = tileColumnsFor(width);
    // Band rows count in kernel order: from the top for B = 1, from the bottom for B = -1.
    auto band = [&](int first, int end) {
        const int firstRow = m.B > 0 ? r.top + first : r.bottom - 1 - first;
        const uint8_t* in = sourcePixel(source, m.B * firstRow + m.C, m.D * r.left + m.F);
        uint8_t* out = targetPixel(target, r.left, firstRow);
        // The band goes across the target tile by tile, each tile reading as many source rows as
        // it has columns: a sweep across the whole width would bring every source line and page
        // back for every strip of eight target rows.
        for (int c = 0; c < width; c += tileColumns) {
            const int columns = std::min(tileColumns, width - c);
            k.transpose(in + sourceStride * c, sourceStride, out + 4 * static_cast<ptrdiff_t>(c), targetStride, columns,
                        end - first, stream);
        }
    };
    kiv::forEachBand(height, 8, static_cast<size_t>(width) * 4, kiv::band_cost::kTranspose, band, maxThreads);
}

}  // namespace

bool drawQuarterTurn(const Surface& target, const Source& source, const SkMatrix& matrix, int maxThreads) {
    IntegerMap m;
    if (!integerMapFor(matrix, &m)) return false;
    Rect r{0, 0, 0, 0};
    if (m.A != 0) {
        solveRange(m.A, m.C, source.width, target.width, &r.left, &r.right);
        solveRange(m.E, m.F, source.height, target.height, &r.top, &r.bottom);
        if (!r.empty()) copyRows(target, source, m, r, maxThreads);
    } else {
        solveRange(m.D, m.F, source.height, target.width, &r.left, &r.right);
        solveRange(m.B, m.C, source.width, target.height, &r.top, &r.bottom);
        if (!r.empty()) transposeRows(target, source, m, r, maxThreads);
    }
    return true;
}

}  // namespace draw
}  // namespace skia
}  // namespace kiv
