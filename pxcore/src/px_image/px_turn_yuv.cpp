#include "pxcore/src/px_image/px_turn_yuv.h"

#include "PXImage.h"
#include "kernels/convert_rows.h"
#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"

namespace kiv {
namespace pxcore {
namespace {

// Tiles of 32 result columns (the row kernels' vector width) by 256 result rows: a quarter turn
// reads each source row in runs of 256 pixels, long enough for the prefetchers, and the tile's
// two RGBA blocks (32 KB each) stay in the second-level cache. Both even, so that tiles start on
// whole chroma samples on both sides.
constexpr int kTileColumns = kTurnYuvBandRows;
constexpr int kTileRows = 256;
constexpr int kTileBytes = kTileColumns * kTileRows * 4;

struct Rect {
    int x, y, width, height;
};

// The source rectangle whose pixels make the result tile at (i0, j0) of size tw x th.
Rect sourceOf(int orientation, int w, int h, int i0, int j0, int tw, int th) {
    switch (orientation) {
        case 1: return {w - j0 - th, i0, th, tw};           // x = w - 1 - j, y = i
        case 2: return {w - i0 - tw, h - j0 - th, tw, th};  // x = w - 1 - i, y = h - 1 - j
        default: return {j0, h - i0 - tw, th, tw};          // x = j, y = h - 1 - i
    }
}

struct Kernels {
    kiv::YuvToRgbRowFn toRgba;
    kiv::YuvToRgbRowPairFn toRgbaPair;
    kiv::RgbToLumaRowFn luma;
    kiv::RgbToLumaChromaRowFn lumaChroma;
};

// The rectangle of src into RGBA rows of r.width pixels, two rows over one chroma row at a time
// where the level has a kernel for that (the rectangle starts on an even row and holds whole row
// pairs).
void toRgba(const Kernels& k, const kiv::ConstPlaneView& src, const Rect& r, uint8_t* rgba) {
    const ptrdiff_t stride = static_cast<ptrdiff_t>(r.width) * 4;
    for (int y = 0; y + 1 < r.height; y += 2) {
        const kiv::ChromaRow<const uint8_t> c = kiv::chromaRowOf(src, r.y + y);
        const int at = (r.x / 2) * c.step;
        const uint8_t* y0 = src.row(0, r.y + y) + r.x;
        const uint8_t* y1 = src.row(0, r.y + y + 1) + r.x;
        if (k.toRgbaPair != nullptr) {
            k.toRgbaPair(y0, y1, c.u + at, c.v + at, rgba + y * stride, rgba + (y + 1) * stride, r.width);
        } else {
            k.toRgba(y0, c.u + at, c.v + at, rgba + y * stride, r.width);
            k.toRgba(y1, c.u + at, c.v + at, rgba + (y + 1) * stride, r.width);
        }
    }
}

// The RGBA block of the source rectangle turned into the tile's tw x th block.
void turnBlock(int orientation, const uint8_t* in, const Rect& r, uint8_t* out, int tw, int th) {
    const kiv::PixelRowKernels& k = kiv::pixelRowKernels();
    const ptrdiff_t inStride = static_cast<ptrdiff_t>(r.width) * 4;
    const ptrdiff_t outStride = static_cast<ptrdiff_t>(tw) * 4;
    if (orientation == 2) {
        for (int j = 0; j < th; ++j)
            k.copyReversed(out + j * outStride, in + (th - 1 - j) * inStride + (tw - 1) * 4, tw);
    } else if (orientation == 1) {
        // Result row j, pixel i is block pixel (th - 1 - j, i): rows given bottom up.
        k.transpose(in, inStride, out + (th - 1) * outStride, -outStride, tw, th, false);
    } else {
        // Result row j, pixel i is block pixel (j, tw - 1 - i): columns read bottom up.
        k.transpose(in + (tw - 1) * inStride, -inStride, out, outStride, tw, th, false);
    }
}

// The tile's RGBA rows back into the format at (i0, j0): luma of every row, chroma from the
// upper row of each pair, as the conversion of a whole picture does.
void fromRgba(const Kernels& k, const uint8_t* rgba, const kiv::PlaneView& dst, int i0, int j0, int tw, int th) {
    for (int j = 0; j < th; ++j) {
        const uint8_t* in = rgba + j * tw * 4;
        uint8_t* luma = dst.row(0, j0 + j) + i0;
        if ((j0 + j) % 2 == 0) {
            const kiv::ChromaRow<uint8_t> c = kiv::chromaRowOf(dst, j0 + j);
            const int at = (i0 / 2) * c.step;
            k.lumaChroma(in, luma, c.u + at, c.v + at, tw);
        } else {
            k.luma(in, luma, tw);
        }
    }
}

}  // namespace

void turnYuv420RowsThroughRgba(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation, int first,
                               int end) {
    const kiv::ConvertKernels& forth = kiv::convertKernels(src.format, PX_FORMAT_RGBA);
    const kiv::ConvertKernels& back = kiv::convertKernels(PX_FORMAT_RGBA, dst.format);
    const Kernels k{forth.yuvToRgb, forth.yuvToRgbPair, back.rgbToLuma, back.rgbToLumaChroma};
    alignas(64) uint8_t block[kTileBytes];
    alignas(64) uint8_t turned[kTileBytes];
    // Tiles as alike as whole runs of kTileColumns rows allow (a band of 288 rows: 160 and 128,
    // not 256 and 32): a tile's height is the length of the rows its conversions run over, and a
    // run that is not a whole number of vectors ends in single pixels (tiles of 240 rows made a
    // 1080p turn on one thread a third slower).
    const int rows = end - first;
    const int tiles = (rows + kTileRows - 1) / kTileRows;
    const int tileRows = ((rows + tiles - 1) / tiles + kTileColumns - 1) / kTileColumns * kTileColumns;
    for (int j0 = first; j0 < end; j0 += tileRows) {
        const int th = end - j0 < tileRows ? end - j0 : tileRows;
        for (int i0 = 0; i0 < dst.width; i0 += kTileColumns) {
            const int tw = dst.width - i0 < kTileColumns ? dst.width - i0 : kTileColumns;
            const Rect r = sourceOf(orientation, src.width, src.height, i0, j0, tw, th);
            toRgba(k, src, r, block);
            turnBlock(orientation, block, r, turned, tw, th);
            fromRgba(k, turned, dst, i0, j0, tw, th);
        }
    }
}

void turnYuv420ThroughRgba(const kiv::ConstPlaneView& src, const kiv::PlaneView& dst, int orientation) {
    auto band = [&](int first, int end) { turnYuv420RowsThroughRgba(src, dst, orientation, first, end); };
    // Bands of whole vector runs rather than whole tiles, so that a frame of a few tiles' height
    // still gives every thread a band.
    kiv::forEachBand(dst.height, kTurnYuvBandRows, static_cast<size_t>(dst.width) * 4, kTurnYuvCost, band);
}

}  // namespace pxcore
}  // namespace kiv
