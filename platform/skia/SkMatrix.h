// The 2D layer's affine matrix, single precision like the callers' arguments:
//
//     | sx  kx  tx |        x' = sx * x + kx * y + tx
//     | ky  sy  ty |        y' = ky * x + sy * y + ty
//
// Coordinates have y pointing down, so a positive rotation angle turns clockwise on screen.
#ifndef KIV_PLATFORM_SKIA_SKMATRIX_H
#define KIV_PLATFORM_SKIA_SKMATRIX_H

namespace kiv {
namespace skia {

using SkScalar = float;

struct SkPoint {
    SkScalar fX;
    SkScalar fY;
};

class SkMatrix {
public:
    SkMatrix() = default;  // identity

    void reset();
    void setIdentity() { reset(); }
    void setTranslate(SkScalar dx, SkScalar dy);
    void setScale(SkScalar sx, SkScalar sy);

    // Rotation by `degrees` about (px, py):
    //   (x, y) -> (px + c*(x - px) - s*(y - py), py + s*(x - px) + c*(y - py))
    // with c, s the cosine and sine of the angle. Multiples of 90 degrees use exact 0 and +-1,
    // so quarter turns about integer pivots map pixel centres onto pixel centres.
    void setRotate(SkScalar degrees, SkScalar px, SkScalar py);
    void setRotate(SkScalar degrees) { setRotate(degrees, 0, 0); }

    // this = a * b (b applied first).
    void setConcat(const SkMatrix& a, const SkMatrix& b);
    // this = this * other (other applied first), as Skia's pre-operations.
    void preConcat(const SkMatrix& other);
    void preScale(SkScalar sx, SkScalar sy);
    void preTranslate(SkScalar dx, SkScalar dy);

    SkPoint mapXY(SkScalar x, SkScalar y) const;

    bool isIdentity() const;

    SkScalar getScaleX() const { return mSx; }
    SkScalar getSkewX() const { return mKx; }
    SkScalar getTranslateX() const { return mTx; }
    SkScalar getSkewY() const { return mKy; }
    SkScalar getScaleY() const { return mSy; }
    SkScalar getTranslateY() const { return mTy; }
    void setAll(SkScalar sx, SkScalar kx, SkScalar tx, SkScalar ky, SkScalar sy, SkScalar ty);

private:
    SkScalar mSx = 1, mKx = 0, mTx = 0;
    SkScalar mKy = 0, mSy = 1, mTy = 0;
};

}  // namespace skia
}  // namespace kiv

#endif
