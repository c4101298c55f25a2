#include "convert_reference.h"

#include <cstring>

#include "PXImage.h"

namespace kivtest {
namespace {

// A read fills only the fields of its source's kind. An RGB pixel gets its y, u and v later, from
// rgbToYuv, when the destination is not RGB.
struct Pixel {
    int y = 0, u = 0, v = 0;          // YUV sources
    int r = 0, g = 0, b = 0, a = -1;  // RGB sources; a = -1: no alpha
};

// The model's own description of the layouts, written out per format rather than derived from
// the library's table or the letters of the codes, so that a mistake there shows as a difference.
struct RgbOrder {
    uint32_t format;
    int bpp;
    int pos[4];  // R, G, B, A; -1: no alpha
};
const RgbOrder kRgbOrders[] = {
    {PX_FORMAT_RGB8, 3, {0, 1, 2, -1}}, {PX_FORMAT_BGR8, 3, {2, 1, 0, -1}}, {PX_FORMAT_RGBA, 4, {0, 1, 2, 3}},
    {PX_FORMAT_BGRA, 4, {2, 1, 0, 3}},  {PX_FORMAT_ARGB, 4, {1, 2, 3, 0}},  {PX_FORMAT_ABGR, 4, {3, 2, 1, 0}},
};

const RgbOrder* rgbOrderOf(uint32_t f) {
    for (const RgbOrder& o : kRgbOrders) {
        if (o.format == f) return &o;
    }
    return nullptr;
}

bool isRgb(uint32_t f) { return rgbOrderOf(f) != nullptr; }
bool is420(uint32_t f) {
    return f == PX_FORMAT_NV21 || f == PX_FORMAT_NV12 || f == PX_FORMAT_YV12 || f == PX_FORMAT_YUVP;
}
bool is422(uint32_t f) { return f == PX_FORMAT_YUYV || f == PX_FORMAT_YVYU; }

// Byte positions of R, G, B, A (-1: none) and the pixel size.
void rgbPositions(uint32_t f, int pos[4], int* bpp) {
    const RgbOrder* o = rgbOrderOf(f);
    *bpp = o->bpp;
    for (int i = 0; i < 4; ++i) pos[i] = o->pos[i];
}

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

size_t chromaStart(const RefImage& img) {
    return img.chromaOffset != 0 ? img.chromaOffset : size_t(img.width) * img.height;
}

// Byte offsets of the luma of (x, y) and of the U and V that pixel uses.
void yuvOffsets(const RefImage& img, int x, int y, size_t* yAt, size_t* uAt, size_t* vAt) {
    const size_t w = img.width, h = img.height;
    if (is422(img.format)) {
        // Two pixels share four bytes. With w = 4, pixel (3, 1) is in the group at 8 + 4 = 12, its
        // luma is at 14, and in YUYV its U is at 13 and its V at 15.
        const size_t group = y * w * 2 + (x / 2) * 4;
        *yAt = group + (x % 2) * 2;
        const bool yuyv = img.format == PX_FORMAT_YUYV;
        *uAt = group + (yuyv ? 1 : 3);
        *vAt = group + (yuyv ? 3 : 1);
        return;
    }
    *yAt = y * w + x;
    const size_t c = chromaStart(img);
    // Index of the 2x2 block, counted along the chroma rows. In a 4x4 image with the chroma at 16,
    // pixel (3, 2) is in block 3: NV21 has its V at 22 and U at 23, YV12 its V at 19 and U at 23.
    const size_t block = (y / 2) * (w / 2) + x / 2;
    switch (img.format) {
        case PX_FORMAT_NV21:
            *vAt = c + block * 2;
            *uAt = *vAt + 1;
            break;
        case PX_FORMAT_NV12:
            *uAt = c + block * 2;
            *vAt = *uAt + 1;
            break;
        case PX_FORMAT_YV12:
            *vAt = c + block;
            *uAt = c + w * h / 4 + block;
            break;
        case PX_FORMAT_YUVP:
            *uAt = c + block;
            *vAt = c + w * h / 4 + block;
            break;
        default: *uAt = *vAt = 0; break;
    }
}

Pixel readPixel(const RefImage& img, int x, int y) {
    Pixel p;
    if (isRgb(img.format)) {
        int pos[4] = {0, 0, 0, -1}, bpp = 4;
        rgbPositions(img.format, pos, &bpp);
        const uint8_t* px = &img.bytes[(size_t(y) * img.width + x) * bpp];
        p.r = px[pos[0]];
        p.g = px[pos[1]];
        p.b = px[pos[2]];
        p.a = pos[3] >= 0 ? px[pos[3]] : -1;
        return p;
    }
    if (img.format == PX_FORMAT_GREY) {
        p.y = img.bytes[size_t(y) * img.width + x];
        p.u = p.v = 127;  // what a GREY source gives a chroma plane
        return p;
    }
    size_t yAt, uAt, vAt;
    yuvOffsets(img, x, y, &yAt, &uAt, &vAt);
    p.y = img.bytes[yAt];
    p.u = img.bytes[uAt];
    p.v = img.bytes[vAt];
    return p;
}

void rgbToYuv(Pixel* p) {
    p->y = referenceLuma(p->r, p->g, p->b);
    p->u = referenceChromaU(p->b, p->y);
    p->v = referenceChromaV(p->r, p->y);
}

}  // namespace

bool referenceKnows(uint32_t format) {
    return isRgb(format) || is420(format) || is422(format) || format == PX_FORMAT_GREY;
}

// The weights add up to 65536, so equal channels give back their own value and white stays 255.
int referenceLuma(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b) >> 16; }
// The shift rounds negative products down, not toward zero: b = 0 and y = 1 give -1 + 128 = 127.
// Pure blue has a luma of 29, and 226 * 36962 >> 16 is 127, which makes U 255.
int referenceChromaU(int b, int y) { return clampByte((((b - y) * 36962) >> 16) + 128); }
int referenceChromaV(int r, int y) { return clampByte((((r - y) * 46727) >> 16) + 128); }

void referenceYuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
    const double dU = u - 128.0;
    const double dV = v - 128.0;
    // Every operation rounded to double as it happens (through volatile), so that x87's wider
    // registers on 32-bit x86 give the values of SSE2 arithmetic.
    volatile double redTerm = 1.402 * dV;
    volatile double blueTerm = 1.772 * dU;
    volatile double greenU = 0.34414 * dU;
    volatile double greenV = 0.71414 * dV;
    volatile double rd = y + redTerm;
    volatile double bd = y + blueTerm;
    volatile double gPartial = y - greenU;
    // Green is subtracted in two separately rounded steps, and their order is part of the result.
    // The casts below drop the fraction before clamping: y = 100, u = 128, v = 200 gives 200.944,
    // 48.58 and 100, stored as 200, 48 and 100.
    volatile double gd = gPartial - greenV;
    *r = static_cast<uint8_t>(clampByte(static_cast<int>(rd)));
    *g = static_cast<uint8_t>(clampByte(static_cast<int>(gd)));
    *b = static_cast<uint8_t>(clampByte(static_cast<int>(bd)));
}

std::vector<uint8_t> referenceConvert(const RefImage& src, const RefImage& dstIn) {
    // Nothing is resized, so the destination's bytes must already be large enough for the source's
    // dimensions, which replace its own below.
    RefImage dst = dstIn;
    const int w = src.width, h = src.height;
    dst.width = w;
    dst.height = h;
    const bool srcRgb = isRgb(src.format);
    const bool dstRgb = isRgb(dst.format);
    int pos[4] = {0, 0, 0, -1}, bpp = 4;
    if (dstRgb) rgbPositions(dst.format, pos, &bpp);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Pixel p = readPixel(src, x, y);
            if (dstRgb) {
                uint8_t* px = &dst.bytes[(size_t(y) * w + x) * bpp];
                if (srcRgb) {
                    px[pos[0]] = uint8_t(p.r);
                    px[pos[1]] = uint8_t(p.g);
                    px[pos[2]] = uint8_t(p.b);
                    if (pos[3] >= 0) px[pos[3]] = uint8_t(p.a >= 0 ? p.a : 255);
                } else if (src.format == PX_FORMAT_GREY) {
                    // Grey bypasses the YUV equations, because the chroma of 127 set by readPixel
                    // would tint it: a luma of 100 would come out as 98, 101, 98.
                    px[pos[0]] = px[pos[1]] = px[pos[2]] = uint8_t(p.y);
                    if (pos[3] >= 0) px[pos[3]] = 255;
                } else {
                    referenceYuvToRgb(p.y, p.u, p.v, &px[pos[0]], &px[pos[1]], &px[pos[2]]);
                    if (pos[3] >= 0) px[pos[3]] = 255;
                }
                continue;
            }
            if (srcRgb) rgbToYuv(&p);
            if (dst.format == PX_FORMAT_GREY) {
                dst.bytes[size_t(y) * w + x] = uint8_t(p.y);
                continue;
            }
            size_t yAt, uAt, vAt;
            yuvOffsets(dst, x, y, &yAt, &uAt, &vAt);
            dst.bytes[yAt] = uint8_t(p.y);
            // Chroma comes from the left pixel of a pair, and for 4:2:0 from the upper row.
            const bool owner = x % 2 == 0 && (!is420(dst.format) || y % 2 == 0);
            // All pixels of a block compute the same chroma offsets. Without this test the last
            // one visited would overwrite the value taken from the top-left pixel.
            if (owner) {
                dst.bytes[uAt] = uint8_t(p.u);
                dst.bytes[vAt] = uint8_t(p.v);
            }
        }
    }
    return dst.bytes;
}

}  // namespace kivtest
