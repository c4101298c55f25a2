/*
 * Rearranges a plane of 1- to 4-byte elements by an integer affine map that gives, for each target
 * position, the source position to read. exifElementMap builds such a map from an orientation
 * value and the source size; mapElements applies it over bands of target rows. Unmirrored rows are
 * copied whole, mirrored ones walked backwards, and the rest, quarter turns among them, go through
 * square tiles. Source and target must not overlap, since elements move by memcpy.
 */
#include "kernels/plane_orient.h"

#include <cstring>

#include "kernels/row_bands.h"

namespace kiv {
namespace {

// Tiles of this many rows and columns keep the source lines a tile reads in the cache.
constexpr int kTile = 64;

template <int Bytes>
void mapTiles(const ElementPlane& src, const ElementTarget& dst, const ElementMap& m, int first, int end) {
    // Tiles are clipped at the band's end and the target's right edge: a width of 100 gives
    // columns 0 to 63, then 64 to 99.
    for (int j0 = first; j0 < end; j0 += kTile) {
        const int j1 = j0 + kTile < end ? j0 + kTile : end;
        for (int i0 = 0; i0 < dst.width; i0 += kTile) {
            const int i1 = i0 + kTile < dst.width ? i0 + kTile : dst.width;
            for (int j = j0; j < j1; ++j) {
                uint8_t* out = dst.data + dst.stride * j + static_cast<std::ptrdiff_t>(i0) * Bytes;
                for (int i = i0; i < i1; ++i, out += Bytes) {
                    const int x = m.ax * i + m.bx * j + m.cx;
                    const int y = m.ay * i + m.by * j + m.cy;
                    std::memcpy(out, src.data + src.stride * y + static_cast<std::ptrdiff_t>(x) * Bytes, Bytes);
                }
            }
        }
    }
}

// Rows read backwards (the mirrors): no tiles, each target row from one source row.
template <int Bytes>
void mirrorRows(const ElementPlane& src, const ElementTarget& dst, const ElementMap& m, int first, int end) {
    for (int j = first; j < end; ++j) {
        // Starts at column cx and steps left, leaving bx out, so the map's bx must be 0.
        const uint8_t* in = src.data + src.stride * (m.by * j + m.cy) + static_cast<std::ptrdiff_t>(m.cx) * Bytes;
        uint8_t* out = dst.data + dst.stride * j;
        for (int i = 0; i < dst.width; ++i, out += Bytes, in -= Bytes) std::memcpy(out, in, Bytes);
    }
}

template <int Bytes>
void mapBand(const ElementPlane& src, const ElementTarget& dst, const ElementMap& m, int first, int end) {
    if (m.ax == -1 && m.ay == 0)
        mirrorRows<Bytes>(src, dst, m, first, end);
    else
        mapTiles<Bytes>(src, dst, m, first, end);
}

}  // namespace

// Sizes are the source's. Values 5 to 8 swap the axes, so their target is h wide and w high. With
// value 6, w = 4 and h = 3, target (0, 0) reads x = 0, y = 2, the bottom left element.
ElementMap exifElementMap(int value, int w, int h) {
    switch (value) {
        case 2: return {-1, 0, w - 1, 0, 1, 0};
        case 3: return {-1, 0, w - 1, 0, -1, h - 1};
        case 4: return {1, 0, 0, 0, -1, h - 1};
        case 5: return {0, 1, 0, 1, 0, 0};
        case 6: return {0, 1, 0, -1, 0, h - 1};
        case 7: return {0, -1, w - 1, -1, 0, h - 1};
        case 8: return {0, -1, w - 1, 1, 0, 0};
        default: return {1, 0, 0, 0, 1, 0};
    }
}

void mapElements(const ElementPlane& source, const ElementTarget& target, const ElementMap& map, int bytes,
                 int maxThreads) {
    const size_t rowBytes = static_cast<size_t>(target.width) * static_cast<size_t>(bytes);
    const bool wholeRows = map.ax == 1 && map.ay == 0;
    auto band = [&](int first, int end) {
        // Whole rows start at source column 0, which holds only while bx and cx are 0.
        if (wholeRows) {
            for (int j = first; j < end; ++j)
                std::memcpy(target.data + target.stride * j, source.data + source.stride * (map.by * j + map.cy),
                            rowBytes);
            return;
        }
        switch (bytes) {
            case 1: mapBand<1>(source, target, map, first, end); break;
            case 2: mapBand<2>(source, target, map, first, end); break;
            case 3: mapBand<3>(source, target, map, first, end); break;
            default: mapBand<4>(source, target, map, first, end); break;
        }
    };
    kiv::forEachBand(target.height, kTile, rowBytes, wholeRows ? band_cost::kCopy : band_cost::kTranspose, band,
                     maxThreads);
}

}  // namespace kiv
