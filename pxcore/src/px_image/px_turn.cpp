#include "pxcore/src/px_image/px_turn.h"

#include "kernels/plane_orient.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkCanvas.h"
#include "platform/skia/SkMatrix.h"

using kiv::skia::SkBitmap;
using kiv::skia::SkCanvas;
using kiv::skia::SkMatrix;
using kiv::skia::SkScalar;

namespace kiv {
namespace pxcore {
namespace {

// The matrix that turns the picture by -angle degrees about the pivot. The pivot is taken at the
// exact half of each dimension rather than the integer half that the debug line prints: for even
// sizes the two agree, and for odd sizes only the exact half lays the turned picture precisely
// onto the result, so that every result pixel comes from the source and none is left undrawn.
// Either way the matrix is a quarter turn with an integer translation, which the 2D layer runs as
// an exact transpose-and-flip.
SkMatrix turnMatrix(int orientation, int w, int h) {
    SkScalar px = static_cast<SkScalar>(w) / 2;
    SkScalar py = static_cast<SkScalar>(h) / 2;
    if (orientation == 1) py = px;
    if (orientation == 3) px = py;
    SkMatrix matrix;
    // -90 x orientation turns as far as -angle does, and stays within one revolution.
    matrix.setRotate(static_cast<SkScalar>(-90 * orientation), px, py);
    return matrix;
}

// The map of a turn of a w x h source by `orientation` quarter turns counter-clockwise.
kiv::ElementMap elementMapOf(int orientation, int w, int h) {
    switch (orientation) {
        case 1: return {0, -1, w - 1, 1, 0, 0};
        case 2: return {-1, 0, w - 1, 0, -1, h - 1};
        case 3: return {0, 1, 0, -1, 0, h - 1};
        default: return {1, 0, 0, 0, 1, 0};
    }
}

// The 2D layer's matrix for a pixel map: it maps source points onto result points. The map is a
// signed permutation, whose inverse is its transpose; an axis that runs backwards maps pixel
// centre x + 0.5 to c - x + 0.5, so its translation is one more than the map's.
SkMatrix matrixOf(const kiv::ElementMap& m) {
    const SkScalar tx = static_cast<SkScalar>(m.cx + (m.ax + m.bx < 0 ? 1 : 0));
    const SkScalar ty = static_cast<SkScalar>(m.cy + (m.ay + m.by < 0 ? 1 : 0));
    SkMatrix matrix;
    matrix.setAll(static_cast<SkScalar>(m.ax), static_cast<SkScalar>(m.ay), -(m.ax * tx + m.ay * ty),
                  static_cast<SkScalar>(m.bx), static_cast<SkScalar>(m.by), -(m.bx * tx + m.by * ty));
    return matrix;
}

}  // namespace

Turn turnOf(int angle, int w, int h) {
    Turn turn;
    turn.orientation = (angle / 90) & 3;
    const bool quarter = (turn.orientation & 1) != 0;
    turn.outWidth = quarter ? h : w;
    turn.outHeight = quarter ? w : h;
    switch (turn.orientation) {
        case 1:
            turn.pivotX = w / 2;
            turn.pivotY = w / 2;
            break;
        case 3:
            turn.pivotX = h / 2;
            turn.pivotY = h / 2;
            break;
        default:
            turn.pivotX = w / 2;
            turn.pivotY = h / 2;
            break;
    }
    return turn;
}

namespace {

bool drawMatrix(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, const SkMatrix& matrix, int maxThreads = 0) {
    SkBitmap source;
    SkBitmap turned;
    if (src.stride[0] < 0 || dst.stride[0] < 0 ||
        !source.setConfig(SkBitmap::kARGB_8888_Config, src.width, src.height, static_cast<size_t>(src.stride[0])) ||
        !turned.setConfig(SkBitmap::kARGB_8888_Config, dst.width, dst.height, static_cast<size_t>(dst.stride[0]))) {
        return false;
    }
    // The source is only read.
    source.setPixels(const_cast<uint8_t*>(src.data[0]));
    turned.setPixels(dst.data[0]);
    SkCanvas canvas(turned);
    canvas.setMaxThreads(maxThreads);
    canvas.drawBitmapMatrix(source, matrix);
    return true;
}

// Pixels of 1 or 3 bytes, mapped tile by tile in bands over the workers.
void mapPacked(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, const kiv::ElementMap& m, int bytesPerPixel) {
    kiv::mapElements(kiv::ElementPlane{src.data[0], src.stride[0]},
                     kiv::ElementTarget{dst.data[0], dst.stride[0], dst.width, dst.height}, m, bytesPerPixel);
}

}  // namespace

bool drawTurn(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation, int maxThreads) {
    return drawMatrix(src, dst, turnMatrix(orientation, src.width, src.height), maxThreads);
}

bool turnPacked(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation, int maxThreads) {
    const int bytesPerPixel = kiv::planeZeroBytesPerPixel(src.format);
    if (bytesPerPixel == 4) return drawTurn(src, dst, orientation, maxThreads);
    mapPacked(src, dst, elementMapOf(orientation, src.width, src.height), bytesPerPixel);
    return true;
}

bool orientPacked(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int value) {
    const kiv::ElementMap m = kiv::exifElementMap(value, src.width, src.height);
    const int bytesPerPixel = kiv::planeZeroBytesPerPixel(src.format);
    if (bytesPerPixel == 4) return drawMatrix(src, dst, matrixOf(m));
    mapPacked(src, dst, m, bytesPerPixel);
    return true;
}

void orientYuv420(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int value) {
    const int chromaBytes = kiv::isSemiPlanar420(src.format) ? 2 : 1;
    for (int p = 0; p < src.planes(); ++p) {
        // Even sides: every chroma sample serves one whole 2 x 2 block, which the move keeps whole.
        const int w = p == 0 ? src.width : src.width / 2, h = p == 0 ? src.height : src.height / 2;
        const int tw = p == 0 ? dst.width : dst.width / 2, th = p == 0 ? dst.height : dst.height / 2;
        kiv::mapElements(kiv::ElementPlane{src.data[p], src.stride[p]},
                         kiv::ElementTarget{dst.data[p], dst.stride[p], tw, th}, kiv::exifElementMap(value, w, h),
                         p == 0 ? 1 : chromaBytes);
    }
}

}  // namespace pxcore
}  // namespace kiv
