// A view of an image's pixels as planes: where each plane starts and how far apart its rows lie,
// with the image's width, height and format. Records keep their planes back to back (or their
// chroma at an offset); through a view the same loops run over a caller's strided buffer, a band
// or a region of a frame, or one plane at a time. A view owns nothing.
//
// The planes of each layout:
// - packed (RGB orders, GREY, 4:2:2 groups): plane 0 holds whole pixels;
// - interleaved 4:2:0 (NV21, NV12): plane 0 luma, plane 1 the chroma pairs, one row per two
//   image rows, in the format's order;
// - planar 4:2:0: plane 0 luma, then the chroma planes in the order the format stores them (YV12:
//   V, U; YUVP: U, V), each one row per two image rows.
// Chroma of 4:2:0 has (width + 1) / 2 columns and (height + 1) / 2 rows, and a 4:2:2 row holds
// (width + 1) / 2 whole groups, as the library's codec interface gives its callers' planes: the
// records' even sizes are the common case of the same rule.
#ifndef KIV_KERNELS_PLANE_VIEW_H
#define KIV_KERNELS_PLANE_VIEW_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "PXImage.h"
#include "kernels/pixel_formats.h"

namespace kiv {

// Packed 4:2:2 with the chroma first (Cb Y0 Cr Y1): a layout of the codec's frames that records
// do not take.
constexpr uint32_t kFourccUyvy = 0x59565955u;

constexpr bool isPackedChromaFirst(uint32_t f) { return f == kFourccUyvy; }
constexpr bool isPacked422View(uint32_t f) { return isPacked422(f) || isPackedChromaFirst(f); }

// Bytes of one pixel of plane 0 of a packed layout (a 4:2:2 group of two pixels counts 2 each);
// 1 for the luma plane of a 4:2:0 layout; 0 for a format no view describes.
constexpr int planeZeroBytesPerPixel(uint32_t f) {
    return isPackedChromaFirst(f) ? 2 : isYuv420(f) ? 1 : twiceBytesPerPixel(f) / 2;
}

constexpr int planeCountOf(uint32_t f) { return isPlanar420(f) ? 3 : isSemiPlanar420(f) ? 2 : 1; }

template <class Byte>
struct BasicPlaneView {
    static constexpr int kMaxPlanes = 3;

    Byte* data[kMaxPlanes] = {};
    std::ptrdiff_t stride[kMaxPlanes] = {};  // bytes from one row of the plane to the next
    int width = 0;
    int height = 0;
    uint32_t format = 0;

    BasicPlaneView() = default;
    // A writable view is also a read-only one.
    template <class Other, class = typename std::enable_if<std::is_same<Byte, const Other>::value>::type>
    BasicPlaneView(const BasicPlaneView<Other>& other)
        : width(other.width), height(other.height), format(other.format) {
        for (int p = 0; p < kMaxPlanes; ++p) {
            data[p] = other.data[p];
            stride[p] = other.stride[p];
        }
    }

    int planes() const { return planeCountOf(format); }
    // Row y of plane p, y counted in that plane's rows.
    Byte* row(int plane, int y) const { return data[plane] + stride[plane] * y; }
    // Rows of plane p: chroma planes of 4:2:0 have one per two image rows.
    int planeRows(int plane) const { return plane == 0 ? height : (height + 1) / 2; }
    // Bytes of the samples of one row of plane p (what a kernel reads or writes of it).
    std::size_t rowBytes(int plane) const {
        const std::size_t halfWidth = (static_cast<std::size_t>(width) + 1) / 2;
        if (plane == 0)
            return isPacked422View(format) ? 4 * halfWidth
                                           : static_cast<std::size_t>(width) * planeZeroBytesPerPixel(format);
        return isSemiPlanar420(format) ? 2 * halfWidth : halfWidth;
    }
    // Whether the rows of plane p follow each other with no gap, so that a run over several rows
    // is one run of samples.
    bool rowsTouch(int plane) const { return stride[plane] == static_cast<std::ptrdiff_t>(rowBytes(plane)); }

    // The w x h rectangle at (x, y) (a band, too) as a view of its own: x and y even for 4:2:0, x
    // even for 4:2:2, so that the rectangle starts on whole chroma samples.
    BasicPlaneView region(int x, int y, int w, int h) const {
        BasicPlaneView part = *this;
        part.width = w;
        part.height = h;
        part.data[0] = row(0, y) + static_cast<std::ptrdiff_t>(x) * planeZeroBytesPerPixel(format);
        const int chromaBytes = isSemiPlanar420(format) ? 2 : 1;
        for (int p = 1; p < planes(); ++p)
            part.data[p] = row(p, y / 2) + static_cast<std::ptrdiff_t>(x / 2) * chromaBytes;
        return part;
    }
};

using PlaneView = BasicPlaneView<uint8_t>;
using ConstPlaneView = BasicPlaneView<const uint8_t>;

// The chroma that serves image row y: for 4:2:0 the samples of chroma row y / 2, for 4:2:2 the U
// and V positions within the groups of row y; `step` bytes from one U (or V) sample to the next.
template <class Byte>
struct ChromaRow {
    Byte* u;
    Byte* v;
    int step;
};

template <class Byte>
ChromaRow<Byte> chromaRowOf(const BasicPlaneView<Byte>& view, int y) {
    const uint32_t f = view.format;
    const bool vFirst = isVFirst(f);
    if (isSemiPlanar420(f)) {
        Byte* pairs = view.row(1, y / 2);
        return vFirst ? ChromaRow<Byte>{pairs + 1, pairs, 2} : ChromaRow<Byte>{pairs, pairs + 1, 2};
    }
    if (isPlanar420(f)) {
        // Planes 1 and 2 in the order the format stores them.
        Byte* first = view.row(1, y / 2);
        Byte* second = view.row(2, y / 2);
        return vFirst ? ChromaRow<Byte>{second, first, 1} : ChromaRow<Byte>{first, second, 1};
    }
    Byte* group = view.row(0, y);
    if (isPacked422(f)) {
        // Groups Y0 C Y1 C: the chroma bytes at 1 and 3.
        return vFirst ? ChromaRow<Byte>{group + 3, group + 1, 4} : ChromaRow<Byte>{group + 1, group + 3, 4};
    }
    if (isPackedChromaFirst(f)) return {group, group + 2, 4};
    return {nullptr, nullptr, 0};
}

// A view of a w x h image whose planes lie back to back from `data` as records keep them (even
// sides for 4:2:0): rows of plane 0 packed, then (4:2:0) the chroma from `chromaAt` bytes on, in
// the format's own order, rows of w bytes of pairs or w / 2 samples per plane. `chromaAt` 0:
// right after the luma.
template <class Byte>
BasicPlaneView<Byte> packedPlanesOf(Byte* data, int w, int h, uint32_t format, std::size_t chromaAt = 0) {
    BasicPlaneView<Byte> view;
    view.width = w;
    view.height = h;
    view.format = format;
    view.data[0] = data;
    view.stride[0] = static_cast<std::ptrdiff_t>(w) * planeZeroBytesPerPixel(format);
    if (!isYuv420(format)) return view;
    const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    Byte* chroma = data + (chromaAt != 0 ? chromaAt : luma);
    if (isSemiPlanar420(format)) {
        view.data[1] = chroma;
        view.stride[1] = w;
        return view;
    }
    view.data[1] = chroma;
    view.data[2] = chroma + luma / 4;
    view.stride[1] = view.stride[2] = w / 2;
    return view;
}

}  // namespace kiv

#endif
