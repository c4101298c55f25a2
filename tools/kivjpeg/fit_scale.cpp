/*
 * Works out thumbnail sizes and averages pixels down to them. fitInside gives the target,
 * shrinkOnLoad tells how far the decoder may go towards it without falling below, and
 * filteredScale covers the remaining distance. The scaler handles four-byte pixels only, so RGB8
 * pictures pass through RGBA on the way in and out.
 */
#include "fit_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef KIVJPEG_WITH_LIBYUV
#include <libyuv/scale_argb.h>
#endif

namespace kivjpeg {

void fitInside(int w, int h, int boxW, int boxH, int& outW, int& outH) {
    // The tighter side decides: 4000x3000 in an 800x800 box gives min(0.2, 0.267) = 0.2, so
    // 800x600. A picture smaller than its box is enlarged.
    const double scale = std::min(static_cast<double>(boxW) / w, static_cast<double>(boxH) / h);
    outW = std::max(1, std::min(boxW, static_cast<int>(std::lround(w * scale))));
    outH = std::max(1, std::min(boxH, static_cast<int>(std::lround(h * scale))));
}

int shrinkOnLoad(int w, int h, int targetW, int targetH) {
    // Sides are divided rounding up. For 4000x3000 and a target of 800x600, 8 gives 500x375, too
    // small, and 4 gives 1000x750, so 4 is returned.
    for (int d : {8, 4, 2})
        if ((w + d - 1) / d >= targetW && (h + d - 1) / d >= targetH) return d;
    return 1;
}

namespace {

#ifdef KIVJPEG_WITH_LIBYUV
bool boxScale(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    // Four bytes a pixel in any channel order: every channel is averaged alike.
    return libyuv::ARGBScale(src, sw * 4, sw, sh, dst, dw * 4, dw, dh, libyuv::kFilterBox) == 0;
}
#else
// Without libyuv: the mean of the source pixels each destination pixel covers.
bool boxScale(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    for (int y = 0; y < dh; ++y) {
        const int y0 = static_cast<int>(static_cast<long long>(y) * sh / dh);
        // Five source rows onto two give rows 0-1 and 2-4. When enlarging, the range could be
        // empty; the y0 + 1 keeps one row in it and so keeps n from being zero.
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * sh / dh));
        for (int x = 0; x < dw; ++x) {
            const int x0 = static_cast<int>(static_cast<long long>(x) * sw / dw);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * sw / dw));
            for (int c = 0; c < 4; ++c) {
                unsigned long long sum = 0;
                for (int yy = y0; yy < y1; ++yy)
                    for (int xx = x0; xx < x1; ++xx) sum += src[(static_cast<size_t>(yy) * sw + xx) * 4 + c];
                const unsigned long long n = static_cast<unsigned long long>(y1 - y0) * (x1 - x0);
                // Adding n / 2 rounds the mean to nearest instead of down.
                dst[(static_cast<size_t>(y) * dw + x) * 4 + c] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    }
    return true;
}
#endif

}  // namespace

Record filteredScale(const PXImage* img, int w, int h) {
    const bool rgb = img->format == PX_FORMAT_RGB8;
    if (!rgb && img->format != PX_FORMAT_RGBA) return Record();
    const size_t sourcePixels = static_cast<size_t>(img->width) * img->height;
    std::vector<uint8_t> rgba;
    const uint8_t* src = img->data;
    if (rgb) {
        rgba.resize(sourcePixels * 4);
        for (size_t i = 0; i < sourcePixels; ++i) {
            rgba[i * 4] = img->data[i * 3];
            rgba[i * 4 + 1] = img->data[i * 3 + 1];
            rgba[i * 4 + 2] = img->data[i * 3 + 2];
            // Opaque filler for the scaler; the last loop drops it again.
            rgba[i * 4 + 3] = 0xFF;
        }
        src = rgba.data();
    }
    Record scaled(PXImage_createNew(w, h, PX_FORMAT_RGBA));
    if (!scaled || !boxScale(src, img->width, img->height, scaled->data, w, h)) return Record();
    if (!rgb) return scaled;
    Record out(PXImage_createNew(w, h, PX_FORMAT_RGB8));
    if (!out) return out;
    const size_t pixels = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) out->data[i * 3 + c] = scaled->data[i * 4 + c];
    return out;
}

}  // namespace kivjpeg
