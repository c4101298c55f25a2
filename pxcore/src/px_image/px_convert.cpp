// Conversion of a record's pixels into another record's format: checks, the plain copy, the
// hand-off to the outside converter, and the routines between the YUV and RGB families.
#include <cstring>

#include "PXConverter.h"
#include "PXImage.h"
#include "RWLog.h"
#include "diag/fourcc_text.h"
#include "kernels/convert_rows.h"
#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "kernels/yuv_rows.h"
#include "pxcore/src/px_image/px_convert_planes.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_layouts.h"
#include "pxcore/src/px_image/px_image_report.h"

namespace kiv {
namespace pxcore {
namespace {

int64_t capacityOf(const PXImage* img) {
    return img->size != 0 ? int64_t{img->size} : requiredSize64(img->width, img->height, img->format);
}

// The chroma a 4:2:0 record keeps at its offset must lie inside the size it records; a record
// that records no size is taken at its word.
bool chromaFits(const PXImage* img, int64_t chromaBytes, int64_t capacity) {
    return img->chromaOffset == 0 || img->size == 0 || int64_t{img->chromaOffset} + chromaBytes <= capacity;
}

// A 4:2:0 layout needs even width and height, a 4:2:2 one an even width.
bool geometryFits(uint32_t format, int width, int height) {
    if (isYuv420(format)) return width % 2 == 0 && height % 2 == 0;
    if (isYuv422(format)) return width % 2 == 0;
    return true;
}

// The source must hold the pixels its header describes, with its chroma inside the buffer.
bool sourceFits(const PXImage* src) {
    if (!isKnownFormat(src->format)) return true;  // never read
    const int64_t required = requiredSize64(src->width, src->height, src->format);
    const int64_t capacity = capacityOf(src);
    if (required == 0 || required > capacity) return false;
    return !isYuv420(src->format) || chromaFits(src, required - pixelCount(src), capacity);
}

// The destination must take `need` bytes, with its chroma inside the buffer.
bool destinationFits(const PXImage* dst, int64_t need, uint32_t pixels) {
    const int64_t capacity = capacityOf(dst);
    if (capacity < need) return false;
    return !isYuv420(dst->format) || chromaFits(dst, need - pixels, capacity);
}

// Equal formats. A block copy keeps the layout; when the block would stop short of chroma
// placed beyond it, luma and chroma are copied on their own so that none is lost.
void copyPixels(const PXImage* src, PXImage* dst, uint32_t copyLength) {
    const uint64_t chromaEnd = uint64_t{chromaBase(src)} + (pixelCount(src) >> 1);
    const bool blockHoldsChroma = src->chromaOffset == 0 || copyLength >= chromaEnd;
    if (!isYuv420(src->format) || (src->chromaOffset == dst->chromaOffset && blockHoldsChroma)) {
        memmove(dst->data, src->data, copyLength);
        return;
    }
    const uint32_t pixels = pixelCount(src);
    memmove(dst->data, src->data, pixels);
    memmove(dst->data + chromaBase(dst), src->data + chromaBase(src), pixels >> 1);
}

// Pixels of a packed 4:2:2 row handled per stretch: its luma and chroma as planes on the stack.
constexpr int kPackedStretch = 1024;

// Packed 4:2:2 rows to a 4-byte RGB order: each row is split into luma and chroma planes a
// stretch at a time, which the planar 4:2:0 row kernel converts (one chroma pair per pixel pair
// there too, the same equations), rather than sample by sample where the groups keep them.
void packed422ToRgb32(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const kiv::YuvToRgbRowFn toRgb = kiv::convertKernels(PX_FORMAT_YUVP, dst.format).yuvToRgb;
    const auto split = kiv::rowKernels().splitLumaFirst;
    const bool vFirst = isVFirst(src.format);
    const int w = src.width;  // even for 4:2:2
    auto band = [&](int first, int end) {
        uint8_t luma[kPackedStretch], c0[kPackedStretch / 2], c1[kPackedStretch / 2];
        for (int y = first; y < end; ++y) {
            const uint8_t* groups = src.row(0, y);
            uint8_t* out = dst.row(0, y);
            for (int x = 0; x < w; x += kPackedStretch) {
                const int n = w - x < kPackedStretch ? w - x : kPackedStretch;
                split(groups + 2 * x, luma, c0, c1, n / 2);
                toRgb(luma, vFirst ? c1 : c0, vFirst ? c0 : c1, out + 4 * x, n);
            }
        }
    };
    kiv::forEachBand(src.height, 1, dst.rowBytes(0), kiv::band_cost::kYuvToRgb, band);
}

// Rows go to the workers in bands of whole 4:2:0 row pairs; each band runs the same kernels on
// its rows, so the bytes do not depend on the number of bands.
void convertYuvToRgb(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    if (isPacked422(src.format) && isRgb32(dst.format)) {
        packed422ToRgb32(src, dst);
        return;
    }
    const kiv::ConvertKernels& k = kiv::convertKernels(src.format, dst.format);
    const int w = src.width;
    auto band = [&](int first, int end) {
        int y = first;
        if (k.yuvToRgbPair != nullptr) {
            // Bands start on row pairs, and 4:2:0 pictures have an even height.
            for (; y + 1 < end; y += 2) {
                const kiv::ChromaRow<const uint8_t> chroma = kiv::chromaRowOf(src, y);
                k.yuvToRgbPair(src.row(0, y), src.row(0, y + 1), chroma.u, chroma.v, dst.row(0, y), dst.row(0, y + 1),
                               w);
            }
        }
        for (; y < end; ++y) {
            // GREY has no chroma: the row kernel ignores the null samples.
            const kiv::ChromaRow<const uint8_t> chroma = kiv::chromaRowOf(src, y);
            k.yuvToRgb(src.row(0, y), chroma.u, chroma.v, dst.row(0, y), w);
        }
    };
    kiv::forEachBand(src.height, 2, dst.rowBytes(0), kiv::band_cost::kYuvToRgb, band);
}

// A 4-byte RGB order to packed 4:2:2 rows: the planar 4:2:0 upper-row kernel gives a stretch's
// luma and the chroma of the left pixel of each pair (what 4:2:2 takes too) into planes on the
// stack, which the merge kernel interleaves into groups.
void rgb32ToPacked422(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const kiv::RgbToLumaChromaRowFn toYuv = kiv::convertKernels(src.format, PX_FORMAT_YUVP).rgbToLumaChroma;
    const auto merge = kiv::rowKernels().mergeLumaFirst;
    const bool vFirst = isVFirst(dst.format);
    const int w = src.width;  // even for 4:2:2
    auto band = [&](int first, int end) {
        uint8_t luma[kPackedStretch], u[kPackedStretch / 2], v[kPackedStretch / 2];
        for (int y = first; y < end; ++y) {
            const uint8_t* in = src.row(0, y);
            uint8_t* groups = dst.row(0, y);
            for (int x = 0; x < w; x += kPackedStretch) {
                const int n = w - x < kPackedStretch ? w - x : kPackedStretch;
                toYuv(in + 4 * x, luma, u, v, n);
                merge(luma, vFirst ? v : u, vFirst ? u : v, groups + 2 * x, n / 2);
            }
        }
    };
    kiv::forEachBand(src.height, 1, src.rowBytes(0), kiv::band_cost::kRgbToYuv, band);
}

void convertRgbToYuv(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    if (isRgb32(src.format) && isPacked422(dst.format)) {
        rgb32ToPacked422(src, dst);
        return;
    }
    const kiv::ConvertKernels& k = kiv::convertKernels(src.format, dst.format);
    // Two source rows read at once keep more loads in flight where the source comes from memory;
    // a source in the cache runs faster row by row (the pair kernel holds more in registers).
    const bool pairs = k.rgbToYuv420Pair != nullptr &&
                       src.rowBytes(0) * static_cast<size_t>(src.height) > kiv::lastLevelCacheBytes();
    const int w = src.width;
    auto band = [&](int first, int end) {
        if (isGrey(dst.format) && src.rowsTouch(0) && dst.rowsTouch(0)) {
            // Rows back to back on both sides: one run per band.
            k.rgbToLuma(src.row(0, first), dst.row(0, first), w * (end - first));
            return;
        }
        int y = first;
        if (pairs) {
            // Bands start on row pairs, and 4:2:0 pictures have an even height.
            for (; y + 1 < end; y += 2) {
                const kiv::ChromaRow<uint8_t> chroma = kiv::chromaRowOf(dst, y);
                k.rgbToYuv420Pair(src.row(0, y), src.row(0, y + 1), dst.row(0, y), dst.row(0, y + 1), chroma.u,
                                  chroma.v, w);
            }
        }
        for (; y < end; ++y) {
            const uint8_t* in = src.row(0, y);
            uint8_t* luma = dst.row(0, y);
            if (isGrey(dst.format)) {
                k.rgbToLuma(in, luma, w);
            } else if (isYuv422(dst.format)) {
                const kiv::ChromaRow<uint8_t> chroma = kiv::chromaRowOf(dst, y);
                k.rgbToLuma(in, luma, w);
                k.rgbToChroma(in, chroma.u, chroma.v, w);
            } else if (y % 2 == 0) {
                const kiv::ChromaRow<uint8_t> chroma = kiv::chromaRowOf(dst, y);
                k.rgbToLumaChroma(in, luma, chroma.u, chroma.v, w);
            } else {
                k.rgbToLuma(in, luma, w);
            }
        }
    };
    kiv::forEachBand(src.height, 2, src.rowBytes(0), kiv::band_cost::kRgbToYuv, band);
}

void convertRgbToRgb(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const kiv::RgbToRgbRowFn row = kiv::convertKernels(src.format, dst.format).rgbToRgb;
    const int w = src.width;
    const bool oneRun = src.rowsTouch(0) && dst.rowsTouch(0);
    auto band = [&](int first, int end) {
        if (oneRun) {
            row(src.row(0, first), dst.row(0, first), w * (end - first));
            return;
        }
        for (int y = first; y < end; ++y) row(src.row(0, y), dst.row(0, y), w);
    };
    kiv::forEachBand(src.height, 1, dst.rowBytes(0), kiv::band_cost::kRgbToRgb, band);
}

}  // namespace

void convertPlanes(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const bool yuvDestination = isYuvFamily(dst.format);
    if (isYuvFamily(src.format)) {
        if (yuvDestination)
            convertYuvToYuv(src, dst);
        else
            convertYuvToRgb(src, dst);
    } else if (yuvDestination) {
        convertRgbToYuv(src, dst);
    } else {
        convertRgbToRgb(src, dst);
    }
}

void logConversion(int srcWidth, int srcHeight, uint32_t srcFormat, int dstWidth, int dstHeight, uint32_t dstFormat) {
    RW_LogMsg(RW_LOG_DEBUG, "[PXImage] Converting from %dx%d %4.4s to %dx%d %4.4s", srcWidth, srcHeight,
              kiv::fourccText(srcFormat), dstWidth, dstHeight, kiv::fourccText(dstFormat));
}

}  // namespace pxcore
}  // namespace kiv

using namespace kiv;
using namespace kiv::pxcore;

extern "C" {

int PXImage_convert(const PXImage* src, PXImage* dst) {
    if (src == nullptr || dst == nullptr) return PX_REPORT(PX_ERROR_NULL_PARAM);
    logConversion(src->width, src->height, src->format, dst->width, dst->height, dst->format);
    if (src->data == nullptr || dst->data == nullptr) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    if (src->width < 1 || src->height < 1 || !isKnownFormat(dst->format)) {
        return PX_REPORT(PX_ERROR_INVALID_PARAM);
    }
    const int64_t need = requiredSize64(src->width, src->height, dst->format);
    if (need == 0) return PX_REPORT(PX_ERROR_INVALID_SIZE);  // beyond 32-bit sizes
    if (!geometryFits(src->format, src->width, src->height)) return PX_REPORT(PX_ERROR_INVALID_SIZE);
    if (!geometryFits(dst->format, dst->width, dst->height) || !geometryFits(dst->format, src->width, src->height)) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    if (!destinationFits(dst, need, pixelCount(src)) || !sourceFits(src)) {
        return PX_REPORT(PX_ERROR_INVALID_SIZE);
    }
    uint32_t copyLength = static_cast<uint32_t>(need);
    if (dst->size != 0 && dst->size == src->size) copyLength = dst->size;

    dst->width = src->width;
    dst->height = src->height;

    if (src->format == dst->format) {
        copyPixels(src, dst, copyLength);
        return 0;
    }
    const bool rgbSource = isRgbFamily(src->format);
    const bool yuvDestination = isYuvFamily(dst->format);
    if (rgbSource == yuvDestination) {
        if (csc_run(src, dst) == 0) {
            RW_LogMsg(RW_LOG_DEBUG, "[PXImage] Conversion successful with external CSC module");
            return 0;
        }
    }
    if (isYuvFamily(src->format) || rgbSource) {
        convertPlanes(planeViewOf(src), planeViewOf(dst));
        return 0;
    }
    RW_LogMsg(RW_LOG_ERROR, "[PXImage] Can not convert %4.4s into %4.4s", kiv::fourccText(src->format),
              kiv::fourccText(dst->format));
    return PX_REPORT(PX_ERROR_UNSUPPORTED);
}

PXImage* PXImage_copyAndConvert(const PXImage* src, unsigned format) {
    if (src == nullptr || src->width < 1 || src->height < 1 || !isKnownFormat(format)) return nullptr;
    PXImage* out = PXImage_createNew(src->width, src->height, format);
    if (out == nullptr) return nullptr;
    if (PXImage_convert(src, out) != 0) {
        PXImage_destroy(out);
        return nullptr;
    }
    return out;
}

}  // extern "C"
