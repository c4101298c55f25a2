// Axis-aligned scales. With no rotation or skew the source column depends on the target column
// alone and the source row on the target row alone, so both are computed once into tables,
// through the same coordinate functions as the general path (same values, same pixels). A target
// row that samples the same source row as the row above is a copy of it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kernels/pixel_rows.h"
#include "kernels/row_bands.h"
#include "platform/skia/draw_kernels.h"

namespace kiv {
namespace skia {
namespace draw {

namespace {

// Source indices for target positions [from, to), and the contiguous run of valid ones.
// Nearest sampling of a monotone mapping covers one run; anything else is left to the general
// path (returns false).
bool buildTable(int* table, int from, int to, int limit, bool columns, const InverseMap& inverse, int* runStart,
                int* runEnd) {
    sampleIndices(inverse, columns, from, to, limit, table);
    int first = -1, last = -1;
    for (int t = from; t < to; ++t) {
        if (table[t - from] < 0) continue;
        if (first < 0)
            first = t;
        else if (last != t - 1)
            return false;
        last = t;
    }
    *runStart = first < 0 ? from : first;
    *runEnd = first < 0 ? from : last + 1;
    return true;
}

// How a row of the column run is sampled; the same for every row of a draw.
struct RowKind {
    enum Kind { kCopy, kEvenStep, kDoubling, kPeriodic, kTable } kind = kTable;
    int step = 0;
    int lead = 0;  // doubling: pixels sampled one by one before the pairs start
    // periodic: columns[i] = columns[0] + (i / period) * step + offsets[i % period]
    int period = 0;
    int8_t offsets[8] = {};
};

// A pattern that repeats every `period` columns, advancing by `step` source pixels, each period
// within eight source pixels (what the pixel kernel asks for); false otherwise.
bool periodicColumns(const int* columns, int count, int period, RowKind* row) {
    if (count < 2 * period) return false;
    const int step = columns[period] - columns[0];
    for (int k = 0; k < period; ++k) {
        const int offset = columns[k] - columns[0];
        if (offset < 0 || offset > 7) return false;
        row->offsets[k] = static_cast<int8_t>(offset);
    }
    if (step <= 0) return false;
    for (int i = 0; i + period < count; ++i)
        if (columns[i + period] != columns[i] + step) return false;
    row->kind = RowKind::kPeriodic;
    row->period = period;
    row->step = step;
    return true;
}

RowKind classifyColumns(const int* columns, int count) {
    RowKind row;
    if (count < 2) return row;
    const int step = columns[1] - columns[0];
    bool even = step != 0;
    for (int i = 2; even && i < count; ++i) even = columns[i] - columns[i - 1] == step;
    if (even) {
        row.kind = step == 1 ? RowKind::kCopy : RowKind::kEvenStep;
        row.step = step;
        return row;
    }
    const int lead = columns[0] == columns[1] ? 0 : 1;
    bool doubling = true;
    for (int i = lead; doubling && i < count; ++i) doubling = columns[i] == columns[lead] + (i - lead) / 2;
    if (doubling) {
        row.kind = RowKind::kDoubling;
        row.lead = lead;
        return row;
    }
    // Scales such as 3/4 or 2/3 sample the same few columns of every few source pixels.
    for (int period = 2; period <= 8; ++period) {
        if (periodicColumns(columns, count, period, &row)) return row;
    }
    return row;
}

// A large scaled image is written once and not read back by the draw, so streaming stores
// spare reading each target line in before it is overwritten.
void sampleRow(const RowKind& row, uint8_t* out, const uint8_t* in, const int* columns, int count, bool stream) {
    const kiv::PixelRowKernels& k = kiv::pixelRowKernels();
    switch (row.kind) {
        case RowKind::kCopy:
            copySpan(out, in + static_cast<size_t>(columns[0]) * 4, static_cast<size_t>(count) * 4);
            return;
        case RowKind::kEvenStep: k.gatherStep(out, in, columns[0], row.step, count, stream); return;
        case RowKind::kDoubling:
            if (row.lead > 0) memcpy(out, in + static_cast<size_t>(columns[0]) * 4, 4);
            k.doubled(out + row.lead * 4, in + static_cast<size_t>(columns[row.lead]) * 4, count - row.lead, stream);
            return;
        case RowKind::kPeriodic:
            k.gatherPeriodic(out, in, columns[0], row.period, row.step, row.offsets, count, stream);
            return;
        case RowKind::kTable: k.gather(out, in, columns, count, stream); return;
    }
}

// Targets at least this large are written with streaming stores.
constexpr size_t kStreamingBytes = size_t(8) << 20;

bool streamsWell(const Surface& target, const RowKind& kind, int x0, size_t spanBytes, int rows) {
    // Copies and periodic patterns are written with ordinary stores.
    if (kind.kind == RowKind::kCopy || kind.kind == RowKind::kPeriodic ||
        spanBytes * static_cast<size_t>(rows) < kStreamingBytes)
        return false;
    const uintptr_t firstStore = reinterpret_cast<uintptr_t>(target.pixels) +
                                 static_cast<uintptr_t>(x0 + kind.lead) * 4;
    return firstStore % 16 == 0 && target.rowBytes % 16 == 0;
}

void drawRows(const Surface& target, const Source& source, const RowKind& kind, const int* columnRun, int x0, int count,
              const int* rows, int rowsFrom, int y0, int y1, bool copyRepeats, bool stream) {
    const size_t spanBytes = static_cast<size_t>(count) * 4;
    int previousSourceRow = -1;
    const uint8_t* previousOut = nullptr;
    for (int y = y0; y < y1; ++y) {
        const int sy = rows[y - rowsFrom];
        uint8_t* out = target.pixels + target.rowBytes * static_cast<size_t>(y) + static_cast<size_t>(x0) * 4;
        if (copyRepeats && sy == previousSourceRow) {
            copySpan(out, previousOut, spanBytes);
        } else {
            sampleRow(kind, out, source.pixels + source.rowBytes * static_cast<size_t>(sy), columnRun, count, stream);
        }
        previousSourceRow = sy;
        previousOut = out;
    }
}

// Rows go to the workers in bands; a band's first row is sampled, never copied from the row
// above, which gives the same bytes.
void drawRuns(const Surface& target, const Source& source, const int* columnRun, int x0, int count, const int* rows,
              int rowsFrom, int y0, int y1) {
    if (count <= 0) return;
    const size_t spanBytes = static_cast<size_t>(count) * 4;
    const RowKind kind = classifyColumns(columnRun, count);
    // Streamed rows are not in cache to copy from: repeats are sampled again. Otherwise a
    // repeated source row is a copy of the row just drawn, except for doublings, where sampling
    // the narrower source row again reads less.
    const bool stream = streamsWell(target, kind, x0, spanBytes, y1 - y0);
    const bool copyRepeats = !stream && kind.kind != RowKind::kDoubling;
    auto band = [&](int first, int end) {
        drawRows(target, source, kind, columnRun, x0, count, rows, rowsFrom, y0 + first, y0 + end, copyRepeats, stream);
    };
    // A row costs what it writes or, for a reduction, the source run it reads (every cache line
    // of it), whichever is more.
    const size_t readBytes = static_cast<size_t>(columnRun[count - 1] - columnRun[0] + 1) * 4;
    kiv::forEachBand(y1 - y0, 1, spanBytes > readBytes ? spanBytes : readBytes, kiv::band_cost::kScale, band);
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
}  // namespace skia
}  // namespace kiv
