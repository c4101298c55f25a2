// Crop and draw: rectangles of pixels copied between two records of one format, as regions of
// their plane views, whole rows at a time with memcpy, no conversion and no scaling.
#include "PXImageOps.h"

#include <stdint.h>
#include <string.h>

#include "PXImage.h"
#include "RWLog.h"
#include "kernels/row_bands.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_image_report.h"
#include "pxcore/src/px_image/px_layouts.h"

namespace {

using kiv::isYuv420;
using kiv::pxcore::planeViewOf;
// Bytes per pixel of the RGB orders, which are copied as whole pixels; 0 for every other format.
using kiv::rgbBytes;

bool isInterleavedChroma(unsigned format) { return kiv::isSemiPlanar420(format); }

// One plane's rows to copy: `rowBytes` bytes of each, rows `srcStride` and `dstStride` apart.
struct PlaneRows {
    const uint8_t* src;
    size_t srcStride;
    uint8_t* dst;
    size_t dstStride;
    size_t rowBytes;

    // Rows [first, end). Rows that lie back to back on both sides go in one block.
    void copy(size_t first, size_t end) const {
        if (end <= first || rowBytes == 0) return;
        if (srcStride == rowBytes && dstStride == rowBytes) {
            memcpy(dst + rowBytes * first, src + rowBytes * first, rowBytes * (end - first));
            return;
        }
        for (size_t i = first; i < end; ++i) memcpy(dst + i * dstStride, src + i * srcStride, rowBytes);
    }
};

PlaneRows planeRows(const kiv::ConstPlaneView& from, const kiv::PlaneView& to, int plane, size_t rowBytes) {
    return PlaneRows{from.data[plane], static_cast<size_t>(from.stride[plane]), to.data[plane],
                     static_cast<size_t>(to.stride[plane]), rowBytes};
}

// Copies the pixels of one view into another of the same format and size, in bands over the
// workers. The chroma of 4:2:0 goes for whole 2 x 2 blocks only: an odd last column or row
// keeps its own. A band takes its luma row pairs and the chroma rows beside them, so that all
// planes go in one hand-over to the workers rather than one per plane (the chroma alone is too
// small a job to spread well).
void copyRegion(const kiv::ConstPlaneView& from, const kiv::PlaneView& to) {
    const int rows = from.height;
    if (rows <= 0) return;
    PlaneRows planes[3];
    const int count = from.planes() < 3 ? from.planes() : 3;
    planes[0] = planeRows(from, to, 0, from.rowBytes(0));
    const size_t blockBytes = static_cast<size_t>(from.width / 2) * (isInterleavedChroma(from.format) ? 2 : 1);
    size_t chromaBytes = 0;
    for (int p = 1; p < count; ++p) {
        planes[p] = planeRows(from, to, p, blockBytes);
        chromaBytes += blockBytes;
    }
    // Bands start on even rows; a band's chroma rows are those of its whole row pairs, and the
    // last band's odd row has none.
    auto band = [&](int first, int end) {
        planes[0].copy(static_cast<size_t>(first), static_cast<size_t>(end));
        for (int p = 1; p < count; ++p) planes[p].copy(static_cast<size_t>(first / 2), static_cast<size_t>(end / 2));
    };
    const int unit = count > 1 ? 2 : 1;
    kiv::forEachBand(rows, unit, planes[0].rowBytes + chromaBytes / 2, kiv::band_cost::kCopy, band);
}

// A source that records no size must have a header that describes a buffer.
bool sourceHeaderUsable(const PXImage* src) {
    return src->size != 0 || PXImage_requiredSize(src->width, src->height, src->format) > 0;
}

// The part of a w x h source drawn at (x, y) into a dw x dh destination: `lines` x `cols` pixels
// read from (sx, sy) of the source and written at (tx, ty) of the destination. Worked out in
// 64-bit arithmetic so that offsets near the int limits cannot wrap.
struct VisiblePart {
    int lines;
    int cols;
    int sx, sy, tx, ty;
};

VisiblePart visiblePart(int sw, int sh, int dw, int dh, int x, int y) {
    int64_t lines = sh;
    if (y < 0) lines -= -static_cast<int64_t>(y);
    if (static_cast<int64_t>(y) + sh > dh) lines -= static_cast<int64_t>(y) + sh - dh;
    int64_t cols = sw;
    if (x < 0) cols -= -static_cast<int64_t>(x);
    if (static_cast<int64_t>(x) + sw > dw) cols -= static_cast<int64_t>(x) + sw - dw;
    VisiblePart part;
    part.lines = lines < 0 ? 0 : static_cast<int>(lines);
    part.cols = cols < 0 ? 0 : static_cast<int>(cols);
    part.sx = x < 0 ? -x : 0;
    part.sy = y < 0 ? -y : 0;
    part.tx = x > 0 ? x : 0;
    part.ty = y > 0 ? y : 0;
    return part;
}

int cropYuv420(const PXImage* src, PXImage* dst, int x, int y) {
    if ((x & 1) || (y & 1)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if ((src->width & 1) || (src->height & 1)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if ((dst->width & 1) || (dst->height & 1)) return PX_REPORT(PX_ERROR_INVALID_SIZE);

    copyRegion(planeViewOf(src).region(x, y, dst->width, dst->height), planeViewOf(dst));
    return 0;
}

// One past the last byte of the destination's buffer that a 4:2:0 draw writes, counted from
// `data`: the end of the last luma row or of the last chroma row, whichever lies further.
int64_t writeEndOfDraw(const PXImage* dst, const VisiblePart& part, int chromaRows, int interleavedBytes,
                       int planarSamples) {
    const int64_t dw = dst->width;
    const int64_t dh = dst->height;
    const int64_t lumaEnd = (part.ty + part.lines - 1) * dw + part.tx + part.cols;
    if (chromaRows < 1) return lumaEnd;
    const int64_t base = dst->chromaOffset != 0 ? dst->chromaOffset : dw * dh;
    const int64_t lastRow = part.ty / 2 + chromaRows - 1;
    const int64_t chromaEnd = isInterleavedChroma(dst->format)
                                  ? base + lastRow * dw + part.tx + interleavedBytes
                                  : base + (dw * dh) / 4 + lastRow * (dw / 2) + part.tx / 2 + planarSamples;
    return chromaEnd > lumaEnd ? chromaEnd : lumaEnd;
}

int drawYuv420(const PXImage* src, PXImage* dst, int x, int y) {
    const int sw = src->width;
    const int sh = src->height;
    if ((x & 1) || (y & 1) || (sw & 1) || (sh & 1)) {
        RW_LogMsg(4, "Unsupported dimensions for YUV420: %dx%d offset %d,%d", sw, sh, x, y);
        return PX_REPORT(PX_ERROR_UNSUPPORTED);
    }
    const VisiblePart part = visiblePart(sw, sh, dst->width, dst->height, x, y);
    if (part.lines < 1 || part.cols < 1) {
        RW_LogMsg(3, "Nothing to draw (lines = %d, cols = %d)", part.lines, part.cols);
        return 0;
    }

    // Chroma is written in whole 2 x 2 blocks only. Against a destination of odd width the
    // visible columns may end on the destination's last column, which has no whole block: it
    // keeps its chroma, so an interleaved V/U pair is never split. Likewise an odd last row.
    const int chromaRows = part.lines / 2;
    const int interleavedBytes = part.cols & ~1;
    const int planarSamples = part.cols / 2;
    // A destination that records the size of its buffer is never written past it.
    if (dst->size != 0 &&
        writeEndOfDraw(dst, part, chromaRows, interleavedBytes, planarSamples) > static_cast<int64_t>(dst->size)) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }

    copyRegion(planeViewOf(src).region(part.sx, part.sy, part.cols, part.lines),
               planeViewOf(dst).region(part.tx, part.ty, part.cols, part.lines));
    return 0;
}

}  // namespace

int PXImage_crop(const PXImage* src, PXImage* dst, int x, int y) {
    if (!src || !dst || !src->data) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (!sourceHeaderUsable(src)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (dst->format != src->format) return PX_REPORT(PX_ERROR_INVALID_PARAM);

    const int dw = dst->width;
    const int dh = dst->height;
    if (x < 0 || static_cast<int64_t>(x) + dw > src->width) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (y < 0 || static_cast<int64_t>(y) + dh > src->height) return PX_REPORT(PX_ERROR_INVALID_SIZE);

    // A header-only destination of no size is refused by the allocation; one that has a buffer
    // (or records a size to allocate) but an empty or negative rectangle is refused like a
    // rectangle that leaves the source.
    const int allocated = PXImage_allocate(dst);
    if (allocated < 0) return allocated;
    if (dw < 1 || dh < 1) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    // Neither buffer is followed past what it holds, whatever the headers say.
    if (rgbBytes(src->format) != 0 || isYuv420(src->format)) {
        if (!kiv::pxcore::holdsItsPixels(src) || !kiv::pxcore::holdsItsPixels(dst))
            return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }

    if (isYuv420(src->format)) return cropYuv420(src, dst, x, y);
    const int bpp = rgbBytes(src->format);
    if (bpp == 0) return PX_REPORT(PX_ERROR_UNSUPPORTED);

    copyRegion(planeViewOf(src).region(x, y, dw, dh), planeViewOf(dst));
    return 0;
}

int PXImage_drawImage(const PXImage* src, PXImage* dst, int x, int y) {
    if (!dst || !src || !src->data || !dst->data) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (!sourceHeaderUsable(src)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (dst->format != src->format) return PX_REPORT(PX_ERROR_INVALID_PARAM);

    const int sw = src->width;
    const int sh = src->height;
    const int dw = dst->width;
    const int dh = dst->height;
    if (x >= dw || y >= dh || static_cast<int64_t>(x) + sw < 0 || static_cast<int64_t>(y) + sh < 0) {
        RW_LogMsg(3, "In %s, the source image %dx%d is completely out of the destination %dx%d at %d,%d",
                  "PXImage_drawImage", sw, sh, dw, dh, x, y);
        return 0;
    }

    // Neither buffer is followed past what it holds, whatever the headers say.
    if (rgbBytes(src->format) != 0 || isYuv420(src->format)) {
        if (!kiv::pxcore::holdsItsPixels(src) || !kiv::pxcore::holdsItsPixels(dst))
            return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    if (isYuv420(src->format)) return drawYuv420(src, dst, x, y);
    const int bpp = rgbBytes(src->format);
    if (bpp == 0) return PX_REPORT(PX_ERROR_UNSUPPORTED);

    const VisiblePart part = visiblePart(sw, sh, dw, dh, x, y);
    if (part.lines < 1 || part.cols < 1) {
        RW_LogMsg(3, "Nothing to draw (lines = %d, cols = %d)", part.lines, part.cols);
        return 0;
    }
    copyRegion(planeViewOf(src).region(part.sx, part.sy, part.cols, part.lines),
               planeViewOf(dst).region(part.tx, part.ty, part.cols, part.lines));
    return 0;
}
