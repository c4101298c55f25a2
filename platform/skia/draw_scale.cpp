// Axis-aligned scales. With no rotation or skew the source column depends on the target column
// alone and the source row on the target row alone, so both are computed once into tables,
// through the same coordinate functions as the general path (same values, same pixels). A target
// row that samples the same source row as the row above is a copy of it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "platform/skia/draw_kernels.h"

namespace kivskia {
namespace draw {

namespace {

#if defined(__SSE2__)
// Ordinary stores, or streaming ones that bypass the cache: a large scaled image is written once
// and not read back by the draw, so streaming spares reading each target line in before it is
// overwritten. Streaming needs 16-byte aligned targets.
struct CachedStore {
    static void put(uint8_t* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
};
struct StreamingStore {
    static void put(uint8_t* out, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(out), v); }
};
#else
struct CachedStore {};
struct StreamingStore {};
#endif

#if defined(__SSE2__)
// Source rows are read in runs that skip whole rows, which the hardware prefetcher picks up
// late at every page; asking for the line half a kilobyte ahead keeps the loads fed.
constexpr int kPrefetchAhead = 512;
inline void prefetchAhead(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
}
#endif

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

template <typename Store>
void gatherRow(uint8_t* out, const uint8_t* in, const int* columns, int count) {
    int i = 0;
#if defined(__SSE2__)
    // Four loads, one store: the stores, not the loads, bound a scalar gather.
    for (; i + 4 <= count; i += 4) {
        prefetchAhead(in + static_cast<size_t>(columns[i]) * 4);
        int p0, p1, p2, p3;
        memcpy(&p0, in + static_cast<size_t>(columns[i]) * 4, 4);
        memcpy(&p1, in + static_cast<size_t>(columns[i + 1]) * 4, 4);
        memcpy(&p2, in + static_cast<size_t>(columns[i + 2]) * 4, 4);
        memcpy(&p3, in + static_cast<size_t>(columns[i + 3]) * 4, 4);
        const __m128i low = _mm_unpacklo_epi32(_mm_cvtsi32_si128(p0), _mm_cvtsi32_si128(p1));
        const __m128i high = _mm_unpacklo_epi32(_mm_cvtsi32_si128(p2), _mm_cvtsi32_si128(p3));
        Store::put(out + i * 4, _mm_unpacklo_epi64(low, high));
    }
#endif
    for (; i < count; ++i) memcpy(out + i * 4, in + static_cast<size_t>(columns[i]) * 4, 4);
}

#if defined(__SSE2__)
// Pixels 1, 3, 5, ... (odd) or 0, 2, 4, ... of `in`, four per step, for up to `limit` outputs;
// returns how many were written.
template <typename Store, bool kOdd>
int halveRow(uint8_t* out, const uint8_t* in, int limit) {
    int i = 0;
    for (; i + 4 <= limit; i += 4, in += 32) {
        prefetchAhead(in);
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)));
        const __m128 kept = kOdd ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)) : _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        Store::put(out + i * 4, _mm_castps_si128(kept));
    }
    return i;
}
#endif

// The same gather when the columns step evenly (integer down-scales): no table reads.
template <typename Store>
void gatherRowEven(uint8_t* out, const uint8_t* in, int first, int step, int count) {
    const uint8_t* p = in + static_cast<ptrdiff_t>(first) * 4;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(step) * 4;
    int i = 0;
#if defined(__SSE2__)
    if (step == 2) {
        // Halving: two loads of four pixels, every other one kept. Start one pixel early when
        // possible so that the last load ends on the last pixel used; otherwise leave the final
        // block to the scalar loop.
        if (first > 0)
            i = halveRow<Store, true>(out, p - 4, count);
        else
            i = halveRow<Store, false>(out, p, count - 1);
        p += static_cast<ptrdiff_t>(i) * stride;
    }
    for (; i + 4 <= count; i += 4, p += 4 * stride) {
        prefetchAhead(p);
        int p0, p1, p2, p3;
        memcpy(&p0, p, 4);
        memcpy(&p1, p + stride, 4);
        memcpy(&p2, p + 2 * stride, 4);
        memcpy(&p3, p + 3 * stride, 4);
        const __m128i low = _mm_unpacklo_epi32(_mm_cvtsi32_si128(p0), _mm_cvtsi32_si128(p1));
        const __m128i high = _mm_unpacklo_epi32(_mm_cvtsi32_si128(p2), _mm_cvtsi32_si128(p3));
        Store::put(out + i * 4, _mm_unpacklo_epi64(low, high));
    }
#endif
    for (; i < count; ++i, p += stride) memcpy(out + i * 4, p, 4);
}

// Each source pixel twice, from `in` on (exact doublings).
template <typename Store>
void doubleRow(uint8_t* out, const uint8_t* in, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        prefetchAhead(in + (i / 2) * 4);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (i / 2) * 4));
        Store::put(out + i * 4, _mm_unpacklo_epi32(v, v));
        Store::put(out + i * 4 + 16, _mm_unpackhi_epi32(v, v));
    }
#endif
    for (; i < count; ++i) memcpy(out + i * 4, in + (i / 2) * 4, 4);
}

// How a row of the column run is sampled; the same for every row of a draw.
struct RowKind {
    enum Kind { kCopy, kEvenStep, kDoubling, kTable } kind = kTable;
    int step = 0;
    int lead = 0;  // doubling: pixels sampled one by one before the pairs start
};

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
    for (int i = lead; i < count; ++i)
        if (columns[i] != columns[lead] + (i - lead) / 2) return row;
    row.kind = RowKind::kDoubling;
    row.lead = lead;
    return row;
}

template <typename Store>
void sampleRow(const RowKind& row, uint8_t* out, const uint8_t* in, const int* columns, int count) {
    switch (row.kind) {
        case RowKind::kCopy:
            copySpan(out, in + static_cast<size_t>(columns[0]) * 4, static_cast<size_t>(count) * 4);
            return;
        case RowKind::kEvenStep:
            gatherRowEven<Store>(out, in, columns[0], row.step, count);
            return;
        case RowKind::kDoubling:
            if (row.lead > 0) memcpy(out, in + static_cast<size_t>(columns[0]) * 4, 4);
            doubleRow<Store>(out + row.lead * 4, in + static_cast<size_t>(columns[row.lead]) * 4, count - row.lead);
            return;
        case RowKind::kTable:
            gatherRow<Store>(out, in, columns, count);
            return;
    }
}

// Targets at least this large are written with streaming stores.
constexpr size_t kStreamingBytes = size_t(8) << 20;

bool streamsWell(const Surface& target, const RowKind& kind, int x0, size_t spanBytes, int rows) {
#if defined(__SSE2__)
    if (kind.kind == RowKind::kCopy || spanBytes * static_cast<size_t>(rows) < kStreamingBytes) return false;
    const uintptr_t firstStore =
        reinterpret_cast<uintptr_t>(target.pixels) + static_cast<uintptr_t>(x0 + kind.lead) * 4;
    return firstStore % 16 == 0 && target.rowBytes % 16 == 0;
#else
    (void)target, (void)kind, (void)x0, (void)spanBytes, (void)rows;
    return false;
#endif
}

template <typename Store>
void drawRows(const Surface& target, const Source& source, const RowKind& kind, const int* columnRun, int x0,
              int count, const int* rows, int rowsFrom, int y0, int y1, bool copyRepeats) {
    const size_t spanBytes = static_cast<size_t>(count) * 4;
    int previousSourceRow = -1;
    const uint8_t* previousOut = nullptr;
    for (int y = y0; y < y1; ++y) {
        const int sy = rows[y - rowsFrom];
        uint8_t* out = target.pixels + target.rowBytes * static_cast<size_t>(y) + static_cast<size_t>(x0) * 4;
        if (copyRepeats && sy == previousSourceRow) {
            copySpan(out, previousOut, spanBytes);
        } else {
            sampleRow<Store>(kind, out, source.pixels + source.rowBytes * static_cast<size_t>(sy), columnRun, count);
        }
        previousSourceRow = sy;
        previousOut = out;
    }
}

void drawRuns(const Surface& target, const Source& source, const int* columnRun, int x0, int count, const int* rows,
              int rowsFrom, int y0, int y1) {
    if (count <= 0) return;
    const size_t spanBytes = static_cast<size_t>(count) * 4;
    const RowKind kind = classifyColumns(columnRun, count);
    if (streamsWell(target, kind, x0, spanBytes, y1 - y0)) {
        // Streamed rows are not in cache to copy from: repeats are sampled again.
        drawRows<StreamingStore>(target, source, kind, columnRun, x0, count, rows, rowsFrom, y0, y1, false);
#if defined(__SSE2__)
        _mm_sfence();
#endif
        return;
    }
    // A repeated source row is a copy of the row just drawn, except for doublings, where
    // sampling the narrower source row again reads less.
    drawRows<CachedStore>(target, source, kind, columnRun, x0, count, rows, rowsFrom, y0, y1,
                          kind.kind != RowKind::kDoubling);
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

