// The 2D layer's canvas: draws bitmaps into a target bitmap's pixels through a current matrix,
// and reads the target's pixels back.
//
// Drawing rule (every draw, whatever path runs it): a target pixel (x, y) is covered when the
// centre (x + 0.5, y + 0.5), mapped through the inverse of the total matrix, falls inside the
// source rectangle [0, width) x [0, height); it then takes the source pixel at the floor of the
// mapped coordinates, unfiltered. Covered pixels are replaced (the source's R, G, B, A bytes are
// copied, no blending); the rest of the target is left as it was. The mapping is evaluated in
// double precision from the single-precision matrix. Quarter and half turns with integer
// translation, and plain scales, run on faster kernels that give exactly the same pixels.
// A bitmap may be drawn onto its own pixels (or pixels overlapping them): the result is that of
// drawing from a copy taken before the draw. Half turns and mirrors of a bitmap onto itself run
// in place, without the copy.
#ifndef KIV_PLATFORM_SKIA_SKCANVAS_H
#define KIV_PLATFORM_SKIA_SKCANVAS_H

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkMatrix.h"

namespace kiv {
namespace skia {

namespace draw {
struct Source;
}

class SkCanvas {
public:
    enum Config8888 : int {
        kNative_Premul_Config8888 = 0,
        kNative_Unpremul_Config8888 = 1,
        kBGRA_Premul_Config8888 = 2,
        kBGRA_Unpremul_Config8888 = 3,
        kRGBA_Premul_Config8888 = 4,
        kRGBA_Unpremul_Config8888 = 5,
    };

    // Draws land in the target's pixels (the canvas keeps the target's pixel address and
    // geometry as they are now; the bitmap must outlive the canvas). A target without pixels
    // makes a canvas on which every draw and read does nothing.
    explicit SkCanvas(const SkBitmap& target);
    SkCanvas(const SkCanvas&) = delete;
    SkCanvas& operator=(const SkCanvas&) = delete;

    // Later draws are scaled about the origin (pre-multiplies the current matrix).
    void scale(SkScalar sx, SkScalar sy);
    void translate(SkScalar dx, SkScalar dy);
    void concat(const SkMatrix& matrix);
    void setMatrix(const SkMatrix& matrix) { mMatrix = matrix; }
    void resetMatrix() { mMatrix.reset(); }
    const SkMatrix& getTotalMatrix() const { return mMatrix; }
    // Threads the exact quarter-turn draws may take (0: as many as the pool gives one job).
    void setMaxThreads(int threads) { mMaxThreads = threads; }

    // Draws the bitmap with its top-left corner at (left, top) in canvas coordinates.
    void drawBitmap(const SkBitmap& bitmap, SkScalar left, SkScalar top);
    // Draws the bitmap through `matrix`, applied before the canvas matrix.
    void drawBitmapMatrix(const SkBitmap& bitmap, const SkMatrix& matrix);

    // Copies the target rectangle at (x, y) of the destination's size into the destination's
    // pixels, as unpremultiplied bytes R, G, B, A (config kRGBA_Unpremul_Config8888, the only one
    // offered). Only the part inside the target is copied; destination pixels outside it are left
    // alone. False when the destination has no pixels, the config is another one, or the
    // rectangle misses the target.
    bool readPixels(SkBitmap* destination, int x, int y, Config8888 config);

private:
    void drawThrough(const SkBitmap& bitmap, const SkMatrix& total);
    void drawOverlapping(const SkBitmap& bitmap, const SkMatrix& total);
    void drawSeparate(const draw::Source& source, const SkMatrix& total);

    void* mPixels;
    int mWidth;
    int mHeight;
    size_t mRowBytes;
    SkMatrix mMatrix;
    int mMaxThreads = 0;
};

}  // namespace skia
}  // namespace kiv

#endif
