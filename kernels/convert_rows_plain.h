// Plain C row kernels, one template per kind with the formats' positions as constants. They are
// the fallback of every SIMD kernel and are written so that the compiler can vectorise them.
#ifndef KIV_KERNELS_CONVERT_ROWS_PLAIN_H
#define KIV_KERNELS_CONVERT_ROWS_PLAIN_H

#include <cstdint>

#include "kernels/convert_rows.h"
#include "kernels/pixel_formats.h"

namespace kiv {

inline uint8_t clampToByte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// Green offsets of every (U, V), index U * 256 + V.
const int16_t* greenOffsetTable();

// Y + green offset, with the one pair whose double result sinks by one for mid-range Y.
inline uint8_t greenOf(int y, int greenOff, bool quirk) {
    // Both bounds are inclusive. The vector kernels never test for this: they hand a whole
    // 32-pixel block holding the pair to the plain kernel.
    const bool low = quirk && y >= kGreenQuirkLowY && y <= kGreenQuirkHighY;
    return clampToByte(y + greenOff - (low ? 1 : 0));
}

template <uint32_t D>
inline void storeRgb(uint8_t* px, uint8_t r, uint8_t g, uint8_t b) {
    static_assert(isRgbFamily(D), "RGB kernels take RGB orders of the format table");
    px[rgbR(D)] = r;
    px[rgbG(D)] = g;
    px[rgbB(D)] = b;
    // A negative position means the order has no alpha byte, so nothing is written for it.
    if constexpr (rgbA(D) >= 0) px[rgbA(D)] = 255;
}

// YUV to RGB. LUMA_STEP: 1 for planes, 2 for 4:2:2 groups; CHROMA_STEP between samples.
template <int LUMA_STEP, int CHROMA_STEP, uint32_t D>
void yuvToRgbRowPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* rgb, int width) {
    const int16_t* greenTable = greenOffsetTable();
    constexpr int bpp = rgbBytes(D);
    // Whole pairs only: width 5 writes pixels 0 to 3, and width 0 or 1 writes nothing.
    for (int x = 0; x + 1 < width; x += 2) {
        // Both pixels of a pair share one sample: at x = 6 it is sample 3, which is byte 3 with a
        // step of 1 and byte 6 with a step of 2.
        const int cu = u[(x / 2) * CHROMA_STEP];
        const int cv = v[(x / 2) * CHROMA_STEP];
        const int ro = redOffset(cv);
        const int bo = blueOffset(cu);
        const int go = greenTable[cu * 256 + cv];
        const bool quirk = cu == kGreenQuirkU && cv == kGreenQuirkV;
        const int y0 = y[x * LUMA_STEP];
        const int y1 = y[(x + 1) * LUMA_STEP];
        storeRgb<D>(rgb + x * bpp, clampToByte(y0 + ro), greenOf(y0, go, quirk), clampToByte(y0 + bo));
        storeRgb<D>(rgb + (x + 1) * bpp, clampToByte(y1 + ro), greenOf(y1, go, quirk), clampToByte(y1 + bo));
    }
}

// Both luma rows read the same chroma row. The vector pair kernel calls this for its tail and for
// blocks holding the quirk pair.
template <int CHROMA_STEP, uint32_t D>
void yuv420ToRgbRowPairPlain(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* rgb0,
                             uint8_t* rgb1, int width) {
    yuvToRgbRowPlain<1, CHROMA_STEP, D>(y0, u, v, rgb0, width);
    yuvToRgbRowPlain<1, CHROMA_STEP, D>(y1, u, v, rgb1, width);
}

// The two unnamed chroma pointers keep the signature equal to that of yuvToRgbRowPlain. An odd
// last pixel is converted too.
template <uint32_t D>
void greyToRgbRowPlain(const uint8_t* y, const uint8_t*, const uint8_t*, uint8_t* rgb, int width) {
    constexpr int bpp = rgbBytes(D);
    for (int x = 0; x < width; ++x) storeRgb<D>(rgb + x * bpp, y[x], y[x], y[x]);
}

// RGB to YUV, 16.16 fixed point.
template <uint32_t S>
inline int lumaOf(const uint8_t* px) {
    static_assert(isRgbFamily(S), "RGB kernels take RGB orders of the format table");
    // The weights add up to 65536, so the result stays within 0..255 without a clamp and a grey
    // keeps its value. Pure red gives 19595 * 255 >> 16 = 76.
    return (19595 * px[rgbR(S)] + 38470 * px[rgbG(S)] + 7471 * px[rgbB(S)]) >> 16;
}

template <uint32_t S, int LUMA_STEP>
void rgbToLumaRowPlain(const uint8_t* rgb, uint8_t* y, int width) {
    constexpr int bpp = rgbBytes(S);
    for (int x = 0; x < width; ++x) y[x * LUMA_STEP] = static_cast<uint8_t>(lumaOf<S>(rgb + x * bpp));
}

template <uint32_t S, int CHROMA_STEP>
void rgbToChromaRowPlain(const uint8_t* rgb, uint8_t* u, uint8_t* v, int width) {
    constexpr int bpp = rgbBytes(S);
    for (int x = 0; x + 1 < width; x += 2) {
        const uint8_t* px = rgb + x * bpp;
        const int luma = lumaOf<S>(px);
        // The shift rounds towards minus infinity, also for negative differences. Pure blue has
        // luma 29: U is (226 * 36962 >> 16) + 128 = 255, and V is (-29 * 46727 >> 16) + 128 = -21
        // + 128 = 107.
        u[(x / 2) * CHROMA_STEP] = clampToByte((((px[rgbB(S)] - luma) * 36962) >> 16) + 128);
        v[(x / 2) * CHROMA_STEP] = clampToByte((((px[rgbR(S)] - luma) * 46727) >> 16) + 128);
    }
}

// The left pixel's luma serves both its Y byte and the pair's chroma; the right pixel adds only
// luma.
template <uint32_t S, int CHROMA_STEP>
void rgbToLumaChromaRowPlain(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
    constexpr int bpp = rgbBytes(S);
    int x = 0;
    for (; x + 1 < width; x += 2) {
        const uint8_t* px = rgb + x * bpp;
        const int luma = lumaOf<S>(px);
        y[x] = static_cast<uint8_t>(luma);
        y[x + 1] = static_cast<uint8_t>(lumaOf<S>(px + bpp));
        u[(x / 2) * CHROMA_STEP] = clampToByte((((px[rgbB(S)] - luma) * 36962) >> 16) + 128);
        v[(x / 2) * CHROMA_STEP] = clampToByte((((px[rgbR(S)] - luma) * 46727) >> 16) + 128);
    }
    // The last pixel of an odd width gets luma but no chroma sample, as in rgbToChromaRowPlain.
    if (x < width) y[x] = static_cast<uint8_t>(lumaOf<S>(rgb + x * bpp));
}

// Between RGB orders: alpha copied, set to 255, or dropped.
template <uint32_t S, uint32_t D>
void rgbToRgbRowPlain(const uint8_t* src, uint8_t* dst, int count) {
    static_assert(isRgbFamily(S) && isRgbFamily(D), "RGB kernels take RGB orders of the format table");
    constexpr int sb = rgbBytes(S);
    constexpr int db = rgbBytes(D);
    for (int i = 0; i < count; ++i) {
        const uint8_t* s = src + i * sb;
        uint8_t* d = dst + i * db;
        // Components are copied one by one, so converting in place breaks when the orders differ:
        // with red and blue swapped, this write would replace the blue byte before it is read.
        d[rgbR(D)] = s[rgbR(S)];
        d[rgbG(D)] = s[rgbG(S)];
        d[rgbB(D)] = s[rgbB(S)];
        // The inner choice keeps the index from being negative when the source has no alpha, since
        // that branch is still compiled.
        if constexpr (rgbA(D) >= 0) d[rgbA(D)] = rgbA(S) >= 0 ? s[rgbA(S) < 0 ? 0 : rgbA(S)] : 255;
    }
}

}  // namespace kiv

#endif
