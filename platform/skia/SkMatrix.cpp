/*
 * Builds, combines and applies 2D affine transforms held as six floats. Every setter replaces the
 * whole matrix through setAll, so nothing of the earlier transform survives. The pre operations
 * instead fill a temporary matrix and multiply it in on the right through setConcat.
 */
#include "platform/skia/SkMatrix.h"

#include <math.h>

namespace kiv {
namespace skia {

void SkMatrix::setAll(SkScalar sx, SkScalar kx, SkScalar tx, SkScalar ky, SkScalar sy, SkScalar ty) {
    mSx = sx;
    mKx = kx;
    mTx = tx;
    mKy = ky;
    mSy = sy;
    mTy = ty;
}

void SkMatrix::reset() { setAll(1, 0, 0, 0, 1, 0); }

void SkMatrix::setTranslate(SkScalar dx, SkScalar dy) { setAll(1, 0, dx, 0, 1, dy); }

void SkMatrix::setScale(SkScalar sx, SkScalar sy) { setAll(sx, 0, 0, 0, sy, 0); }

namespace {

// Sine and cosine with multiples of 90 degrees exact, so that quarter turns stay integral.
void sinCosDegrees(double degrees, double* s, double* c) {
    const double turns = fmod(degrees, 360.0);
    const double quarter = turns / 90.0;
    // NaN or infinite angles fail this test, since fmod gives NaN, and come out as NaN below.
    if (quarter == floor(quarter)) {
        static const double kSin[4] = {0, 1, 0, -1};
        static const double kCos[4] = {1, 0, -1, 0};
        int q = static_cast<int>(quarter) % 4;
        // fmod keeps the sign of the angle: -90 gives q = -1, moved to 3, so sine -1 and cosine 0.
        if (q < 0) q += 4;
        *s = kSin[q];
        *c = kCos[q];
        return;
    }
    const double radians = turns * (M_PI / 180.0);
    *s = sin(radians);
    *c = cos(radians);
}

}  // namespace

void SkMatrix::setRotate(SkScalar degrees, SkScalar px, SkScalar py) {
    double s, c;
    sinCosDegrees(degrees, &s, &c);
    // x' = c*x - s*y + (px - c*px + s*py);  y' = s*x + c*y + (py - s*px - c*py)
    const double tx = px - c * px + s * py;
    // The translation keeps the pivot fixed: 90 degrees about (2, 3) gives tx = 5, ty = 1, and (2,
    // 3) maps to (-3 + 5, 2 + 1).
    const double ty = py - s * px - c * py;
    setAll(static_cast<SkScalar>(c), static_cast<SkScalar>(-s), static_cast<SkScalar>(tx), static_cast<SkScalar>(s),
           static_cast<SkScalar>(c), static_cast<SkScalar>(ty));
}

void SkMatrix::setConcat(const SkMatrix& a, const SkMatrix& b) {
    // All six results are computed before setAll stores them, so a or b may be this matrix.
    const SkScalar sx = a.mSx * b.mSx + a.mKx * b.mKy;
    const SkScalar kx = a.mSx * b.mKx + a.mKx * b.mSy;
    const SkScalar tx = a.mSx * b.mTx + a.mKx * b.mTy + a.mTx;
    const SkScalar ky = a.mKy * b.mSx + a.mSy * b.mKy;
    const SkScalar sy = a.mKy * b.mKx + a.mSy * b.mSy;
    const SkScalar ty = a.mKy * b.mTx + a.mSy * b.mTy + a.mTy;
    setAll(sx, kx, tx, ky, sy, ty);
}

void SkMatrix::preConcat(const SkMatrix& other) {
    const SkMatrix self = *this;
    setConcat(self, other);
}

void SkMatrix::preScale(SkScalar sx, SkScalar sy) {
    SkMatrix m;
    m.setScale(sx, sy);
    preConcat(m);
}

void SkMatrix::preTranslate(SkScalar dx, SkScalar dy) {
    SkMatrix m;
    // The offset passes through the existing transform: after a scale by 2, dx = 5 adds 10 to mTx.
    m.setTranslate(dx, dy);
    preConcat(m);
}

SkPoint SkMatrix::mapXY(SkScalar x, SkScalar y) const {
    return SkPoint{mSx * x + mKx * y + mTx, mKy * x + mSy * y + mTy};
}

bool SkMatrix::isIdentity() const { return mSx == 1 && mKx == 0 && mTx == 0 && mKy == 0 && mSy == 1 && mTy == 0; }

}  // namespace skia
}  // namespace kiv
