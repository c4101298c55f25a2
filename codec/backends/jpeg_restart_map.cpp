// The walks over a scan's restart segments, one segment at a time on each thread.
#include "codec/backends/jpeg_restart_map.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kernels/worker_pool.h"

namespace kiv {
namespace jpegscan {

namespace {

// Segments taken in turn, more of them than threads, so that a thread the machine holds up
// leaves its share to the others.
constexpr int kTasksPerThread = 4;

struct WalkContext {
    const EntropyBits& data;
    const ScanShape& shape;
    Segment* segments;
    std::uint64_t segmentCount;
    McuStart* rows;
    std::uint64_t interval;
    std::uint64_t mcusPerRow;
    int tasks;
    pthread_t caller;
    bool spread;  // more than one thread was asked for
    std::chrono::steady_clock::time_point walkAloneUntil;
    std::atomic<bool> failed{false};
    std::atomic<int> othersStarted{0};  // tasks taken by threads other than the caller's
    std::atomic<bool> alone{false};     // the caller is walking by itself: the walks stop
};

// Walks segment `index` from its first bit with the predictors at 0, as libjpeg does after a
// restart marker, recording the rows that start in it.
bool walkSegment(WalkContext& ctx, std::uint64_t index) {
    Segment& segment = ctx.segments[index];
    const std::uint64_t first = index * ctx.interval;
    const std::uint64_t mcus = ctx.shape.mcus - first < ctx.interval ? ctx.shape.mcus - first : ctx.interval;
    const std::uint64_t end = first + mcus;
    // Bits past the segment are the next one's or the padding after the data: a walk that reads
    // into them has run into the marker.
    const EntropyBits view{ctx.data.bytes,
                           index + 1 < ctx.segmentCount ? ctx.segments[index + 1].firstBit : ctx.data.bits};
    std::uint64_t row = (first + ctx.mcusPerRow - 1) / ctx.mcusPerRow;
    if (row * ctx.mcusPerRow == first) ctx.rows[row++] = McuStart{segment.firstBit, {}};
    FirstBlocks blocks;
    if (!readFirstBlocks(view, ctx.shape, segment.firstBit, blocks)) return false;
    for (int c = 0; c < kMostComponents; ++c) {
        const bool inScan = c < ctx.shape.components;
        segment.firstDc[c] = inScan ? blocks.difference[c] : 0;
        segment.dcStart[c] = inScan ? static_cast<std::uint32_t>(blocks.dcStart[c] - segment.firstBit) : 0;
        segment.dcEnd[c] = inScan ? static_cast<std::uint32_t>(blocks.dcEnd[c] - segment.firstBit) : 0;
    }
    std::uint32_t dc[kMostComponents] = {};
    std::memcpy(dc, blocks.sum, sizeof dc);
    std::uint64_t bit = blocks.end;
    std::uint64_t mcu = first + 1;
    for (; row * ctx.mcusPerRow < end; ++row) {
        const std::uint64_t rowMcu = row * ctx.mcusPerRow;
        if (!walkMcus(view, ctx.shape, bit, rowMcu - mcu, dc)) return false;
        mcu = rowMcu;
        McuStart& start = ctx.rows[row];
        start.bit = bit;
        std::memcpy(start.dc, dc, sizeof dc);
    }
    if (!walkMcus(view, ctx.shape, bit, end - mcu, dc)) return false;
    // A whole byte left before the marker is data libjpeg passes over with a warning.
    if (view.bits - bit >= 8) return false;
    segment.endBit = bit;
    std::memcpy(segment.endDc, dc, sizeof dc);
    return true;
}

void walkTask(WalkContext& ctx, int task) {
    const std::uint64_t count = ctx.segmentCount;
    const std::uint64_t from = count * static_cast<std::uint64_t>(task) / static_cast<std::uint64_t>(ctx.tasks);
    const std::uint64_t to = count * static_cast<std::uint64_t>(task + 1) / static_cast<std::uint64_t>(ctx.tasks);
    for (std::uint64_t i = from; i < to; ++i) {
        if (ctx.failed.load(std::memory_order_relaxed)) return;
        if (!walkSegment(ctx, i)) {
            ctx.failed.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

// As for the resynchronising walks: a caller that finds itself walking alone for longer than a
// pool thread takes to wake gives the walks up and decodes the stream by itself.
void walkSegments(void* context, int task) {
    WalkContext& ctx = *static_cast<WalkContext*>(context);
    if (ctx.alone.load(std::memory_order_relaxed)) return;
    const bool onCaller = pthread_equal(pthread_self(), ctx.caller) != 0;
    if (!onCaller) ctx.othersStarted.fetch_add(1, std::memory_order_relaxed);
    walkTask(ctx, task);
    if (ctx.spread && onCaller && ctx.othersStarted.load(std::memory_order_relaxed) == 0 &&
        walkedAloneTooLong(ctx.walkAloneUntil))
        ctx.alone.store(true, std::memory_order_relaxed);
}

}  // namespace

RestartMap::~RestartMap() { release(); }

void RestartMap::release() {
    std::free(mSegments);
    std::free(mStarts);
    std::free(mRows);
    mSegments = nullptr;
    mStarts = nullptr;
    mRows = nullptr;
    mSegmentCapacity = mSegmentCount = 0;
    mRowCapacity = mRowCount = 0;
}

// Records for `segments` segments and `rows` rows, cleared; those of an earlier build when they
// are large enough.
bool RestartMap::fit(std::uint64_t segments, std::uint64_t rows) {
    mSegmentCount = mRowCount = 0;
    if (mSegmentCapacity < segments) {
        std::free(mSegments);
        std::free(mStarts);
        mSegmentCapacity = 0;
        mSegments = static_cast<Segment*>(std::malloc(static_cast<std::size_t>(segments) * sizeof(Segment)));
        mStarts = static_cast<std::uint64_t*>(std::malloc(static_cast<std::size_t>(segments) * sizeof(std::uint64_t)));
        if (!mSegments || !mStarts) return false;
        mSegmentCapacity = segments;
    }
    if (mRowCapacity < rows) {
        std::free(mRows);
        mRowCapacity = 0;
        mRows = static_cast<McuStart*>(std::malloc(static_cast<std::size_t>(rows) * sizeof(McuStart)));
        if (!mRows) return false;
        mRowCapacity = rows;
    }
    std::memset(mSegments, 0, static_cast<std::size_t>(segments) * sizeof(Segment));
    std::memset(mRows, 0, static_cast<std::size_t>(rows) * sizeof(McuStart));
    return true;
}

bool RestartMap::build(const std::uint8_t* data, std::size_t size, const ScanShape& shape, std::uint64_t interval,
                       std::uint64_t mcusPerRow, int threads, std::int64_t memoryLimit, EntropyBits& bits,
                       std::chrono::nanoseconds aloneAfter) {
    mSegmentCount = mRowCount = 0;
    if (interval == 0 || interval > 0xFFFF || mcusPerRow == 0 || shape.mcus == 0 || shape.blocks < 1) return false;
    const std::uint64_t segments = (shape.mcus + interval - 1) / interval;
    const std::uint64_t rows = (shape.mcus + mcusPerRow - 1) / mcusPerRow;
    // Every segment takes a marker of two bytes and at least one byte of data.
    if (segments > size / 3 + 1) return false;
    const std::uint64_t bytes = segments * (sizeof(Segment) + sizeof(std::uint64_t)) + rows * sizeof(McuStart);
    if (memoryLimit < 0 || bytes > static_cast<std::uint64_t>(memoryLimit)) return false;
    if (!fit(segments, rows)) {
        release();
        return false;
    }
    if (!unstuffSegments(data, size, segments, mStarts, bits, threads)) return false;
    for (std::uint64_t i = 0; i < segments; ++i) mSegments[i].firstBit = mStarts[i];
    mSegmentCount = segments;
    mRowCount = rows;
    mInterval = interval;
    mMcusPerRow = mcusPerRow;
    mMcus = shape.mcus;
    const std::uint64_t most = static_cast<std::uint64_t>(threads > 1 ? threads : 1) * kTasksPerThread;
    const int tasks = static_cast<int>(segments < most ? segments : most);
    WalkContext ctx{bits,
                    shape,
                    mSegments,
                    segments,
                    mRows,
                    interval,
                    mcusPerRow,
                    tasks,
                    pthread_self(),
                    threads != 1,
                    std::chrono::steady_clock::now() + aloneAfter};
    parallelFor(tasks, walkSegments, &ctx, threads);
    if (ctx.alone.load(std::memory_order_relaxed)) {
        noteWalkedAlone();
        return false;
    }
    return !ctx.failed.load(std::memory_order_relaxed);
}

McuStart RestartMap::start(std::uint64_t mcu) const {
    if (mcu < mMcus && mcu % mMcusPerRow == 0) return mRows[mcu / mMcusPerRow];
    const Segment& last = mSegments[mSegmentCount - 1];
    McuStart end;
    end.bit = last.endBit;
    std::memcpy(end.dc, last.endDc, sizeof end.dc);
    return end;
}

}  // namespace jpegscan
}  // namespace kiv
