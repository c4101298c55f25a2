// Conversion of a record's pixels into another record's format: checks, the plain copy, the
// hand-off to the outside converter, and the routines between the YUV and RGB families.
#include <cstring>

#include "PXConverter.h"
#include "PXImage.h"
#include "RWLog.h"
#include "diag/fourcc_text.h"
#include "kernels/convert_rows.h"
#include "kernels/row_bands.h"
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
    if (is420(format)) return width % 2 == 0 && height % 2 == 0;
    if (is422(format)) return width % 2 == 0;
    return true;
}

// The source must hold the pixels its header describes, with its chroma inside the buffer.
bool sourceFits(const PXImage* src) {
    if (!isKnownFormat(src->format)) return true;  // never read
    const int64_t required = requiredSize64(src->width, src->height, src->format);
    const int64_t capacity = capacityOf(src);
    if (required == 0 || required > capacity) return false;
    return !is420(src->format) || chromaFits(src, required - pixelCount(src), capacity);
}

// The destination must take `need` bytes, with its chroma inside the buffer.
bool destinationFits(const PXImage* dst, int64_t need, uint32_t pixels) {
    const int64_t capacity = capacityOf(dst);
    if (capacity < need) return false;
    return !is420(dst->format) || chromaFits(dst, need - pixels, capacity);
}

// Equal formats. A block copy keeps the layout; when the block would stop short of chroma
// placed beyond it, luma and chroma are copied on their own so that none is lost.
void copyPixels(const PXImage* src, PXImage* dst, uint32_t copyLength) {
    const uint64_t chromaEnd = uint64_t{chromaBase(src)} + (pixelCount(src) >> 1);
    const bool blockHoldsChroma = src->chromaOffset == 0 || copyLength >= chromaEnd;
    if (!is420(src->format) || (src->chromaOffset == dst->chromaOffset && blockHoldsChroma)) {
        memmove(dst->data, src->data, copyLength);
        return;
    }
    const uint32_t pixels = pixelCount(src);
    memmove(dst->data, src->data, pixels);
    memmove(dst->data + chromaBase(dst), src->data + chromaBase(src), pixels >> 1);
}

// Rows go to the workers in bands of whole 4:2:0 row pairs; each band runs the same kernels on
// its rows, so the bytes do not depend on the number of bands.
int convertYuvToRgb(const PXImage* src, PXImage* dst) {
    const kiv::YuvToRgbRowFn row = kiv::convertKernels(src->format, dst->format).yuvToRgb;
    const int w = src->width;
    const size_t rgbRow = static_cast<size_t>(w) * rgbBytes(dst->format);
    const YuvAccess chroma = yuvAccess(src);
    auto band = [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uint8_t* out = dst->data + rgbRow * y;
            if (src->format == PX_FORMAT_GREY) {
                row(src->data + static_cast<size_t>(w) * y, nullptr, nullptr, out, w);
            } else if (is422(src->format)) {
                const uint8_t* group = src->data + static_cast<size_t>(w) * 2 * y;
                const size_t uAt = chroma.u - src->data;
                const size_t vAt = chroma.v - src->data;
                row(group, group + uAt, group + vAt, out, w);
            } else {
                const size_t c = static_cast<size_t>(chroma.chromaRowBytes) * (y / 2);
                row(src->data + static_cast<size_t>(w) * y, chroma.u + c, chroma.v + c, out, w);
            }
        }
    };
    kiv::forEachBand(src->height, 2, rgbRow, band);
    return 0;
}

int convertRgbToYuv(const PXImage* src, PXImage* dst) {
    const kiv::ConvertKernels& k = kiv::convertKernels(src->format, dst->format);
    const int w = src->width;
    const size_t rgbRow = static_cast<size_t>(w) * rgbBytes(src->format);
    const YuvAccess chroma = yuvAccess(dst);
    auto band = [&](int first, int end) {
        if (dst->format == PX_FORMAT_GREY) {
            // Rows back to back on both sides: one run per band.
            k.rgbToLuma(src->data + rgbRow * first, dst->data + static_cast<size_t>(w) * first, w * (end - first));
            return;
        }
        for (int y = first; y < end; ++y) {
            const uint8_t* in = src->data + rgbRow * y;
            if (is422(dst->format)) {
                uint8_t* group = dst->data + static_cast<size_t>(w) * 2 * y;
                k.rgbToLuma(in, group, w);
                k.rgbToChroma(in, group + (chroma.u - dst->data), group + (chroma.v - dst->data), w);
            } else {
                uint8_t* luma = dst->data + static_cast<size_t>(w) * y;
                if (y % 2 == 0) {
                    const size_t c = static_cast<size_t>(chroma.chromaRowBytes) * (y / 2);
                    k.rgbToLumaChroma(in, luma, const_cast<uint8_t*>(chroma.u) + c, const_cast<uint8_t*>(chroma.v) + c,
                                      w);
                } else {
                    k.rgbToLuma(in, luma, w);
                }
            }
        }
    };
    kiv::forEachBand(src->height, 2, rgbRow, band);
    return 0;
}

void convertRgbToRgb(const PXImage* src, PXImage* dst) {
    const kiv::RgbToRgbRowFn row = kiv::convertKernels(src->format, dst->format).rgbToRgb;
    const size_t w = static_cast<size_t>(src->width);
    const size_t inRow = w * rgbBytes(src->format);
    const size_t outRow = w * rgbBytes(dst->format);
    auto band = [&](int first, int end) {
        row(src->data + inRow * first, dst->data + outRow * first, static_cast<int>(w) * (end - first));
    };
    kiv::forEachBand(src->height, 1, outRow, band);
}

}  // namespace

bool convertYuvToYuv(const PXImage* src, PXImage* dst);

}  // namespace pxcore
}  // namespace kiv

using namespace kiv::pxcore;

extern "C" {

int PXImage_convert(const PXImage* src, PXImage* dst) {
    if (src == nullptr || dst == nullptr) return PX_REPORT(PX_ERROR_NULL_PARAM);
    RW_LogMsg(RW_LOG_DEBUG, "[PXImage] Converting from %dx%d %4.4s to %dx%d %4.4s", src->width, src->height,
              kiv::fourccText(src->format), dst->width, dst->height, kiv::fourccText(dst->format));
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
    if (isYuvFamily(src->format)) {
        if (yuvDestination) {
            convertYuvToYuv(src, dst);
            return 0;
        }
        return convertYuvToRgb(src, dst);
    }
    if (rgbSource) {
        if (yuvDestination) return convertRgbToYuv(src, dst);
        convertRgbToRgb(src, dst);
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
