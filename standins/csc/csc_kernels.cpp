/*
 * Converts an image between pixel formats, with source and destination rows packed tightly at a
 * stride derived from the width. Callers first pass the format pair through pairSupported and the
 * size through dimensionsFit, because convert and its helpers ignore the results of the layout
 * lookups. convert then picks one of four routes by colour family, after a plain copy for equal
 * formats that are not 4:2:0. Routes that cross between RGB and YUV run row kernels chosen for the
 * pair, while the others move bytes through libyuv or simple loops.
 */
#include "csc_kernels.h"

#include <libyuv.h>

#include "kernels/convert_rows.h"

#include <cstring>
#include <new>
#include <vector>

namespace kiv {
namespace csc {
namespace {

// The layout is read only after the lookup has accepted the format, so an unknown format yields
// false here and in the three tests below.
bool isQuarter(uint32_t f) {
    YuvAccess a;
    return yuvAccessOf(f, a) && a.quarter;
}
bool isPacked(uint32_t f) {
    YuvAccess a;
    return yuvAccessOf(f, a) && a.packed;
}
bool isRgb(uint32_t f) {
    RgbLayout l;
    return rgbLayoutOf(f, l);
}
bool isYuv(uint32_t f) {
    YuvAccess a;
    return yuvAccessOf(f, a);
}

// Positions of the U and V sample of 2x2 block (bx, by) of a 4:2:0 image.
struct QuarterChroma {
    uint8_t* u;
    uint8_t* v;
    size_t rowBytes;
    int step;
    QuarterChroma(const ImageView& img, const YuvAccess& a) {
        // Samples in one chroma plane: (w/2) * (h/2), which equals w * h / 4 because both sides
        // are even. An 8x4 image has 8.
        const size_t plane = static_cast<size_t>(img.width) * img.height / 4;
        step = a.chromaStep;
        rowBytes = static_cast<size_t>(img.width / 2) * step;
        // With separate planes, a.u and a.v tell which plane comes second; otherwise they are byte
        // offsets inside an interleaved pair.
        if (a.planarChroma) {
            u = img.chroma + (a.u ? plane : 0);
            v = img.chroma + (a.v ? plane : 0);
        } else {
            u = img.chroma + a.u;
            v = img.chroma + a.v;
        }
    }
    // One offset serves both u and v. For width 8 and step 2, rowBytes is 8, so block (3, 1) lies
    // at 8 + 6 = 14.
    size_t at(int bx, int by) const { return by * rowBytes + static_cast<size_t>(bx) * step; }
};

// Between the RGB and YUV families the library's own row kernels do the work, one row at a time
// (the best level this processor runs; the same bytes as the rules written out plainly).
void rgbToYuv(const ImageView& src, const ImageView& dst) {
    RgbLayout in;
    YuvAccess out;
    rgbLayoutOf(src.format, in);
    yuvAccessOf(dst.format, out);
    const kiv::ConvertKernels& k = kiv::convertKernels(src.format, dst.format);
    const int w = src.width, h = src.height;
    // Built for every destination, but its pointers are used only when the layout is 4:2:0.
    const QuarterChroma quarter(dst, out);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src.data + static_cast<size_t>(y) * w * in.bytes;
        // Packed rows carry chroma on every line, so both kernels run per row and fill different
        // bytes of the same two-byte-per-pixel row.
        if (out.packed) {
            uint8_t* group = dst.data + static_cast<size_t>(y) * w * 2;
            k.rgbToLuma(row, group, w);
            k.rgbToChroma(row, group + out.u, group + out.v, w);
            continue;
        }
        uint8_t* luma = dst.data + static_cast<size_t>(y) * w;
        // Even rows write chroma and odd rows only luma: row 4 fills chroma row 2, and row 5
        // leaves it untouched. GREY output takes the luma branch throughout.
        if (out.quarter && (y & 1) == 0) {
            const size_t at = quarter.at(0, y / 2);
            k.rgbToLumaChroma(row, luma, quarter.u + at, quarter.v + at, w);
        } else {
            k.rgbToLuma(row, luma, w);
        }
    }
}

void yuvToRgb(const ImageView& src, const ImageView& dst) {
    YuvAccess in;
    RgbLayout out;
    yuvAccessOf(src.format, in);
    rgbLayoutOf(dst.format, out);
    const kiv::YuvToRgbRowFn row = kiv::convertKernels(src.format, dst.format).yuvToRgb;
    const int w = src.width, h = src.height;
    const QuarterChroma quarter(src, in);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = dst.data + static_cast<size_t>(y) * w * out.bytes;
        if (in.grey) {
            row(src.data + static_cast<size_t>(y) * w, nullptr, nullptr, p, w);
        } else if (in.packed) {
            const uint8_t* group = src.data + static_cast<size_t>(y) * w * 2;
            row(group, group + in.u, group + in.v, p, w);
        } else {
            // Both rows of a block read the same chroma: rows 4 and 5 use chroma row 2.
            const size_t at = quarter.at(0, y / 2);
            row(src.data + static_cast<size_t>(y) * w, quarter.u + at, quarter.v + at, p, w);
        }
    }
}

// libyuv's "ARGB" is the byte order B, G, R, A; a shuffle mask names, for each output byte,
// the input byte it comes from.
bool toBgra(const ImageView& src, uint8_t* bgra) {
    RgbLayout l;
    rgbLayoutOf(src.format, l);
    const int w = src.width, h = src.height;
    // libyuv names these by its own convention: RGB24 is B, G, R in memory and RAW is R, G, B.
    if (src.format == PX_FORMAT_BGR8) return libyuv::RGB24ToARGB(src.data, w * 3, bgra, w * 4, w, h) == 0;
    if (src.format == PX_FORMAT_RGB8) return libyuv::RAWToARGB(src.data, w * 3, bgra, w * 4, w, h) == 0;
    // The mask spans four pixels, hence the step of 4. For a source ordered A, B, G, R its first
    // four entries are 1, 2, 3, 0.
    uint8_t mask[16];
    for (int i = 0; i < 16; i += 4) {
        mask[i + 0] = static_cast<uint8_t>(i + l.b);
        mask[i + 1] = static_cast<uint8_t>(i + l.g);
        mask[i + 2] = static_cast<uint8_t>(i + l.r);
        mask[i + 3] = static_cast<uint8_t>(i + l.a);
    }
    return libyuv::ARGBShuffle(src.data, w * 4, bgra, w * 4, mask, w, h) == 0;
}

bool fromBgra(const uint8_t* bgra, const ImageView& dst) {
    RgbLayout l;
    rgbLayoutOf(dst.format, l);
    const int w = dst.width, h = dst.height;
    if (dst.format == PX_FORMAT_BGR8) return libyuv::ARGBToRGB24(bgra, w * 4, dst.data, w * 3, w, h) == 0;
    if (dst.format == PX_FORMAT_RGB8) return libyuv::ARGBToRAW(bgra, w * 4, dst.data, w * 3, w, h) == 0;
    // The inverse of the mask in toBgra: the component position is now the index and the BGRA
    // position the value. For A, B, G, R this gives 3, 0, 1, 2, so the two masks cannot be
    // interchanged.
    uint8_t mask[16];
    for (int i = 0; i < 16; i += 4) {
        mask[i + l.b] = static_cast<uint8_t>(i + 0);
        mask[i + l.g] = static_cast<uint8_t>(i + 1);
        mask[i + l.r] = static_cast<uint8_t>(i + 2);
        mask[i + l.a] = static_cast<uint8_t>(i + 3);
    }
    return libyuv::ARGBShuffle(bgra, w * 4, dst.data, w * 4, mask, w, h) == 0;
}

// BGRA is the common intermediate, so any pair needs at most two passes, and scratch memory is
// needed only when neither end is BGRA.
bool rgbToRgb(const ImageView& src, const ImageView& dst) {
    if (src.format == PX_FORMAT_BGRA) return fromBgra(src.data, dst);
    if (dst.format == PX_FORMAT_BGRA) return toBgra(src, dst.data);
    std::vector<uint8_t> bgra;
    try {
        bgra.resize(static_cast<size_t>(src.width) * src.height * 4);
    } catch (const std::bad_alloc&) {
        // Allocation failure becomes a false result instead of an exception leaving convert.
        return false;
    }
    return toBgra(src, bgra.data()) && fromBgra(bgra.data(), dst);
}

// 4:2:0 to 4:2:0, GREY to any YUV layout, and any 4:2:0 or GREY image to GREY.
void yuvToYuv(const ImageView& src, const ImageView& dst) {
    const int w = src.width, h = src.height;
    YuvAccess in, out;
    yuvAccessOf(src.format, in);
    yuvAccessOf(dst.format, out);
    // pairSupported admits no other source here, and equal packed formats were already copied by
    // convert. Both chroma bytes get the same value, so the order of U and V does not matter.
    if (out.packed) {  // only from GREY
        for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
            dst.data[i * 2] = src.data[i];
            dst.data[i * 2 + 1] = 127;
        }
        return;
    }
    // The remaining layouts all start with a full-size luma plane, which is all that GREY has.
    libyuv::CopyPlane(src.data, w, dst.data, w, w, h);
    if (out.grey) return;
    const int cw = w / 2, ch = h / 2;
    const QuarterChroma to(dst, out);
    if (in.grey) {
        // The library's choice for an image without chroma: 127, not 128.
        for (int by = 0; by < ch; ++by)
            for (int bx = 0; bx < cw; ++bx) to.u[to.at(bx, by)] = to.v[to.at(bx, by)] = 127;
        return;
    }
    const QuarterChroma from(src, in);
    // The component with the lower offset comes first in each pair, and its pointer is also the
    // start of the interleaved plane. With out.u = 1 and out.v = 0, uv is to.v and the V samples
    // are merged first.
    if (in.planarChroma && !out.planarChroma) {
        uint8_t* uv = out.u < out.v ? to.u : to.v;
        const uint8_t* first = out.u < out.v ? from.u : from.v;
        const uint8_t* second = out.u < out.v ? from.v : from.u;
        libyuv::MergeUVPlane(first, cw, second, cw, uv, cw * 2, cw, ch);
    } else if (!in.planarChroma && out.planarChroma) {
        const uint8_t* uv = in.u < in.v ? from.u : from.v;
        uint8_t* first = in.u < in.v ? to.u : to.v;
        uint8_t* second = in.u < in.v ? to.v : to.u;
        libyuv::SplitUVPlane(uv, cw * 2, first, cw, second, cw, cw, ch);
    } else {
        // Both sides are planar or both interleaved, possibly with U and V swapped. Copying by
        // component handles the swap, and also the copy between equal 4:2:0 formats.
        for (int by = 0; by < ch; ++by)
            for (int bx = 0; bx < cw; ++bx) {
                to.u[to.at(bx, by)] = from.u[from.at(bx, by)];
                to.v[to.at(bx, by)] = from.v[from.at(bx, by)];
            }
    }
}

}  // namespace

bool pairSupported(uint32_t s, uint32_t d) {
    if (s == d) return isRgb(s) || isYuv(s);
    if (isRgb(s)) return isRgb(d) || isYuv(d);
    if (!isYuv(s)) return false;
    // Packed YUV may be decoded to RGB, yet the last test refuses it as a source for any other YUV
    // layout, GREY included.
    if (isRgb(d)) return true;
    if (!isYuv(d)) return false;
    if (s == PX_FORMAT_GREY) return true;
    return !isPacked(s) && !isPacked(d);  // the 4:2:0 layouts and GREY among each other
}

bool dimensionsFit(int width, int height, uint32_t s, uint32_t d) {
    if (width < 1 || height < 1 || requiredSize(width, height, s) == 0 || requiredSize(width, height, d) == 0)
        return false;
    // Both formats must accept the size: 4x3 suits a packed layout but not 4:2:0, which halves the
    // height too.
    for (uint32_t f : {s, d}) {
        if (isQuarter(f) && (width % 2 || height % 2)) return false;
        if (isPacked(f) && width % 2) return false;
    }
    return true;
}

bool convert(const ImageView& src, const ImageView& dst) {
    if (src.format == dst.format) {
        // Equal 4:2:0 formats go on to yuvToYuv, since ImageView holds chroma through its own
        // pointer and the planes are copied separately.
        if (!isQuarter(src.format)) {
            memcpy(dst.data, src.data, requiredSize(src.width, src.height, src.format));
            return true;
        }
    }
    // The only route that can report failure; the others return nothing and end in true.
    if (isRgb(src.format) && isRgb(dst.format)) return rgbToRgb(src, dst);
    if (isRgb(src.format))
        rgbToYuv(src, dst);
    else if (isRgb(dst.format))
        yuvToRgb(src, dst);
    else
        yuvToYuv(src, dst);
    return true;
}

}  // namespace csc
}  // namespace kiv
