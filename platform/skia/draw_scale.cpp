// Axis-aligned scales. With no rotation or skew the source column depends on the target column
// alone and the source row on the target row alone, so both are computed once into tables,
// through the same coordinate functions as the general path (same values, same pixels). A target
// row that samples the same source row as the row above is a copy of it.
#include <stdlib.h>
#include <string.h>

#include "platform/skia/draw_kernels.h"

namespace kivskia {
namespace draw {

namespace {

// Source indices for target positions [from, to), and the contiguous run of valid ones.
// Nearest sampling of a monotone mapping covers one run; anything else is left to the general
// path (returns false).
bool buildTable(int* table, int from, int to, int limit, bool columns, const InverseMap& inverse, int* runStart,
                int* runEnd) {
    int first = -1, last = -1;
    for (int t = from; t < to; ++t) {
        const double coordinate = columns ? sourceX(inverse, t, 0) : sourceY(inverse, 0, t);
        const int index = sampleIndex(coordinate, limit);
        table[t - from] = index;
        if (index < 0) continue;
        if (first < 0) first = t;
        else if (last != t - 1) return false;
        last = t;
    }
    *runStart = first < 0 ? from : first;
    *runEnd = first < 0 ? from : last + 1;
    return true;
}

void gatherRow(uint8_t* out, const uint8_t* in, const int* columns, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t p0, p1, p2, p3;
        memcpy(&p0, in + static_cast<size_t>(columns[i]) * 4, 4);
        memcpy(&p1, in + static_cast<size_t>(columns[i + 1]) * 4, 4);
        memcpy(&p2, in + static_cast<size_t>(columns[i + 2]) * 4, 4);
        memcpy(&p3, in + static_cast<size_t>(columns[i + 3]) * 4, 4);
        memcpy(out + i * 4, &p0, 4);
        memcpy(out + i * 4 + 4, &p1, 4);
        memcpy(out + i * 4 + 8, &p2, 4);
        memcpy(out + i * 4 + 12, &p3, 4);
    }
    for (; i < count; ++i) memcpy(out + i * 4, in + static_cast<size_t>(columns[i]) * 4, 4);
}

void drawRuns(const Surface& target, const Source& source, const int* columnRun, int x0, int count, const int* rows,
              int rowsFrom, int y0, int y1) {
    if (count <= 0) return;
    const size_t spanBytes = static_cast<size_t>(count) * 4;

    int previousSourceRow = -1;
    const uint8_t* previousOut = nullptr;
    for (int y = y0; y < y1; ++y) {
        const int sy = rows[y - rowsFrom];
        uint8_t* out = target.pixels + target.rowBytes * static_cast<size_t>(y) + static_cast<size_t>(x0) * 4;
        if (sy == previousSourceRow) {
            memcpy(out, previousOut, spanBytes);
        } else {
            gatherRow(out, source.pixels + source.rowBytes * static_cast<size_t>(sy), columnRun, count);
        }
        previousSourceRow = sy;
        previousOut = out;
    }
}

}  // namespace

bool drawScaled(const Surface& target, const Source& source, const InverseMap& inverse, const Rect& bounds) {
    if (inverse.b != 0 || inverse.d != 0) return false;
    // One allocation for both tables; without memory the general path does the work.
    const size_t width = static_cast<size_t>(bounds.right - bounds.left);
    const size_t height = static_cast<size_t>(bounds.bottom - bounds.top);
    int* columns = static_cast<int*>(malloc((width + height + 1) * sizeof(int)));
    if (columns == nullptr) return false;
    int* rows = columns + width;
    int x0, x1, y0, y1;
    if (!buildTable(columns, bounds.left, bounds.right, source.width, true, inverse, &x0, &x1) ||
        !buildTable(rows, bounds.top, bounds.bottom, source.height, false, inverse, &y0, &y1)) {
        free(columns);
        return false;
    }
    drawRuns(target, source, columns + (x0 - bounds.left), x0, x1 - x0, rows, bounds.top, y0, y1);
    free(columns);
    return true;
}

}  // namespace draw
}  // namespace kivskia

