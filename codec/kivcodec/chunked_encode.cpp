// One frame encoded on several threads. With a restart marker every N rows of MCUs and the fixed
// standard Huffman tables, a run of whole restart intervals compressed by a compress object of
// its own gives the very bytes one object writes for those rows: the marker resets the DC
// predictors and flushes the bit buffer as the end of a stream does. Chunks of intervals are
// compressed on the pool, each into its region of the frame's output area, and spliced behind
// the first chunk's header (its frame height set to the whole frame's) with the restart markers
// numbered on. The frame is cut into two to four chunks a thread, whole intervals each
// (libjpeg::encodeChunkLength): every chunk costs a compressor set-up, and a thread that starts
// late still finds one left for the others. The cut never changes a byte of the stream. The compressors and output areas are the ones the libjpeg encoder backend keeps
// between calls (codec/backends/libjpeg_chunk_areas.h).
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "codec/backends/libjpeg_chunk_areas.h"
#include "codec/backends/libjpeg_parallel.h"
#include "codec/kivcodec/jpeg_encode.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/memory_advice.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace codec {
namespace {

using libjpeg::ChunkCompressor;
using libjpeg::ChunkOutput;

constexpr int kMostThreads = 64;
constexpr std::size_t kHeaderRoom = 4096;

struct Frame {
    const kivcodec_planes& image;
    const kivcodec_encode_options& options;
    bool grey;
    int chunkLines;  // image lines per chunk
    int intervalsPerChunk;
    int chunkCount;
    ChunkOutput* chunks;
    uint8_t* regions;  // every chunk's region, one after another
    std::size_t regionBytes;
    ChunkCompressor** compressors;  // one a worker, kept after the splice
    std::atomic<int> nextChunk{0};
    std::atomic<bool> failed{false};
    // Into a buffer of the size the one-thread encode would guess (null when memory was short);
    // chunks beyond the guess are copied once the stream is grown to its size.
    libjpeg::ChunkSplice splice{};
};

// Lines [top, top + lines) of the frame as a stream of their own, the first chunk's with the
// metadata; in a frame of its own under the compressor's recovery point.
__attribute__((noinline)) bool compressChunk(ChunkCompressor& c, const Frame& f, RowFeeder& feeder, int index, int top,
                                             int lines) {
    kivcodec_encode_options options = f.options;
    if (index > 0) options.segment_count = 0, options.icc_length = 0;
    if (setjmp(c.recovery)) return false;
    setEncodeParameters(&c.cinfo, f.image, options, lines);
    jpeg_start_compress(&c.cinfo, TRUE);
    writeMetadata(&c.cinfo, options);
    feeder.feed(&c.cinfo, top, lines);
    jpeg_finish_compress(&c.cinfo);
    return true;
}

bool encodeChunk(Frame& f, ChunkCompressor& c, RowFeeder& feeder, int index) {
    ChunkOutput& out = f.chunks[index];
    const int top = index * f.chunkLines;
    const int lines = std::min(f.chunkLines, f.image.height - top);
    libjpeg::aimAtRegion(c, f.regions + static_cast<std::size_t>(index) * f.regionBytes, f.regionBytes);
    const bool compressed = compressChunk(c, f, feeder, index, top, lines);
    libjpeg::takeChunkBytes(c, out);
    return compressed && libjpeg::prepareChunkStream(out, index, f.image.height, index * f.intervalsPerChunk);
}

// One worker: its compressor and row feeder, then chunks from the queue until none is left.
void encodeChunks(Frame& f, int worker) {
    ChunkCompressor* c = libjpeg::takeCompressor();
    f.compressors[worker] = c;
    RowFeeder feeder(f.image, f.grey);
    bool ok = c && feeder.prepare();
    while (ok && !f.failed.load(std::memory_order_relaxed)) {
        const int index = f.nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (index >= f.chunkCount) break;
        if (!encodeChunk(f, *c, feeder, index)) {
            // Stopped anywhere in libjpeg: not kept.
            libjpeg::dropCompressor(c);
            f.compressors[worker] = nullptr;
            ok = false;
            break;
        }
        f.chunks[index].done.store(true, std::memory_order_release);
        libjpeg::placeFinishedChunks(f.splice);
    }
    if (!ok) f.failed.store(true, std::memory_order_relaxed);
}

// The spliced stream in the output buffer, grown to it when the guess was short (the chunks
// beyond the guess copied then), or shrunk to it; null when a chunk failed or memory is short,
// the output then freed.
uint8_t* finishStream(Frame& f, std::size_t& size) {
    libjpeg::ChunkSplice& s = f.splice;
    if (f.failed.load(std::memory_order_relaxed) || s.placedUnderLock < f.chunkCount || !s.out) {
        std::free(s.out);
        s.out = nullptr;
        return nullptr;
    }
    const std::size_t total = s.streamBytes;
    const std::size_t guessed = s.capacity;
    auto* resized = static_cast<uint8_t*>(std::realloc(s.out, total ? total : 1));
    if (!resized && total > guessed) {
        std::free(s.out);
        s.out = nullptr;
        return nullptr;
    }
    if (resized) s.out = resized;
    for (int i = 0; i < f.chunkCount && total > guessed; ++i) {
        const ChunkOutput& c = f.chunks[i];
        const bool last = i == f.chunkCount - 1;
        if (c.streamAt + libjpeg::splicedBytes(c, i, last) > guessed)
            libjpeg::spliceChunk(c, i, last, i * f.intervalsPerChunk, s.out + c.streamAt);
    }
    size = total;
    uint8_t* out = s.out;
    s.out = nullptr;
    return out;
}

}  // namespace

bool encodeChunked(const kivcodec_planes& image, const kivcodec_encode_options& options, uint8_t*& jpeg,
                   std::size_t& size) {
    const uint32_t multiPass = KIVCODEC_ENCODE_PROGRESSIVE | KIVCODEC_ENCODE_OPTIMIZE;
    if (options.restart_rows <= 0 || (options.flags & multiPass) || options.threads == 1) return false;
    const Family family = familyOf(image.format);
    const bool grey = (options.flags & KIVCODEC_ENCODE_GREY) || family == Family::Grey;
    // Lines per MCU row as setEncodeParameters lays the components out.
    int mcuLines = 16;
    if (grey || family == Family::Yuv422Packed || (family == Family::Rgb && options.sampling != KIVCODEC_SAMPLING_420))
        mcuLines = 8;
    const int mcuRows = (image.height + mcuLines - 1) / mcuLines;
    int threads = libjpeg::parallelThreadsFor(static_cast<long>(image.width) * image.height, mcuRows,
                                              options.restart_rows);
    if (options.threads > 0 && options.threads < threads) threads = options.threads;
    if (threads > kMostThreads) threads = kMostThreads;
    if (threads <= 1) return false;

    const int intervals = (mcuRows + options.restart_rows - 1) / options.restart_rows;
    const int intervalsPerChunk = libjpeg::encodeChunkLength(intervals, threads, intervals);
    const int rowsPerChunk = intervalsPerChunk * options.restart_rows;
    const int chunkLines = rowsPerChunk * mcuLines;
    const int chunkCount = (mcuRows + rowsPerChunk - 1) / rowsPerChunk;
    if (chunkCount < 2) return false;
    threads = std::min(threads, chunkCount);
    // Room for two bytes a pixel of the chunk's lines: a chunk that needs more spills.
    const std::size_t regionBytes = kHeaderRoom +
                                    static_cast<std::size_t>(image.width) * static_cast<std::size_t>(chunkLines) * 2;
    libjpeg::FrameArea* area = libjpeg::takeFrameArea(chunkCount, regionBytes);
    if (!area) return false;
    ChunkCompressor* compressors[kMostThreads] = {};
    const std::size_t guess = expectedJpegBytes(image, options);
    auto* guessed = static_cast<uint8_t*>(std::malloc(guess));
    if (guessed) adviseHugePages(guessed, guess);
    Frame frame{image,      options,      grey,        chunkLines,  intervalsPerChunk,
                chunkCount, area->chunks, area->bytes, regionBytes, compressors};
    frame.splice.chunks = area->chunks;
    frame.splice.chunkCount = chunkCount;
    frame.splice.intervalsPerChunk = intervalsPerChunk;
    frame.splice.out = guessed;
    frame.splice.capacity = guessed ? guess : 0;
    auto body = [&frame](int worker) { encodeChunks(frame, worker); };
    parallelFor(threads, body, threads);

    uint8_t* out = finishStream(frame, size);
    if (out) jpeg = out;
    libjpeg::keepCompressors(compressors, threads);
    libjpeg::keepFrameArea(area, chunkCount);
    return out != nullptr;
}

}  // namespace codec
}  // namespace kiv
