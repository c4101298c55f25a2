// When a libjpeg job is worth spreading over the pool, and the knobs white-box tests turn.
#include <atomic>

#include "codec/backends/libjpeg_parallel.h"
#include "codec/backends/jpeg_band_stream.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace libjpeg {

namespace {

// Below this a frame codes as fast on the caller's thread: each chunk or piece costs a libjpeg
// set-up and the pool's threads must wake. bench/compare measured 320x240 break-even to slower
// when spread (decode on two threads 0.87 of one), 640x480 faster on every thread count.
constexpr long kDefaultMinimumPixels = 640L * 360L;
// A thread's share of a spread frame is at least this part of the least frame worth spreading
// (640x480 on 7 threads was slower than on 4: 2.4-2.6x against 1.8-2.2x of one thread).
constexpr long kSharesOfTheLeastFrame = 4;

std::atomic<int> sChunkRows{0};
std::atomic<long> sMinimumPixels{-1};

}  // namespace

void setChunkRowsForTesting(int rows) { sChunkRows.store(rows > 0 ? rows : 0, std::memory_order_relaxed); }

void setParallelMinimumPixelsForTesting(long pixels) {
    sMinimumPixels.store(pixels >= 0 ? pixels : -1, std::memory_order_relaxed);
}

int chunkRows(int fallback) {
    const int rows = sChunkRows.load(std::memory_order_relaxed);
    return rows > 0 ? rows : fallback;
}

long fewestPixelsFor(long fallback) {
    const long set = sMinimumPixels.load(std::memory_order_relaxed);
    return set >= 0 ? set : fallback;
}

int parallelThreadsFor(long pixels, int rows, int rowsPerChunk, long fewestPixels) {
    const long minimum = fewestPixelsFor(fewestPixels >= 0 ? fewestPixels : kDefaultMinimumPixels);
    if (pixels < minimum || rowsPerChunk <= 0) return 1;
    const int chunks = (rows + rowsPerChunk - 1) / rowsPerChunk;
    if (chunks < 2) return 1;
    int threads = workerCount();
    // Every thread sets up its own codec object and has to be woken: a share of the frame much
    // smaller than the least frame worth spreading costs more than it saves.
    const long perThread = fewestPixelsFor(kDefaultMinimumPixels) / kSharesOfTheLeastFrame;
    if (perThread > 0 && pixels / perThread < threads) threads = static_cast<int>(pixels / perThread);
    if (threads > chunks) threads = chunks;
    if (threads < 2) return 1;
    // The run lasts as many rounds of chunks as the busiest thread takes; no more threads than
    // those rounds need (8 chunks take two rounds on 4 threads as on 7, with three set-ups less).
    const int rounds = (chunks + threads - 1) / threads;
    return (chunks + rounds - 1) / rounds;
}

int encodeChunkLength(int units, int threads, int most) {
    if (units <= 0 || threads <= 0 || most <= 0) return 1;
    // Two chunks a thread at least, so that a thread that starts late leaves a chunk to the
    // others; more when they share the units out more evenly.
    constexpr int kFewestPerThread = 2;
    constexpr int kMostPerThread = 4;
    int best = 1;
    long bestLoad = -1;
    for (int perThread = kFewestPerThread; perThread <= kMostPerThread; ++perThread) {
        const long wanted = static_cast<long>(threads) * perThread;
        long length = (units + wanted - 1) / wanted;
        if (length > most) length = most;
        const long chunks = (units + length - 1) / length;
        const long busiest = (chunks + threads - 1) / threads * length;
        if (bestLoad < 0 || busiest < bestLoad) {
            bestLoad = busiest;
            best = static_cast<int>(length);
        }
    }
    return best;
}

bool locateFrameHeight(const unsigned char* data, std::size_t size, std::size_t& heightAt, std::size_t& dataStart) {
    jpegscan::StreamParts parts;
    if (!jpegscan::locateStreamParts(data, size, parts)) return false;
    heightAt = parts.heightAt;
    dataStart = parts.dataStart;
    return true;
}

}  // namespace libjpeg
}  // namespace kiv
