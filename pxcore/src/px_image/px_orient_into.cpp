// Showing a record upright from an EXIF orientation value, into another record: the eight
// mirrors and turns of the value, each pixel moved as it is.
#include <stdint.h>

#include "PXImage.h"
#include "PXImageOps.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_image_report.h"
#include "pxcore/src/px_image/px_layouts.h"
#include "pxcore/src/px_image/px_turn.h"
#include "kernels/pixel_formats.h"

using namespace kiv::pxcore;

int PXImage_orientInto(const PXImage* src, PXImage* dst, int orientation) {
    if (!src || !src->data || !dst || !dst->data) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (orientation < 1 || orientation > 8 || src->format != dst->format) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    // A 4:2:2 chroma pair serves two pixels of a row, which a transpose would stand in a column.
    const bool yuv420 = kiv::isYuv420(src->format);
    if (!kiv::isRgbFamily(src->format) && !kiv::isGrey(src->format) && !yuv420) return PX_REPORT(PX_ERROR_UNSUPPORTED);
    // A record holds its pixels only when their bytes fit an int, as the 2D layer's bitmaps need.
    if (!holdsItsPixels(src) || !holdsItsPixels(dst)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    const bool transposes = orientation >= 5;
    if (dst->width != (transposes ? src->height : src->width) || dst->height != (transposes ? src->width : src->height))
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (yuv420 && (src->width % 2 != 0 || src->height % 2 != 0)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (recordsOverlap(src, dst)) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    if (yuv420) {
        orientYuv420(planeViewOf(src), planeViewOf(dst), orientation);
        return 0;
    }
    if (!orientPacked(planeViewOf(src), planeViewOf(dst), orientation)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    return 0;
}
