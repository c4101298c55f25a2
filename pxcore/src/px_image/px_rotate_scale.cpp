// Rotation by quarter turns and nearest-neighbour scaling, both drawn by the 2D layer on 32-bit
// RGBA pixels.
#include "PXImageOps.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "PXImage.h"
#include "RWLog.h"
#include "diag/fourcc_text.h"
#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_turn_buffer.h"
#include "pxcore/src/px_image/px_turn_back.h"
#include "pxcore/src/px_image/px_image_report.h"
#include "pxcore/src/px_image/px_layouts.h"
#include "pxcore/src/px_image/px_convert_planes.h"
#include "pxcore/src/px_image/px_turn.h"
#include "pxcore/src/px_image/px_turn_yuv.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkCanvas.h"

using kiv::pxcore::drawTurn;
using kiv::pxcore::planeViewOf;
using kiv::pxcore::Turn;
using kiv::pxcore::turnOf;
using kiv::pxcore::turnPacked;
using kiv::skia::SkBitmap;
using kiv::skia::SkCanvas;
using kiv::skia::SkScalar;

namespace {

// Bytes of a width x height image of `bytesPerPixel`-byte pixels; sides near 2^31 are held far
// beyond any 32-bit size instead of overflowing 64 bits.
int64_t packedBytes(int width, int height, int bytesPerPixel) {
    constexpr int64_t kBeyond = int64_t{1} << 40;
    int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels > kBeyond) pixels = kBeyond;
    if (pixels < -kBeyond) pixels = -kBeyond;
    return bytesPerPixel * pixels;
}

int64_t rgbaBytes(int width, int height) { return packedBytes(width, height, 4); }

// A half turn keeps the size, so the picture is drawn onto the record's own pixels: the 2D layer
// swaps them in place, the same pixels as drawing into a turned bitmap and copying it back,
// without an image-sized buffer and its copy.
int turnHalfInPlace(PXImage* img) {
    const kiv::PlaneView pixels = planeViewOf(img);
    if (!drawTurn(pixels, pixels, 2)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    return 0;
}

// The turned picture goes back into the record's buffer, in bands over the workers; past the
// last-level cache with streaming stores, since the copy is not read back here.
void copyBack(uint8_t* out, const uint8_t* in, int rows, size_t rowBytes) {
    const kiv::PixelRowKernels& k = kiv::pixelRowKernels();
    const bool stream = rowBytes * static_cast<size_t>(rows) > kiv::lastLevelCacheBytes();
    auto band = [&](int first, int end) {
        const size_t at = rowBytes * static_cast<size_t>(first);
        const size_t bytes = rowBytes * static_cast<size_t>(end - first);
        (stream ? k.copyStreaming : k.copy)(out + at, in + at, bytes);
    };
    kiv::forEachBand(rows, 1, rowBytes, kiv::band_cost::kCopy, band);
}

// Where the turned pixels of a quarter turn end up: in the record's own buffer, whose pointer
// callers may hold (a second record over it, a mapping), or, for a record that lives only inside
// this file, in the turned buffer itself, which the record then owns instead of its old one.
enum class TurnedPixels { CopyBack, MayReplaceBuffer };

// Turns a record of packed pixels (RGBA, or another RGB order that turns as it is).
int rotatePacked(PXImage* img, int angle, TurnedPixels placement) {
    const int w = img->width;
    const int h = img->height;
    const Turn turn = turnOf(angle, w, h);
    RW_LogMsg(1, "Rotation parameters: angle = %d, orient = %d, in w/h = %dx%d, out w/h = %dx%d, pivot = %d,%d", angle,
              turn.orientation, w, h, turn.outWidth, turn.outHeight, turn.pivotX, turn.pivotY);

    // The record must hold exactly the w x h pixels that are turned: a larger buffer would keep
    // stale bytes past the turned image, a smaller one could not take it.
    const int bytesPerPixel = kiv::planeZeroBytesPerPixel(img->format);
    const int64_t recorded = img->size != 0 ? static_cast<int64_t>(img->size) : PXImage_requiredSize(w, h, img->format);
    if (recorded != packedBytes(w, h, bytesPerPixel)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (turn.orientation == 0) return 0;
    // The 2D layer takes no bitmap whose bytes do not fit an int: refused before any buffer is
    // taken for it.
    if (recorded > INT32_MAX) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (turn.orientation == 2 && bytesPerPixel == 4) return turnHalfInPlace(img);

    // The turned bitmap holds exactly the record's bytes (checked above), so copying all of it
    // back is what copying the bitmap's own pixels would do.
    const size_t bytes = static_cast<size_t>(recorded);
    uint8_t* pixels = kiv::pxcore::takeTurnBuffer(bytes);
    if (pixels == nullptr) return PX_REPORT(PX_ERROR_ALLOC_FAILED);
    const bool copiesBack = placement == TurnedPixels::CopyBack || img->wrapped != 0;
    // A turn too small for its copy back to be cut into bands runs on the calling thread: its
    // lines would otherwise lie in the caches of the threads that turned them, and reading them
    // from there cost a 640x480 turn on 7 threads four times its time on one (0.4 ms against
    // 0.1); turned and copied back in one batch on a machine at load 15, it still took twice its
    // time on one.
    const size_t rowBytes = static_cast<size_t>(turn.outWidth) * bytesPerPixel;
    const bool smallCopy = rowBytes * static_cast<size_t>(turn.outHeight) <
                           2 * kiv::minBandBytes(kiv::band_cost::kCopy);
    const int turnThreads = copiesBack && smallCopy ? 1 : 0;
    // A frame within the last-level cache is turned and copied back in one batch of the pool,
    // each band copied back by the thread that turned it where it can. A larger one streams both
    // passes past the cache, where no core keeps its lines anyway.
    if (copiesBack && bytesPerPixel == 4 && bytes <= kiv::lastLevelCacheBytes()) {
        const bool turned = kiv::pxcore::turnQuarterBack(planeViewOf(img), pixels, turn.orientation, turnThreads);
        kiv::pxcore::returnTurnBuffer(pixels, bytes);
        if (!turned) return PX_REPORT(PX_ERROR_INVALID_SIZE);
        img->width = turn.outWidth;
        img->height = turn.outHeight;
        return 0;
    }
    const kiv::PlaneView turned = kiv::packedPlanesOf(pixels, turn.outWidth, turn.outHeight, img->format);
    if (!turnPacked(planeViewOf(static_cast<const PXImage*>(img)), turned, turn.orientation, turnThreads)) {
        kiv::pxcore::returnTurnBuffer(pixels, bytes);
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    img->width = turn.outWidth;
    img->height = turn.outHeight;
    if (placement == TurnedPixels::MayReplaceBuffer && img->wrapped == 0) {
        // The record owns its buffer (freed with free) and nobody else knows it: it takes the
        // turned one instead, and its old one is kept for the next turn. No copy back.
        uint8_t* old = img->data;
        img->data = pixels;
        kiv::pxcore::returnTurnBuffer(old, bytes);
        return 0;
    }
    copyBack(img->data, pixels, turn.outHeight, rowBytes);
    kiv::pxcore::returnTurnBuffer(pixels, bytes);
    return 0;
}

// Pixels of the other RGB orders pass through RGBA and back unchanged (bytes reordered, an alpha
// added and dropped again), and a turn moves whole pixels: turning the record's own pixels gives
// the same bytes, without the two conversions and the RGBA copy. Only for a record that holds
// exactly its pixels, as an RGBA record must, and of a size whose RGBA copy could be made, so that
// every record turns or is refused as it would be through the copy.
bool turnsWithoutRgba(const PXImage* img) {
    if (!kiv::isRgbFamily(img->format) || img->width < 1 || img->height < 1) return false;
    if (PXImage_requiredSize(img->width, img->height, PX_FORMAT_RGBA) <= 0) return false;
    const int64_t capacity = img->size != 0 ? static_cast<int64_t>(img->size)
                                            : PXImage_requiredSize(img->width, img->height, img->format);
    return capacity == packedBytes(img->width, img->height, kiv::planeZeroBytesPerPixel(img->format));
}

// Turns a record of another RGB order as it is, and logs the two conversions the way through an
// RGBA copy would have logged around the turn, so that the log reads the same either way.
int rotateRgbOrder(PXImage* img, int angle) {
    const int width = img->width, height = img->height;
    kiv::pxcore::logConversion(width, height, img->format, width, height, PX_FORMAT_RGBA);
    const int result = rotatePacked(img, angle, TurnedPixels::CopyBack);
    if (result < 0) return result;
    kiv::pxcore::logConversion(img->width, img->height, PX_FORMAT_RGBA, width, height, img->format);
    return result;
}

// A 4:2:0 record whose trip through RGBA would succeed: even sides, its planes inside its buffer
// and apart, and an RGBA copy that could be made and turned.
bool turnsTileByTile(const PXImage* img, const Turn& turn) {
    const int w = img->width, h = img->height;
    if (!kiv::isYuv420(img->format) || turn.orientation == 0 || w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0)
        return false;
    const int64_t rgba = PXImage_requiredSize(w, h, PX_FORMAT_RGBA);
    if (rgba <= 0 || rgba > INT32_MAX) return false;
    const int64_t luma = static_cast<int64_t>(w) * h;
    const int64_t required = PXImage_requiredSize(w, h, img->format);
    const int64_t capacity = img->size != 0 ? static_cast<int64_t>(img->size) : required;
    if (required <= 0 || required > capacity) return false;
    if (img->chromaOffset == 0) return true;
    return img->chromaOffset >= luma && (img->size == 0 || img->chromaOffset + (required - luma) <= capacity);
}

// Into RGBA, turned, and back, tile by tile into a buffer of the turned planes, which are then
// copied into the record's in the same batch; the lines of the three steps are logged as they
// would be.
int rotateThroughRgbaTiles(PXImage* img, int angle, const Turn& turn) {
    const int w = img->width, h = img->height;
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t bytes = luma + luma / 2;
    uint8_t* pixels = kiv::pxcore::takeTurnBuffer(bytes);
    if (pixels == nullptr) return PX_REPORT(PX_ERROR_ALLOC_FAILED);
    RW_LogMsg(RW_LOG_DEBUG, "[PXImage] Converting from %dx%d %4.4s to %dx%d %4.4s", w, h, kiv::fourccText(img->format),
              w, h, kiv::fourccText(PX_FORMAT_RGBA));
    RW_LogMsg(1, "Rotation parameters: angle = %d, orient = %d, in w/h = %dx%d, out w/h = %dx%d, pivot = %d,%d", angle,
              turn.orientation, w, h, turn.outWidth, turn.outHeight, turn.pivotX, turn.pivotY);
    RW_LogMsg(RW_LOG_DEBUG, "[PXImage] Converting from %dx%d %4.4s to %dx%d %4.4s", turn.outWidth, turn.outHeight,
              kiv::fourccText(PX_FORMAT_RGBA), w, h, kiv::fourccText(img->format));
    const kiv::PlaneView picture = planeViewOf(img);
    img->width = turn.outWidth;
    img->height = turn.outHeight;
    // The turned planes lie back to back in the scratch buffer; the record's chroma may lie at its
    // offset.
    kiv::pxcore::turnYuv420Back(picture, planeViewOf(img), pixels, turn.orientation);
    kiv::pxcore::returnTurnBuffer(pixels, bytes);
    return 0;
}

}  // namespace

int PXImage_rotate(PXImage* img, int angle) {
    if (!img || !img->data) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (angle % 90 != 0) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    if (img->size == 0 && PXImage_requiredSize(img->width, img->height, img->format) <= 0) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    if (img->format == PX_FORMAT_RGBA) return rotatePacked(img, angle, TurnedPixels::CopyBack);

    RW_LogMsg(3,
              "Rotation is supported on RGBA images only for now: using temporary RGBA copy of this %dx%d "
              "'%4.4s' image",
              img->width, img->height, kiv::fourccText(img->format));
    if (turnsWithoutRgba(img)) return rotateRgbOrder(img, angle);
    const Turn turn = turnOf(angle, img->width, img->height);
    if (turnsTileByTile(img, turn)) return rotateThroughRgbaTiles(img, angle, turn);
    PXImage* rgba = PXImage_createEmpty(img->width, img->height, PX_FORMAT_RGBA);
    if (!rgba) return PX_REPORT(PX_ERROR_ALLOC_FAILED);
    int result = PXImage_allocate(rgba);
    if (result >= 0) result = PXImage_convert(img, rgba);
    if (result >= 0) result = rotatePacked(rgba, angle, TurnedPixels::MayReplaceBuffer);
    if (result >= 0) result = PXImage_convert(rgba, img);
    PXImage_destroy(rgba);
    return result < 0 ? result : 0;
}

int PXImage_scale(const PXImage* src, PXImage* dst) {
    if (!dst || !src || !src->data) return PX_REPORT(PX_ERROR_NULL_PARAM);
    // Announced on every call, whatever follows; never the result.
    PX_REPORT(PX_ERROR_UNKNOWN);

    const int sw = src->width;
    const int sh = src->height;
    const int dw = dst->width;
    const int dh = dst->height;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        RW_LogMsg(4, "%s: invalid image dimensions (<=0)", "PXImage_scale");
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    if (src->format != PX_FORMAT_RGBA || dst->format != PX_FORMAT_RGBA) {
        RW_LogMsg(4, "%s supports only ANDROID_BITMAP format for now", "PXImage_scale");
        return PX_REPORT(PX_ERROR_INVALID_PARAM);
    }
    if (!dst->data) {
        const int allocated = PXImage_allocate(dst);
        if (allocated < 0) {
            RW_LogMsg(4, "%s: allocation failed (%d bytes)", "PXImage_scale", static_cast<int>(PXImage_size(dst)));
            return allocated;
        }
    }
    if (dst->size != 0 && static_cast<int64_t>(dst->size) < rgbaBytes(dw, dh)) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    // Nor is the source read past the size it records.
    if (!kiv::pxcore::holdsItsPixels(src)) return PX_REPORT(PX_ERROR_INVALID_SIZE);

    SkBitmap source;
    SkBitmap target;
    if (!source.setConfig(SkBitmap::kARGB_8888_Config, sw, sh, 0) ||
        !target.setConfig(SkBitmap::kARGB_8888_Config, dw, dh, 0)) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    source.setPixels(src->data);
    // The scaled picture is drawn straight into the destination's buffer: the result is the
    // same as drawing into a cleared bitmap and copying it over, without the copy.
    target.setPixels(dst->data);
    const SkScalar sx = static_cast<SkScalar>(dw) / static_cast<SkScalar>(sw);
    const SkScalar sy = static_cast<SkScalar>(dh) / static_cast<SkScalar>(sh);
    // Pixels whose centre maps outside the source are not drawn and must read transparent
    // black. With factors dw / sw and dh / sh every centre maps inside, bar rounding at sizes
    // far beyond any image; only then is the destination cleared first.
    const bool everyPixelCovered = (dw - 0.5) / static_cast<double>(sx) < sw &&
                                   (dh - 0.5) / static_cast<double>(sy) < sh;
    if (!everyPixelCovered) target.eraseARGB(0, 0, 0, 0);
    SkCanvas canvas(target);
    canvas.scale(sx, sy);
    canvas.drawBitmap(source, 0, 0);
    return 0;
}
