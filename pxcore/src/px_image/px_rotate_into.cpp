// A turn by quarter turns from one record into another: the source stays as it is, and the
// turned pixels are drawn straight into the destination, with no copy back.
#include <stdint.h>
#include <stdlib.h>

#include "PXImage.h"
#include "PXImageOps.h"
#include "RWLog.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_image_report.h"
#include "pxcore/src/px_image/px_layouts.h"
#include "pxcore/src/px_image/px_turn.h"
#include "pxcore/src/px_image/px_turn_buffer.h"
#include "pxcore/src/px_image/px_turn_yuv.h"
#include "diag/fourcc_text.h"

namespace kiv {
namespace pxcore {
namespace {

// A 4:2:0 layout takes even sides only, a 4:2:2 one an even width.
bool layoutTakes(uint32_t format, int width, int height) {
    if (isYuv420(format)) return width % 2 == 0 && height % 2 == 0;
    if (isYuv422(format)) return width % 2 == 0;
    return true;
}

// A record over a buffer of this call: it owns nothing, so it frees nothing when it goes.
struct ScratchRgba {
    ScratchRgba(int w, int h) : bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 4) {
        record.data = takeTurnBuffer(bytes);
        record.width = w;
        record.height = h;
        record.format = PX_FORMAT_RGBA;
        record.wrapped = 1;
        record.size = static_cast<uint32_t>(bytes);
    }
    ~ScratchRgba() { returnTurnBuffer(record.data, bytes); }
    ScratchRgba(const ScratchRgba&) = delete;
    ScratchRgba& operator=(const ScratchRgba&) = delete;

    size_t bytes;
    PXImage record;
};

// Other formats go the way PXImage_rotate takes them: into RGBA, turned, and back into the
// destination's format, so that both give the same bytes. Every check of the two conversions has
// passed before the call; the destination is written by the last step only.
int turnThroughRgba(const PXImage* src, PXImage* dst, const Turn& turn) {
    if (isYuv420(src->format) && turn.orientation != 0) {
        // The same trip tile by tile, with the lines the two conversions log.
        RW_LogMsg(RW_LOG_DEBUG, "[PXImage] Converting from %dx%d %4.4s to %dx%d %4.4s", src->width, src->height,
                  kiv::fourccText(src->format), src->width, src->height, kiv::fourccText(PX_FORMAT_RGBA));
        RW_LogMsg(RW_LOG_DEBUG, "[PXImage] Converting from %dx%d %4.4s to %dx%d %4.4s", dst->width, dst->height,
                  kiv::fourccText(PX_FORMAT_RGBA), dst->width, dst->height, kiv::fourccText(dst->format));
        turnYuv420ThroughRgba(planeViewOf(src), planeViewOf(dst), turn.orientation);
        return 0;
    }
    ScratchRgba rgba(src->width, src->height);
    ScratchRgba turned(turn.outWidth, turn.outHeight);
    if (rgba.record.data == nullptr || turned.record.data == nullptr) return PX_REPORT(PX_ERROR_ALLOC_FAILED);
    int result = PXImage_convert(src, &rgba.record);
    if (result < 0) return result;
    if (!drawTurn(planeViewOf(static_cast<const PXImage*>(&rgba.record)), planeViewOf(&turned.record),
                  turn.orientation)) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    result = PXImage_convert(&turned.record, dst);
    return result < 0 ? result : 0;
}

}  // namespace
}  // namespace pxcore
}  // namespace kiv

using namespace kiv::pxcore;

int PXImage_rotateInto(const PXImage* src, PXImage* dst, int angle) {
    if (!src || !src->data || !dst || !dst->data) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (angle % 90 != 0 || src->format != dst->format) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    if (!holdsItsPixels(src) || !holdsItsPixels(dst)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    const Turn turn = turnOf(angle, src->width, src->height);
    if (dst->width != turn.outWidth || dst->height != turn.outHeight ||
        !layoutTakes(src->format, src->width, src->height) || !layoutTakes(dst->format, dst->width, dst->height)) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    // The 2D layer takes no bitmap whose bytes do not fit an int.
    if (static_cast<int64_t>(src->width) * src->height * 4 > INT32_MAX) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (recordsOverlap(src, dst)) return PX_REPORT(PX_ERROR_INVALID_PARAM);

    // A turn moves whole pixels, and the RGB orders pass through RGBA and back unchanged: their
    // records are turned as they are.
    if (kiv::isRgbFamily(src->format)) {
        if (!turnPacked(planeViewOf(src), planeViewOf(dst), turn.orientation)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
        return 0;
    }
    return turnThroughRgba(src, dst, turn);
}
