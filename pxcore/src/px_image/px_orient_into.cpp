// Showing a record upright from an EXIF orientation value, into another record: the eight
// mirrors and turns of the value, each pixel moved as it is.
#include <stdint.h>

#include "PXImage.h"
#include "PXImageOps.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_image_report.h"
#include "pxcore/src/px_image/px_layouts.h"
#include "pxcore/src/px_image/px_turn.h"

using namespace kiv::pxcore;

int PXImage_orientInto(const PXImage* src, PXImage* dst, int orientation) {
    if (!src || !src->data || !dst || !dst->data) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (orientation < 1 || orientation > 8 || src->format != dst->format) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    // A pixel of these formats stands alone; a chroma pair shared by two or four pixels would
    // have to be resampled to follow a mirror or a transpose.
    if (!kiv::isRgbFamily(src->format) && !kiv::isGrey(src->format)) return PX_REPORT(PX_ERROR_UNSUPPORTED);
    if (!holdsItsPixels(src) || !holdsItsPixels(dst)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    const bool transposes = orientation >= 5;
    if (dst->width != (transposes ? src->height : src->width) || dst->height != (transposes ? src->width : src->height))
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    // The 2D layer takes no bitmap whose bytes do not fit an int.
    if (static_cast<int64_t>(src->width) * src->height * 4 > INT32_MAX) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (recordsOverlap(src, dst)) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    if (!orientPacked(planeViewOf(src), planeViewOf(dst), orientation)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    return 0;
}
