// Quarter turns, half turns and mirrors. With matrix entries 0 and +-1 and an integer
// translation, pixel centres map exactly onto pixel centres, so the drawing rule reduces to an
// integer permutation: target (x, y) takes source (A*x + B*y + C, D*x + E*y + F). Either each
// target row reads one source row (B = D = 0: a copy or a reversed copy) or one source column
// (A = E = 0: a transpose, done in cache-sized tiles of 4x4 register blocks).
#include <math.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/skia/draw_kernels.h"

namespace kivskia {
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

inline void copyPixel(uint8_t* out, const uint8_t* in) { memcpy(out, in, 4); }

// Target rows that read source rows: sx = A*x + C, sy = E*y + F.
void copyRows(const Surface& target, const Source& source, const IntegerMap& m, const Rect& r) {
    const int count = r.right - r.left;
    const size_t rowBytes = static_cast<size_t>(count) * 4;
    // A plain copy of whole, packed rows in order is one block.
    if (m.A > 0 && m.E > 0 && target.rowBytes == rowBytes && source.rowBytes == rowBytes) {
        copySpan(targetPixel(target, r.left, r.top), sourcePixel(source, r.left + m.C, r.top + m.F),
               rowBytes * static_cast<size_t>(r.bottom - r.top));
        return;
    }
    for (int y = r.top; y < r.bottom; ++y) {
        uint8_t* out = targetPixel(target, r.left, y);
        const int sy = m.E * y + m.F;
        if (m.A > 0) {
            copySpan(out, sourcePixel(source, r.left + m.C, sy), rowBytes);
            continue;
        }
        // Reversed: the first target pixel reads the rightmost source pixel of the span.
        const uint8_t* in = sourcePixel(source, m.C - r.left, sy);
        int i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= count; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in - (i + 3) * 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_shuffle_epi32(v, 0x1B));
        }
#endif
        for (; i < count; ++i) copyPixel(out + i * 4, in - i * 4);
    }
}

constexpr int kTile = 32;  // 32 source rows of 128 bytes: a tile's reads stay in L1

// Target rows that read source columns: sx = B*y + C, sy = D*x + F. Target pixel (x + i, y + j)
// comes from source row D*(x + i) + F, column B*(y + j) + C.
void transposeBlockScalar(const Surface& target, const Source& source, const IntegerMap& m, int x0, int x1, int y0,
                          int y1) {
    for (int y = y0; y < y1; ++y) {
        uint8_t* out = targetPixel(target, 0, y);
        const int sx = m.B * y + m.C;
        for (int x = x0; x < x1; ++x) copyPixel(out + static_cast<size_t>(x) * 4, sourcePixel(source, sx, m.D * x + m.F));
    }
}

#if defined(__SSE2__)
// One 4x4 block at target (x, y): four source rows, four adjacent pixels each, transposed in
// registers. Lane j of a source load is source column min + j, which is target row y + j when
// B = 1 and y + 3 - j when B = -1.
inline void transpose4x4(const Surface& target, const Source& source, const IntegerMap& m, int x, int y) {
    const int firstColumn = m.B > 0 ? m.B * y + m.C : m.B * (y + 3) + m.C;
    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourcePixel(source, firstColumn, m.D * x + m.F)));
    __m128i r1 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourcePixel(source, firstColumn, m.D * (x + 1) + m.F)));
    __m128i r2 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourcePixel(source, firstColumn, m.D * (x + 2) + m.F)));
    __m128i r3 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourcePixel(source, firstColumn, m.D * (x + 3) + m.F)));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);  // r0[0] r1[0] r0[1] r1[1]
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);  // r0[2] r1[2] r0[3] r1[3]
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    const __m128i c0 = _mm_unpacklo_epi64(t0, t1);  // lane 0 of every row
    const __m128i c1 = _mm_unpackhi_epi64(t0, t1);
    const __m128i c2 = _mm_unpacklo_epi64(t2, t3);
    const __m128i c3 = _mm_unpackhi_epi64(t2, t3);
    const bool down = m.B > 0;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(targetPixel(target, x, down ? y : y + 3)), c0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(targetPixel(target, x, down ? y + 1 : y + 2)), c1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(targetPixel(target, x, down ? y + 2 : y + 1)), c2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(targetPixel(target, x, down ? y + 3 : y)), c3);
}
#endif

void transposeTile(const Surface& target, const Source& source, const IntegerMap& m, int x0, int x1, int y0, int y1) {
#if defined(__SSE2__)
    const int xFull = x0 + (x1 - x0) / 4 * 4;
    const int yFull = y0 + (y1 - y0) / 4 * 4;
    for (int y = y0; y < yFull; y += 4)
        for (int x = x0; x < xFull; x += 4) transpose4x4(target, source, m, x, y);
    transposeBlockScalar(target, source, m, xFull, x1, y0, yFull);
    transposeBlockScalar(target, source, m, x0, x1, yFull, y1);
#else
    transposeBlockScalar(target, source, m, x0, x1, y0, y1);
#endif
}

void transposeRows(const Surface& target, const Source& source, const IntegerMap& m, const Rect& r) {
    for (int ty = r.top; ty < r.bottom; ty += kTile) {
        const int ty1 = std::min(ty + kTile, r.bottom);
        for (int tx = r.left; tx < r.right; tx += kTile)
            transposeTile(target, source, m, tx, std::min(tx + kTile, r.right), ty, ty1);
    }
}

}  // namespace

bool drawQuarterTurn(const Surface& target, const Source& source, const SkMatrix& matrix) {
    IntegerMap m;
    if (!integerMapFor(matrix, &m)) return false;
    Rect r{0, 0, 0, 0};
    if (m.A != 0) {
        solveRange(m.A, m.C, source.width, target.width, &r.left, &r.right);
        solveRange(m.E, m.F, source.height, target.height, &r.top, &r.bottom);
        if (!r.empty()) copyRows(target, source, m, r);
    } else {
        solveRange(m.D, m.F, source.height, target.width, &r.left, &r.right);
        solveRange(m.B, m.C, source.width, target.height, &r.top, &r.bottom);
        if (!r.empty()) transposeRows(target, source, m, r);
    }
    return true;
}

}  // namespace draw
}  // namespace kivskia
