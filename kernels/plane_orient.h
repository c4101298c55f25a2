// A plane of fixed-size elements (1 to 4 bytes: grey or luma samples, chroma pairs, RGB pixels)
// written into another as one of the eight EXIF orientations shows it: mirrors, half and quarter
// turns, transpose and transverse. Tiles keep the source lines a tile reads in the cache; bands
// of tiles go to the worker pool, byte-identical to one thread.
#ifndef KIV_KERNELS_PLANE_ORIENT_H
#define KIV_KERNELS_PLANE_ORIENT_H

#include <cstddef>
#include <cstdint>

namespace kiv {

// Result element (i, j) is source element (x, y) with x = ax * i + bx * j + cx and
// y = ay * i + by * j + cy: a signed permutation of the axes and a translation.
struct ElementMap {
    int ax, bx, cx, ay, by, cy;
};

// The map that shows a w x h source as EXIF orientation `value` (1 to 8; anything else is 1):
// result (x, y) takes 1 (x, y); 2 (w-1-x, y); 3 (w-1-x, h-1-y); 4 (x, h-1-y); 5 (y, x);
// 6 (y, h-1-x); 7 (w-1-y, h-1-x); 8 (w-1-y, x).
ElementMap exifElementMap(int value, int w, int h);

struct ElementPlane {
    const uint8_t* data;
    std::ptrdiff_t stride;  // bytes from one row to the next
};

struct ElementTarget {
    uint8_t* data;
    std::ptrdiff_t stride;
    int width;   // in elements
    int height;  // in rows
};

// Fills every element of `target` from `source` by `map`, elements of `bytes` bytes (1 to 4).
// A map that keeps rows as they are (a copy or an upside-down flip) copies whole rows. The two
// planes do not overlap. At most `maxThreads` threads take part (0: as many as the pool gives
// one job; 1: the caller's thread only).
void mapElements(const ElementPlane& source, const ElementTarget& target, const ElementMap& map, int bytes,
                 int maxThreads = 0);

}  // namespace kiv

#endif
