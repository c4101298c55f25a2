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

// Pixels of a row handled per stretch where a conversion passes through planes or 4-byte pixels
// on the stack.
constexpr int kStretch = 1024;

// The 4-byte order that keeps the colours where `f` does: a 3-byte order's counterpart with alpha
// after the colours, or `f` itself.
uint32_t wideOrderOf(uint32_t f) {
    return f == PX_FORMAT_RGB8 ? PX_FORMAT_RGBA : f == PX_FORMAT_BGR8 ? PX_FORMAT_BGRA : f;
}

// U and V of 128 for a stretch of GREY: the YUV equations then give R = G = B = Y exactly.
const uint8_t* neutralChroma() {
    static const struct Neutral {
        uint8_t samples[kStretch / 2];
        Neutral() { memset(samples, 128, sizeof samples); }
    } neutral;
    return neutral.samples;
}

// YUV rows to RGB a stretch at a time, for the layouts without a row kernel of their own: packed
// 4:2:2 split into planes, GREY with neutral chroma, each through the planar 4:2:0 row kernel (one
// chroma pair per pixel pair there too: the same equations), and 4:2:0 through its own; into a
// 3-byte order through the 4-byte pixels of its counterpart, narrowed by the reorder kernel.
void yuvToRgbByStretches(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const uint32_t wide = wideOrderOf(dst.format);
    const bool packed = isPacked422(src.format);
    const bool grey = isGrey(src.format);
    const kiv::YuvToRgbRowFn toRgb = kiv::convertKernels(packed || grey ? PX_FORMAT_YUVP : src.format, wide).yuvToRgb;
    const kiv::RgbToRgbRowFn narrow = wide != dst.format ? kiv::convertKernels(wide, dst.format).rgbToRgb : nullptr;
    const auto split = kiv::rowKernels().splitLumaFirst;
    const bool vFirst = isVFirst(src.format);
    const int alpha = rgbA(wide);
    const uint8_t* neutral = neutralChroma();
    const int w = src.width;
    auto band = [&](int first, int end) {
        uint8_t wideRow[4 * kStretch], luma[kStretch], c0[kStretch / 2], c1[kStretch / 2];
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < w; x += kStretch) {
                const int n = w - x < kStretch ? w - x : kStretch;
                uint8_t* out = narrow != nullptr ? wideRow : dst.row(0, y) + 4 * x;
                if (packed) {
                    split(src.row(0, y) + 2 * x, luma, c0, c1, n / 2);
                    toRgb(luma, vFirst ? c1 : c0, vFirst ? c0 : c1, out, n);
                } else if (grey) {
                    const uint8_t* g = src.row(0, y) + x;
                    toRgb(g, neutral, neutral, out, n);
                    if (n % 2 != 0) {
                        // The row kernels take whole pairs; GREY may end on a single pixel.
                        memset(out + 4 * (n - 1), g[n - 1], 4);
                        out[4 * (n - 1) + alpha] = 255;
                    }
                } else {
                    const kiv::ChromaRow<const uint8_t> chroma = kiv::chromaRowOf(src, y);
                    const int at = (x / 2) * chroma.step;
                    toRgb(src.row(0, y) + x, chroma.u + at, chroma.v + at, out, n);
                }
                if (narrow != nullptr) narrow(wideRow, dst.row(0, y) + 3 * x, n);
            }
        }
    };
    kiv::forEachBand(src.height, 2, dst.rowBytes(0), kiv::band_cost::kYuvToRgb, band);
}

// Rows go to the workers in bands of whole 4:2:0 row pairs; each band runs the same kernels on
// its rows, so the bytes do not depend on the number of bands.
void convertYuvToRgb(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    if (!(isYuv420(src.format) && isRgb32(dst.format))) {
        yuvToRgbByStretches(src, dst);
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

// RGB rows to YUV a stretch at a time, for the layouts without a row kernel of their own: a
// 3-byte order widened to the 4-byte pixels of its counterpart by the reorder kernel first; into
// packed 4:2:2 through the planar 4:2:0 upper-row kernel (the luma, and the chroma of the left
// pixel of each pair, which 4:2:2 takes too) and the merge kernel that interleaves the groups.
void rgbToYuvByStretches(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    const uint32_t wide = wideOrderOf(src.format);
    const kiv::RgbToRgbRowFn widen = wide != src.format ? kiv::convertKernels(src.format, wide).rgbToRgb : nullptr;
    const bool packed = isPacked422(dst.format);
    const bool grey = isGrey(dst.format);
    const kiv::ConvertKernels& k = kiv::convertKernels(wide, packed ? PX_FORMAT_YUVP : dst.format);
    const auto merge = kiv::rowKernels().mergeLumaFirst;
    const bool vFirst = isVFirst(dst.format);
    const int w = src.width;
    const int bpp = rgbBytes(src.format);
    auto band = [&](int first, int end) {
        uint8_t wideRow[4 * kStretch], luma[kStretch], u[kStretch / 2], v[kStretch / 2];
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < w; x += kStretch) {
                const int n = w - x < kStretch ? w - x : kStretch;
                const uint8_t* in = src.row(0, y) + bpp * x;
                if (widen != nullptr) {
                    widen(in, wideRow, n);
                    in = wideRow;
                }
                if (grey) {
                    k.rgbToLuma(in, dst.row(0, y) + x, n);
                } else if (packed) {
                    k.rgbToLumaChroma(in, luma, u, v, n);
                    merge(luma, vFirst ? v : u, vFirst ? u : v, dst.row(0, y) + 2 * x, n / 2);
                } else if (y % 2 == 0) {
                    const kiv::ChromaRow<uint8_t> chroma = kiv::chromaRowOf(dst, y);
                    const int at = (x / 2) * chroma.step;
                    k.rgbToLumaChroma(in, dst.row(0, y) + x, chroma.u + at, chroma.v + at, n);
                } else {
                    k.rgbToLuma(in, dst.row(0, y) + x, n);
                }
            }
        }
    };
    kiv::forEachBand(src.height, 2, src.rowBytes(0), kiv::band_cost::kRgbToYuv, band);
}

void convertRgbToYuv(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst) {
    if (!isRgb32(src.format) || isPacked422(dst.format)) {
        rgbToYuvByStretches(src, dst);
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
