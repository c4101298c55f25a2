// The one description of the toolkit's pixel formats: one row per FourCC with its family, its
// size per pixel, where its chroma lies and in which order, the byte positions of R, G, B and A
// for the RGB orders, and the names the tool accepts for it. Every predicate below reads this
// table, the conversion kernel table is generated from it, and the tests take their list of
// formats from it; a format that has no row is unknown everywhere.
//
// Everything is constexpr so that row kernels can take a format's positions as template
// arguments. For a format without a row the lookups answer "none" (false, 0 or -1), never a
// default borrowed from a neighbour; kernel templates assert that their format has the shape
// they need.
#ifndef KIV_KERNELS_PIXEL_FORMATS_H
#define KIV_KERNELS_PIXEL_FORMATS_H

#include <cstdint>
#include <type_traits>

#include "PXImage.h"

namespace kiv {

enum class FormatFamily : uint8_t {
    Yuv420,  // luma plane and one chroma pair per 2 x 2 block
    Yuv422,  // one chroma pair per two horizontal pixels
    Grey,    // luma only
    Rgb,     // one colour per pixel, R, G, B (and perhaps A) bytes
};

enum class ChromaLayout : uint8_t {
    None,        // GREY and the RGB orders
    Planar,      // luma plane, then two chroma planes
    SemiPlanar,  // luma plane, then one plane of interleaved chroma pairs
    Packed,      // luma and chroma interleaved in four-byte groups Y0 C Y1 C
};

enum class ChromaOrder : uint8_t {
    None,
    UFirst,  // U plane before V, U byte before V in a pair or group
    VFirst,
};

struct PixelFormat {
    uint32_t fourcc;
    FormatFamily family;
    ChromaLayout chroma;
    ChromaOrder order;
    // Bytes per pixel doubled, so that 4:2:0's one and a half bytes stay an integer.
    int8_t twiceBytesPerPixel;
    // Byte positions within a pixel of the RGB orders; -1 where the format has none.
    int8_t r, g, b, a;
    // Names the tool accepts for the format (upper case; the code itself first), null-padded.
    const char* names[3];
};

// clang-format off
inline constexpr PixelFormat kPixelFormats[] = {
    // code          family               chroma                   order                2*bpp  R   G   B   A  names
    {PX_FORMAT_NV21, FormatFamily::Yuv420, ChromaLayout::SemiPlanar, ChromaOrder::VFirst, 3, -1, -1, -1, -1, {"NV21"}},
    {PX_FORMAT_NV12, FormatFamily::Yuv420, ChromaLayout::SemiPlanar, ChromaOrder::UFirst, 3, -1, -1, -1, -1, {"NV12"}},
    {PX_FORMAT_YV12, FormatFamily::Yuv420, ChromaLayout::Planar,     ChromaOrder::VFirst, 3, -1, -1, -1, -1, {"YV12"}},
    {PX_FORMAT_YUVP, FormatFamily::Yuv420, ChromaLayout::Planar,     ChromaOrder::UFirst, 3, -1, -1, -1, -1, {"YUVP", "I420"}},
    {PX_FORMAT_YUYV, FormatFamily::Yuv422, ChromaLayout::Packed,     ChromaOrder::UFirst, 4, -1, -1, -1, -1, {"YUYV", "YUY2"}},
    {PX_FORMAT_YVYU, FormatFamily::Yuv422, ChromaLayout::Packed,     ChromaOrder::VFirst, 4, -1, -1, -1, -1, {"YVYU"}},
    {PX_FORMAT_GREY, FormatFamily::Grey,   ChromaLayout::None,       ChromaOrder::None,   2, -1, -1, -1, -1, {"GREY", "GRAY"}},
    {PX_FORMAT_RGB8, FormatFamily::Rgb,    ChromaLayout::None,       ChromaOrder::None,   6,  0,  1,  2, -1, {"RGB8", "RGB"}},
    {PX_FORMAT_BGR8, FormatFamily::Rgb,    ChromaLayout::None,       ChromaOrder::None,   6,  2,  1,  0, -1, {"BGR8", "BGR"}},
    {PX_FORMAT_RGBA, FormatFamily::Rgb,    ChromaLayout::None,       ChromaOrder::None,   8,  0,  1,  2,  3, {"RGBA"}},
    {PX_FORMAT_BGRA, FormatFamily::Rgb,    ChromaLayout::None,       ChromaOrder::None,   8,  2,  1,  0,  3, {"BGRA"}},
    {PX_FORMAT_ARGB, FormatFamily::Rgb,    ChromaLayout::None,       ChromaOrder::None,   8,  1,  2,  3,  0, {"ARGB"}},
    {PX_FORMAT_ABGR, FormatFamily::Rgb,    ChromaLayout::None,       ChromaOrder::None,   8,  3,  2,  1,  0, {"ABGR"}},
};
// clang-format on

inline constexpr int kPixelFormatCount = static_cast<int>(sizeof(kPixelFormats) / sizeof(kPixelFormats[0]));

// The row of a format, or -1 for a format the table does not have.
constexpr int formatIndex(uint32_t f) {
    for (int i = 0; i < kPixelFormatCount; ++i) {
        if (kPixelFormats[i].fourcc == f) return i;
    }
    return -1;
}

constexpr bool isKnownFormat(uint32_t f) { return formatIndex(f) >= 0; }

// Lookups go through the row's index rather than a pointer to it: a pointer compared with null
// is no constant expression under some sanitizer builds.
constexpr bool hasFamily(uint32_t f, FormatFamily family) {
    const int i = formatIndex(f);
    return i >= 0 && kPixelFormats[i].family == family;
}
constexpr bool hasChroma(uint32_t f, ChromaLayout chroma) {
    const int i = formatIndex(f);
    return i >= 0 && kPixelFormats[i].chroma == chroma;
}

constexpr bool isYuv420(uint32_t f) { return hasFamily(f, FormatFamily::Yuv420); }
constexpr bool isYuv422(uint32_t f) { return hasFamily(f, FormatFamily::Yuv422); }
constexpr bool isGrey(uint32_t f) { return hasFamily(f, FormatFamily::Grey); }
constexpr bool isRgbFamily(uint32_t f) { return hasFamily(f, FormatFamily::Rgb); }
// The YUV family: the 4:2:0 and 4:2:2 layouts and GREY.
constexpr bool isYuvFamily(uint32_t f) { return isYuv420(f) || isYuv422(f) || isGrey(f); }

constexpr bool isPlanar420(uint32_t f) { return isYuv420(f) && hasChroma(f, ChromaLayout::Planar); }
constexpr bool isSemiPlanar420(uint32_t f) { return isYuv420(f) && hasChroma(f, ChromaLayout::SemiPlanar); }
constexpr bool isPacked422(uint32_t f) { return isYuv422(f) && hasChroma(f, ChromaLayout::Packed); }
// Whether V comes before U (in planes, pairs or groups); false for formats without chroma.
constexpr bool isVFirst(uint32_t f) {
    const int i = formatIndex(f);
    return i >= 0 && kPixelFormats[i].order == ChromaOrder::VFirst;
}

// Bytes per pixel doubled; 0 for an unknown format.
constexpr int twiceBytesPerPixel(uint32_t f) {
    const int i = formatIndex(f);
    return i < 0 ? 0 : kPixelFormats[i].twiceBytesPerPixel;
}

// Bytes per pixel of an RGB order; 0 for every other format, known or not.
constexpr int rgbBytes(uint32_t f) { return isRgbFamily(f) ? twiceBytesPerPixel(f) / 2 : 0; }
// Byte positions of R, G, B and A within a pixel of an RGB order; -1 where there is none (A of
// the 3-byte orders, every position of a format outside the RGB family).
constexpr int rgbR(uint32_t f) { return isRgbFamily(f) ? kPixelFormats[formatIndex(f)].r : -1; }
constexpr int rgbG(uint32_t f) { return isRgbFamily(f) ? kPixelFormats[formatIndex(f)].g : -1; }
constexpr int rgbB(uint32_t f) { return isRgbFamily(f) ? kPixelFormats[formatIndex(f)].b : -1; }
constexpr int rgbA(uint32_t f) { return isRgbFamily(f) ? kPixelFormats[formatIndex(f)].a : -1; }

// Luma bytes from one pixel to the next, and chroma bytes from one sample to the next of the
// same component; 0 for formats without them.
constexpr int lumaStepOf(uint32_t f) { return isPacked422(f) ? 2 : isYuvFamily(f) ? 1 : 0; }
constexpr int chromaStepOf(uint32_t f) { return isPacked422(f) ? 4 : isSemiPlanar420(f) ? 2 : isPlanar420(f) ? 1 : 0; }

// An RGB order with four bytes per pixel: the shape the 32-bit SIMD kernels take.
constexpr bool isRgb32(uint32_t f) { return rgbBytes(f) == 4; }

// Calls fn(std::integral_constant<uint32_t, F>{}) with the row whose code is `f`, so that code
// holding a format at run time reaches a kernel template instantiated for it; the value
// initialised result when the table has no such row. fn is instantiated for every row, so it
// guards what it needs with `if constexpr`.
template <int I = 0, typename Fn>
auto withFormat(uint32_t f, Fn&& fn) -> decltype(fn(std::integral_constant<uint32_t, kPixelFormats[0].fourcc>{})) {
    if constexpr (I == kPixelFormatCount) {
        (void)f;
        return {};
    } else {
        if (f == kPixelFormats[I].fourcc) return fn(std::integral_constant<uint32_t, kPixelFormats[I].fourcc>{});
        return withFormat<I + 1>(f, static_cast<Fn&&>(fn));
    }
}

// withFormat for the rows where Keep holds: fn(std::integral_constant<uint32_t, F>{}) for the
// row of `f` when Keep(F), a value-initialised Result (a null kernel) for any other code. fn is
// instantiated only for the rows Keep takes, so it may name kernels that exist for them alone.
template <bool (*Keep)(uint32_t), typename Result, typename Fn>
Result withFormatWhere(uint32_t f, Fn&& fn) {
    return withFormat(f, [&](auto format) -> Result {
        if constexpr (Keep(decltype(format)::value)) {
            return fn(format);
        } else {
            return Result{};
        }
    });
}

}  // namespace kiv

#endif
