/*
 * Makes raw YUV frames of a chosen size from a single decoded photograph. The photograph is
 * decoded once and then shared, photoPlanes repeats it across 4:2:0 planes of the requested size,
 * and toRawFrame serialises planes in the layout its format number selects. The planes stay
 * separate from the packing, so one set can be written out in several layouts.
 */
#include "frames.h"

#include <turbojpeg.h>

#include <stdexcept>

#include "test_files.h"

namespace kivtest {
namespace {

const Planes& photo() {
    // Initialised on the first call and kept until the program ends. If the decode throws, the
    // variable stays uninitialised and the next call tries again.
    static const Planes planes = [] {
        Planes decoded;
        if (!turboDecodePlanes(readFile(testdataPath("ijg/testorig.jpg")), decoded))
            throw std::runtime_error("testorig.jpg could not be decoded");
        return decoded;
    }();
    return planes;
}

// Packed 4:2:2 in four-byte groups, with the positions of Y0, U and V in a group (Y1 is Y0 + 2).
Bytes packedFrame(const Planes& p, int w, int h, int y0, int u, int v) {
    Bytes out(static_cast<std::size_t>(w) * h * 2);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; x += 2) {
            unsigned char* g = &out[(static_cast<std::size_t>(row) * w + x) * 2];
            g[y0] = p.lumaAt(x, row);
            g[y0 + 2] = p.lumaAt(x + 1, row);
            g[u] = p.cbAt(x, row);
            g[v] = p.crAt(x, row);
        }
    return out;
}

// The luma plane, then 4:2:0 chroma: interleaved pairs (NV12 Cb first, NV21 Cr first) or planes.
Bytes quarterFrame(const Planes& p, int w, int h, int format) {
    Bytes out;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) out.push_back(p.lumaAt(x, row));
    // An odd height is rounded down for the planar layout and up for the interleaved ones. A 6x5
    // frame has 2 chroma rows and 30 + 12 = 42 bytes as format 4, but 3 rows and 30 + 18 = 48
    // bytes as formats 1 and 2.
    const int chromaRows = format == 4 ? h / 2 : (h + 1) / 2;
    Bytes cb, cr;
    for (int cy = 0; cy < chromaRows; ++cy)
        for (int cx = 0; cx < w / 2; ++cx) {
            cb.push_back(p.cbAt(cx * 2, cy * 2));
            cr.push_back(p.crAt(cx * 2, cy * 2));
        }
    if (format == 4) {
        out.insert(out.end(), cb.begin(), cb.end());
        out.insert(out.end(), cr.begin(), cr.end());
        return out;
    }
    for (std::size_t i = 0; i < cb.size(); ++i) {
        out.push_back(format == 1 ? cb[i] : cr[i]);
        out.push_back(format == 1 ? cr[i] : cb[i]);
    }
    return out;
}

}  // namespace

Planes photoPlanes(int width, int height) {
    const Planes& source = photo();
    Planes planes;
    planes.width = width;
    planes.height = height;
    planes.subsampling = TJSAMP_420;
    planes.lumaStride = width;
    // Rounded up so that an odd last column or row still has a chroma sample: a width of 5 gives
    // 3.
    planes.chromaWidth = (width + 1) / 2;
    planes.chromaHeight = (height + 1) / 2;
    planes.y.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            planes.y[static_cast<std::size_t>(row) * width + x] = source.lumaAt(x % source.width, row % source.height);
    const int cw = planes.chromaWidth;
    planes.cb.resize(static_cast<std::size_t>(cw) * planes.chromaHeight);
    planes.cr.resize(planes.cb.size());
    const int sourceCw = source.width / 2;  // whole pairs only, so that tiling keeps pairs aligned
    const int sourceCh = source.height / 2;
    for (int row = 0; row < planes.chromaHeight; ++row)
        for (int x = 0; x < cw; ++x) {
            // Columns wrap at sourceCw, but the rows in the source are still chromaWidth apart, so
            // the two must not be interchanged.
            const std::size_t at = static_cast<std::size_t>(row % sourceCh) * source.chromaWidth + x % sourceCw;
            planes.cb[static_cast<std::size_t>(row) * cw + x] = source.cb[at];
            planes.cr[static_cast<std::size_t>(row) * cw + x] = source.cr[at];
        }
    return planes;
}

Bytes toRawFrame(const Planes& planes, int format, int width, int height) {
    // Zero stands for the planes' own size, separately for each dimension. A smaller size takes
    // the top-left part.
    const int w = width ? width : planes.width;
    const int h = height ? height : planes.height;
    switch (format) {
        // The last three arguments place Y0, U and V in the group: format 0 is Y0 U Y1 V, 5 is Y0
        // V Y1 U, and 8 is U Y0 V Y1.
        case 0: return packedFrame(planes, w, h, 0, 1, 3);
        case 5: return packedFrame(planes, w, h, 0, 3, 1);
        case 8: return packedFrame(planes, w, h, 1, 0, 2);
        case 1:
        case 2:
        case 4: return quarterFrame(planes, w, h, format);
        default: throw std::invalid_argument("format");
    }
}

}  // namespace kivtest
