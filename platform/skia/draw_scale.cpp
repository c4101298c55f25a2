// Axis-aligned scales. With no rotation or skew the source column depends on the target column
// alone and the source row on the target row alone, so both are computed once into tables,
// through the same coordinate functions as the general path (same values, same pixels). A target
// row that samples the same source row as the row above is a copy of it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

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

// Targets beyond one and a half times the last-level cache are written with streaming stores.
// Nearer the cache's size ordinary stores measured faster here (a 1920x1080 doubling, 33 MB
// written into a 32 MB cache: 0.93 of their speed streamed), well beyond it streaming stores
// (a 4000x3000 doubling: 1.15 times their speed).
std::atomic<size_t> sStreamingBytesForTesting{0};

size_t streamingBytes() {
    const size_t testing = sStreamingBytesForTesting.load(std::memory_order_relaxed);
    return testing != 0 ? testing : kiv::lastLevelCacheBytes() / 2 * 3;
}

bool streamsWell(const Surface& target, const RowKind& kind, int x0, size_t spanBytes, int rows) {
    // Copies and periodic patterns are written with ordinary stores.
    if (kind.kind == RowKind::kCopy || kind.kind == RowKind::kPeriodic ||
        spanBytes * static_cast<size_t>(rows) < streamingBytes())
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

// The tables of one scale: source columns and rows of the target's bounds, their valid runs, and
// how a row of the column run is sampled.
struct ScaleTables {
    int* columns = nullptr;  // bounds width entries, then bounds height entries for the rows
    int* rows = nullptr;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    RowKind kind;
};

bool buildTables(const InverseMap& inverse, const Rect& bounds, const Source& source, int* storage, ScaleTables* t) {
    t->columns = storage;
    t->rows = storage + (bounds.right - bounds.left);
    if (!buildTable(t->columns, bounds.left, bounds.right, source.width, true, inverse, &t->x0, &t->x1) ||
        !buildTable(t->rows, bounds.top, bounds.bottom, source.height, false, inverse, &t->y0, &t->y1))
        return false;
    if (t->x1 > t->x0) t->kind = classifyColumns(t->columns + (t->x0 - bounds.left), t->x1 - t->x0);
    return true;
}

// The last tables built on this thread, kept for the next draw of the same mapping onto the same
// bounds from a source of the same size (a preview scales every frame alike): at 640x480 making
// them cost a tenth of a halving. Small tables only; larger draws make theirs per call, which
// their pixels outweigh.
constexpr size_t kMostKeptEntries = 16384;

struct KeptTables {
    InverseMap inverse{};
    Rect bounds{};
    int sourceWidth = -1, sourceHeight = -1;
    bool valid = false;
    ScaleTables tables;
    int storage[kMostKeptEntries + 1];

    bool matches(const InverseMap& m, const Rect& r, const Source& s) const {
        return valid && memcmp(&inverse, &m, sizeof m) == 0 && bounds.left == r.left && bounds.top == r.top &&
               bounds.right == r.right && bounds.bottom == r.bottom && sourceWidth == s.width &&
               sourceHeight == s.height;
    }
};

// Held through a pointer: the library may be loaded with dlopen, where a large thread-local
// block is not to be had; freed when the thread ends.
struct KeptTablesSlot {
    KeptTables* kept = nullptr;
    ~KeptTablesSlot() {
        if (kept == nullptr) return;
        kept->~KeptTables();
        free(kept);
    }
};
thread_local KeptTablesSlot tKept;

// The kept tables for this draw, built into the kept storage when they do not match; null
// when the tables do not fit it or it cannot be allocated. `usable` is false for tables the
// fast path does not draw.
const ScaleTables* keptTables(const InverseMap& inverse, const Rect& bounds, const Source& source, bool* usable) {
    const size_t entries = static_cast<size_t>(bounds.right - bounds.left) + (bounds.bottom - bounds.top);
    if (entries > kMostKeptEntries) return nullptr;
    if (tKept.kept == nullptr) {
        void* storage = malloc(sizeof(KeptTables));
        if (storage == nullptr) return nullptr;
        tKept.kept = new (storage) KeptTables;
    }
    KeptTables& kept = *tKept.kept;
    *usable = true;
    if (kept.matches(inverse, bounds, source)) return &kept.tables;
    kept.valid = false;
    kept.tables = ScaleTables();
    if (!buildTables(inverse, bounds, source, kept.storage, &kept.tables)) {
        *usable = false;
        return &kept.tables;
    }
    kept.inverse = inverse;
    kept.bounds = bounds;
    kept.sourceWidth = source.width;
    kept.sourceHeight = source.height;
    kept.valid = true;
    return &kept.tables;
}

// Rows go to the workers in bands; a band's first row is sampled, never copied from the row
// above, which gives the same bytes.
void drawRuns(const Surface& target, const Source& source, const ScaleTables& t, const Rect& bounds) {
    const int count = t.x1 - t.x0;
    if (count <= 0) return;
    const int* columnRun = t.columns + (t.x0 - bounds.left);
    const int x0 = t.x0, y0 = t.y0;
    const size_t spanBytes = static_cast<size_t>(count) * 4;
    const RowKind& kind = t.kind;
    // Streamed rows are not in cache to copy from: repeats are sampled again. Otherwise a
    // repeated source row is a copy of the row just drawn, except for doublings, where sampling
    // the narrower source row again reads less.
    const bool stream = streamsWell(target, kind, x0, spanBytes, t.y1 - y0);
    const bool copyRepeats = !stream && kind.kind != RowKind::kDoubling;
    auto band = [&](int first, int end) {
        drawRows(target, source, kind, columnRun, x0, count, t.rows, bounds.top, y0 + first, y0 + end, copyRepeats,
                 stream);
    };
    // A row costs what it writes or, for a reduction, the source run it reads (every cache line
    // of it), whichever is more.
    const size_t readBytes = static_cast<size_t>(columnRun[count - 1] - columnRun[0] + 1) * 4;
    kiv::forEachBand(t.y1 - y0, 1, spanBytes > readBytes ? spanBytes : readBytes, kiv::band_cost::kScale, band);
}

}  // namespace

void setScaleStreamingBytesForTesting(size_t bytes) { sStreamingBytesForTesting.store(bytes); }

bool drawScaled(const Surface& target, const Source& source, const InverseMap& inverse, const Rect& bounds) {
    if (inverse.b != 0 || inverse.d != 0) return false;
    bool usable = false;
    if (const ScaleTables* kept = keptTables(inverse, bounds, source, &usable)) {
        if (!usable) return false;
        drawRuns(target, source, *kept, bounds);
        return true;
    }
    // One allocation for both tables; without memory the general path does the work.
    const size_t width = static_cast<size_t>(bounds.right - bounds.left);
    const size_t height = static_cast<size_t>(bounds.bottom - bounds.top);
    int* storage = static_cast<int*>(malloc((width + height + 1) * sizeof(int)));
    if (storage == nullptr) return false;
    ScaleTables tables;
    const bool built = buildTables(inverse, bounds, source, storage, &tables);
    if (built) drawRuns(target, source, tables, bounds);
    free(storage);
    return built;
}

}  // namespace draw
}  // namespace skia
}  // namespace kiv
