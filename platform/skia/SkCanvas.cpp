/*
 * Draws bitmaps into borrowed target pixels and reads them back. Both draw calls reduce their
 * arguments to one total matrix for drawThrough, which compares the pixel ranges of source and
 * target. Separate memory goes straight to drawSeparate, where the specialised kernels are tried
 * before the general one; shared memory goes through drawOverlapping, which works in place or from
 * a temporary copy. readPixels ignores the matrix and copies a clipped rectangle.
 */
#include "platform/skia/SkCanvas.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/skia/draw_kernels.h"

namespace kiv {
namespace skia {

// The sizes are derived from mPixels, so it must stay declared before them in the class. A target
// without pixels gives a 0 x 0 canvas with null mPixels, which drawThrough and readPixels turn
// away.
SkCanvas::SkCanvas(const SkBitmap& target)
    : mPixels(target.isNull() ? nullptr : target.getPixels()),
      mWidth(mPixels != nullptr ? target.width() : 0),
      mHeight(mPixels != nullptr ? target.height() : 0),
      mRowBytes(target.rowBytes()) {}

void SkCanvas::scale(SkScalar sx, SkScalar sy) { mMatrix.preScale(sx, sy); }

void SkCanvas::translate(SkScalar dx, SkScalar dy) { mMatrix.preTranslate(dx, dy); }

void SkCanvas::concat(const SkMatrix& matrix) { mMatrix.preConcat(matrix); }

void SkCanvas::drawBitmap(const SkBitmap& bitmap, SkScalar left, SkScalar top) {
    // Working on a copy keeps the offset out of later draws. The offset applies before the canvas
    // matrix: under a scale of 2, left = 10 puts the corner at x = 20.
    SkMatrix total = mMatrix;
    total.preTranslate(left, top);
    drawThrough(bitmap, total);
}

void SkCanvas::drawBitmapMatrix(const SkBitmap& bitmap, const SkMatrix& matrix) {
    SkMatrix total;
    total.setConcat(mMatrix, matrix);
    drawThrough(bitmap, total);
}

namespace {

// Address range of the bytes a bitmap's pixels span, last row counted to its last pixel.
struct Span {
    uintptr_t begin, end;
};

Span spanOf(const void* pixels, int width, int height, size_t rowBytes) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(pixels);
    // The last row counts only its pixels, so height must be at least 1. For 10 x 3 pixels in
    // 48-byte rows the span is 48 * 2 + 40 = 136 bytes.
    return Span{begin, begin + rowBytes * static_cast<size_t>(height - 1) + static_cast<size_t>(width) * 4};
}

bool overlaps(const Span& a, const Span& b) { return a.begin < b.end && b.begin < a.end; }

}  // namespace

void SkCanvas::drawThrough(const SkBitmap& bitmap, const SkMatrix& total) {
    if (mPixels == nullptr || bitmap.isNull() || bitmap.config() != SkBitmap::kARGB_8888_Config) return;
    // Row padding counts as part of a span, so side-by-side rectangles of one buffer also take
    // this path: an extra copy, but the same pixels.
    if (overlaps(spanOf(mPixels, mWidth, mHeight, mRowBytes),
                 spanOf(bitmap.getPixels(), bitmap.width(), bitmap.height(), bitmap.rowBytes()))) {
        drawOverlapping(bitmap, total);
        return;
    }
    const draw::Source source{static_cast<const uint8_t*>(bitmap.getPixels()), bitmap.width(), bitmap.height(),
                              bitmap.rowBytes()};
    drawSeparate(source, total);
}

// A bitmap drawn onto (part of) its own pixels gives what drawing from a copy would give: in
// place where each pixel only trades places with another, else from a packed copy.
void SkCanvas::drawOverlapping(const SkBitmap& bitmap, const SkMatrix& total) {
    const draw::Surface target{static_cast<uint8_t*>(mPixels), mWidth, mHeight, mRowBytes};
    const bool sameGeometry = bitmap.getPixels() == mPixels && bitmap.width() == mWidth && bitmap.height() == mHeight &&
                              bitmap.rowBytes() == mRowBytes;
    // The copy below is taken after this returns false, so it relies on drawInPlace having left
    // the pixels unchanged in that case.
    if (sameGeometry && draw::drawInPlace(target, total)) return;
    SkBitmap copy;
    if (!copy.setConfig(SkBitmap::kARGB_8888_Config, bitmap.width(), bitmap.height()) || !copy.allocPixels() ||
        !bitmap.copyPixelsTo(copy.getPixels(), copy.getSize()))
        return;  // no memory for the copy: nothing is drawn
    const draw::Source source{static_cast<const uint8_t*>(copy.getPixels()), copy.width(), copy.height(),
                              copy.rowBytes()};
    drawSeparate(source, total);
}

void SkCanvas::drawSeparate(const draw::Source& source, const SkMatrix& total) {
    const draw::Surface target{static_cast<uint8_t*>(mPixels), mWidth, mHeight, mRowBytes};
    if (draw::drawQuarterTurn(target, source, total, mMaxThreads)) return;
    draw::InverseMap inverse;
    // A matrix without an inverse, such as a scale by 0, draws nothing.
    if (!draw::invertMatrix(total, &inverse)) return;
    const draw::Rect bounds = draw::coverBounds(total, source, target);
    if (bounds.empty()) return;
    if (draw::drawScaled(target, source, inverse, bounds)) return;
    draw::drawGeneral(target, source, inverse, bounds);
}

bool SkCanvas::readPixels(SkBitmap* destination, int x, int y, Config8888 config) {
    if (config != kRGBA_Unpremul_Config8888 || destination == nullptr || destination->isNull() ||
        destination->config() != SkBitmap::kARGB_8888_Config || mPixels == nullptr)
        return false;
    // Intersection of the requested rectangle with the target, in wide arithmetic.
    const long long left = std::max<long long>(x, 0), top = std::max<long long>(y, 0);
    // Widened before adding, since x + width can exceed an int. With x = -3, a destination 10 wide
    // and a target 100 wide, left is 0 and right is 7: 7 pixels land in destination columns 3 to
    // 9.
    const long long right = std::min<long long>(static_cast<long long>(x) + destination->width(), mWidth);
    const long long bottom = std::min<long long>(static_cast<long long>(y) + destination->height(), mHeight);
    if (left >= right || top >= bottom) return false;
    // Pixels are stored unpremultiplied R, G, B, A already: a plain copy.
    const size_t bytes = static_cast<size_t>(right - left) * 4;
    for (long long row = top; row < bottom; ++row) {
        const uint8_t* in = static_cast<const uint8_t*>(mPixels) + mRowBytes * static_cast<size_t>(row) +
                            static_cast<size_t>(left) * 4;
        uint8_t* out = destination->rowAddr(static_cast<int>(row - y)) + static_cast<size_t>(left - x) * 4;
        memcpy(out, in, bytes);
    }
    return true;
}

}  // namespace skia
}  // namespace kiv
