// Pixel kernels behind SkCanvas draws. All of them implement the one drawing rule of SkCanvas.h:
// a target pixel (x, y) takes the source pixel at floor(inverse(x + 0.5, y + 0.5)) when that
// point lies inside the source, and is left alone otherwise.
#ifndef KIV_PLATFORM_SKIA_DRAW_KERNELS_H
#define KIV_PLATFORM_SKIA_DRAW_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/skia/SkMatrix.h"

namespace kiv {
namespace skia {
namespace draw {

struct Surface {
    uint8_t* pixels;
    int width;
    int height;
    size_t rowBytes;
};

struct Source {
    const uint8_t* pixels;
    int width;
    int height;
    size_t rowBytes;
};

// Target-to-source mapping: sx = a*X + b*Y + c, sy = d*X + e*Y + f for the point (X, Y).
struct InverseMap {
    double a, b, c;
    double d, e, f;
};

// False when the matrix is singular or not finite: such a draw covers nothing.
bool invertMatrix(const SkMatrix& matrix, InverseMap* inverse);

// Source coordinates of the centre of target pixel (x, y). Every path computes them through
// these two functions, so that they agree to the last bit whatever the floating-point unit.
double sourceX(const InverseMap& inverse, int x, int y);
double sourceY(const InverseMap& inverse, int x, int y);

// Index of the source pixel a coordinate falls in, or -1 outside [0, limit).
int sampleIndex(double coordinate, int limit);

// out[t - from] = sampleIndex(sourceX(inverse, t, 0), limit) for t in [from, to) (columns), or
// sampleIndex(sourceY(inverse, 0, t), limit) (rows): the same values, without a call per index.
void sampleIndices(const InverseMap& inverse, bool columns, int from, int to, int limit, int* out);

// Half-open rectangle of target pixels.
struct Rect {
    int left, top, right, bottom;
    bool empty() const { return left >= right || top >= bottom; }
};

// Target pixels that may be covered: the forward image of the source, widened by a pixel and
// clipped to the target.
Rect coverBounds(const SkMatrix& matrix, const Source& source, const Surface& target);

// The reference path: evaluates the rule pixel by pixel over `bounds`.
void drawGeneral(const Surface& target, const Source& source, const InverseMap& inverse, const Rect& bounds);

// Matrices with entries 0 and +-1 and an integer translation map pixel centres onto pixel
// centres: the drawing rule becomes target (x, y) <- source (A*x + B*y + C, D*x + E*y + F).
struct IntegerMap {
    int A, B, C;
    int D, E, F;
};
bool integerMapFor(const SkMatrix& matrix, IntegerMap* map);

// Values of t in [0, limit) with 0 <= s*t + k < n, for s = +-1, as [*lo, *hi).
void solveRange(int s, long long k, int n, int limit, int* lo, int* hi);

// Quarter and half turns and mirrors (matrix entries 0 and +-1, integer translation): a blocked
// transpose or a row copy. False, nothing drawn, when the matrix is not of that kind.
bool drawQuarterTurn(const Surface& target, const Source& source, const SkMatrix& matrix, int maxThreads = 0);

// A draw of a bitmap onto its own pixels through a half turn or mirror (each pixel trades places
// with at most one other), done by swapping in place. False, nothing drawn, for anything else.
bool drawInPlace(const Surface& target, const SkMatrix& matrix);

// Copies `bytes` of pixels between spans that do not overlap.
void copySpan(uint8_t* out, const uint8_t* in, size_t bytes);

// Axis-aligned scales with any translation: nearest-neighbour through column and row tables.
// False, nothing drawn, when the matrix rotates or skews.
bool drawScaled(const Surface& target, const Source& source, const InverseMap& inverse, const Rect& bounds);
// Scaled targets of more than `bytes` bytes are written with streaming stores (0: the size the
// cache suggests), so that tests reach the streaming rows with targets of a few megabytes.
void setScaleStreamingBytesForTesting(size_t bytes);

}  // namespace draw
}  // namespace skia
}  // namespace kiv

#endif
