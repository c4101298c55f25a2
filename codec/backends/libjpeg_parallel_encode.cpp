// One frame encoded on several threads. The encoder ends every MCU row with a restart marker,
// which resets the DC predictors and flushes the bit buffer, and its Huffman tables are the fixed
// standard ones: a run of rows compressed by a compress object of its own therefore gives the
// very bytes that one object compressing the whole frame writes for those rows. Chunks of rows
// are taken from a queue by the pool's threads, each with its own compress object, scratch,
// recovery point and growing output area, then spliced behind the first chunk's header (its
// frame height set to the whole frame's) with the restart markers numbered on through the frame.
//
// A frame is cut into two to four chunks a thread (encodeChunkLength): each chunk costs a
// compressor set-up, and a thread that wakes late or is stopped by the machine's other work
// still finds a chunk left for the others. A chunk is copied to its place in the job's output buffer as soon as the chunks
// before it are done, by the thread that finished the last of them, while the others still
// compress. Only bytes that the single-thread encode writes at the same places go there, and only
// where they lie inside the buffer: a chunk that failed or a stream that does not fit hands the
// frame back to the single-thread encode, which then writes those bytes again, meets the same
// condition and reports it in its own words.
#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/backends/libjpeg_chunk_areas.h"
#include "codec/backends/libjpeg_band_feeder.h"
#include "codec/backends/libjpeg_compress_parameters.h"
#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace libjpeg {

namespace {

constexpr int kMostChunkRows = kMostChunkBands;
constexpr int kMostDimension = 65500;  // libjpeg's own limit; larger frames fail as they always did
constexpr std::size_t kHeaderRoom = 1024;
constexpr unsigned char kRestart0 = 0xD0;
constexpr int kMostThreadsPerJob = 64;

struct EncodeContext {
    android::jpeg_encoder& job;
    int imageHeight;
    int rows;  // MCU rows of the frame, one band each
    int rowsPerChunk;
    int chunkCount;
    std::size_t capacity;
    ChunkOutput* chunks;
    JOCTET* frameBytes;             // every chunk's region, one after another
    std::size_t regionBytes;        // bytes of one region
    ChunkCompressor** compressors;  // one a worker, given back after the splice
    pthread_t caller;
    std::atomic<int> nextChunk{0};
    std::atomic<bool> failed{false};
    ChunkSplice splice;  // into the job's output buffer
    // Read and written by the caller's thread only: chunks whose progress has been reported.
    int reportedChunks = 0;
    int& lastReported;
};

// The job's parameters on a compress object made for an earlier one, and a scratch for its rows.
bool prepareCompressor(ChunkCompressor& c, const android::jpeg_encoder& job) {
    if (!fitCompressorScratch(c, BandFeeder::scratchBytes(job.width))) return false;
    if (setjmp(c.recovery)) return false;
    // The object may have coded other layouts since it was made: described as a fresh one.
    c.cinfo.in_color_space = JCS_UNKNOWN;
    c.cinfo.image_width = static_cast<JDIMENSION>(job.width);
    c.cinfo.image_height = kEncodeBandLines;
    c.cinfo.input_components = 3;
    setCompressParameters(&c.cinfo, job.quality);
    return true;
}

// Compresses `lines` lines from image line `top` into the destination's buffer.
bool compressLines(ChunkCompressor& c, BandFeeder& feeder, ChunkOutput& out, int top, int lines) {
    if (setjmp(c.recovery)) return false;
    jpeg_compress_struct& cinfo = c.cinfo;
    cinfo.image_height = static_cast<JDIMENSION>(lines);
    jpeg_start_compress(&cinfo, TRUE);
    int band = 0;
    while (cinfo.next_scanline < cinfo.image_height) {
        if (!feeder.fill(top + static_cast<int>(cinfo.next_scanline)) ||
            jpeg_write_raw_data(&cinfo, feeder.planes(), kEncodeBandLines) == 0) {
            jpeg_abort_compress(&cinfo);
            return false;
        }
        out.bandEnds[band++] = bytesWritten(&cinfo);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}


bool encodeChunk(EncodeContext& ctx, ChunkCompressor& c, BandFeeder& feeder, int chunk) {
    ChunkOutput& out = ctx.chunks[chunk];
    const int top = chunk * ctx.rowsPerChunk * kEncodeBandLines;
    const int remaining = ctx.imageHeight - top;
    const int lines = remaining < ctx.rowsPerChunk * kEncodeBandLines ? remaining : ctx.rowsPerChunk * kEncodeBandLines;
    aimAtRegion(c, ctx.frameBytes + static_cast<std::size_t>(chunk) * ctx.regionBytes, ctx.regionBytes);
    const bool compressed = compressLines(c, feeder, out, top, lines);
    takeChunkBytes(c, out);
    const int firstBand = chunk * ctx.rowsPerChunk;
    const int bands = ctx.rows - firstBand < ctx.rowsPerChunk ? ctx.rows - firstBand : ctx.rowsPerChunk;
    return compressed && prepareChunkStream(out, chunk, ctx.imageHeight, firstBand, bands);
}

void reportBand(EncodeContext& ctx, int band) {
    if (!ctx.job.listener) return;
    const unsigned scanned = static_cast<unsigned>(band + 1) * kEncodeBandLines;
    const unsigned progress = scanned * 10u / static_cast<unsigned>(ctx.imageHeight);
    if (static_cast<int>(progress) > ctx.lastReported) {
        ctx.lastReported = static_cast<int>(progress);
        ctx.job.listener->onEncoderEvent(0, ctx.lastReported);
    }
}

// Reports, on the caller's thread and in frame order, the progress of each band of the placed
// chunks that the single-thread encode would have reported: every band whose bytes it would have
// written with room left in the output buffer.
void reportPlacedChunks(EncodeContext& ctx) {
    const int placed = ctx.splice.placed.load(std::memory_order_acquire);
    for (; ctx.reportedChunks < placed; ++ctx.reportedChunks) {
        const int chunk = ctx.reportedChunks;
        const ChunkOutput& out = ctx.chunks[chunk];
        // Chunks after the first lose their header and gain the restart marker before their row:
        // where the chunk's own stream would start in the spliced one.
        const std::size_t start = chunk == 0 ? 0 : out.streamAt + 2 - out.headerBytes;
        const int firstBand = chunk * ctx.rowsPerChunk;
        const int bands = ctx.rows - firstBand < ctx.rowsPerChunk ? ctx.rows - firstBand : ctx.rowsPerChunk;
        for (int b = 0; b < bands && start + out.bandEnds[b] < ctx.capacity; ++b) reportBand(ctx, firstBand + b);
    }
}

void encodeChunks(void* context, int worker) {
    EncodeContext& ctx = *static_cast<EncodeContext*>(context);
    const bool onCaller = pthread_equal(pthread_self(), ctx.caller) != 0;
    ChunkCompressor* c = takeCompressor();
    ctx.compressors[worker] = c;
    bool ok = c && prepareCompressor(*c, ctx.job);
    if (ok) {
        BandFeeder feeder(ctx.job, ctx.imageHeight, c->scratch);
        while (!ctx.failed.load(std::memory_order_relaxed)) {
            const int chunk = ctx.nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= ctx.chunkCount) break;
            if (!encodeChunk(ctx, *c, feeder, chunk)) {
                ok = false;
                break;
            }
            ctx.chunks[chunk].done.store(true, std::memory_order_release);
            placeFinishedChunks(ctx.splice);
            if (onCaller) reportPlacedChunks(ctx);
        }
    }
    if (!ok) {
        ctx.failed.store(true, std::memory_order_relaxed);
        // Stopped anywhere in libjpeg: not kept.
        dropCompressor(c);
        ctx.compressors[worker] = nullptr;
    }
}

bool isChunkable(const android::jpeg_encoder& job, int imageHeight) {
    const bool format = job.format == android::RAW_NV12 || job.format == android::RAW_NV21 ||
                        isPackedEncoderInput(job.format);
    return format && job.inBuf && job.outBuf && job.outBufSize > 0 && job.width > 0 && job.width <= kMostDimension &&
           imageHeight > 0 && imageHeight <= kMostDimension;
}

}  // namespace

// Restart markers are numbered 0 to 7 from each compress object's first row on; in the frame
// they go on from the chunk's first row. Inside entropy-coded data a 0xFF byte is followed by a
// stuffed zero unless it starts a marker, so the scan finds exactly the restart markers.
void renumberRestarts(JOCTET* data, std::size_t begin, std::size_t end, int firstRow) {
    if (firstRow % 8 == 0) return;
    JOCTET* at = data + begin;
    JOCTET* const stop = data + end;
    while (at + 1 < stop) {
        at = static_cast<JOCTET*>(std::memchr(at, 0xFF, static_cast<std::size_t>(stop - at - 1)));
        if (!at) return;
        const unsigned code = at[1];
        if (code >= kRestart0 && code < kRestart0 + 8)
            at[1] = static_cast<JOCTET>(kRestart0 + ((code - kRestart0 + static_cast<unsigned>(firstRow)) & 7));
        at += 2;
    }
}

int encodeChunkRows(int rows, int threads) { return encodeChunkLength(rows, threads, kMostChunkRows); }

namespace {

// Where the restart marker after a row that ended at `from` starts: past the row's last bits,
// bytes of which a 0xFF is followed by a stuffed zero; `end` when it is not in the next few bytes.
std::size_t restartAfter(const JOCTET* data, std::size_t from, std::size_t end) {
    // The bit buffer flushed before a marker: at most eight bytes, each of them stuffed.
    constexpr std::size_t kMostFlushedBytes = 16;
    const std::size_t stop = end - from > kMostFlushedBytes + 2 ? from + kMostFlushedBytes + 2 : end;
    for (std::size_t at = from; at + 1 < stop; ++at) {
        if (data[at] != 0xFF) continue;
        const unsigned code = data[at + 1];
        if (code >= kRestart0 && code < kRestart0 + 8) return at;
        if (code != 0) return end;
        ++at;
    }
    return end;
}

}  // namespace

void renumberRestartsAfterBands(JOCTET* data, std::size_t begin, std::size_t end, const std::size_t* bandEnds,
                                int bands, int firstRow) {
    if (firstRow % 8 == 0) return;
    std::size_t markers[kMostChunkBands];
    int found = 0;
    for (int b = 0; b + 1 < bands && b < kMostChunkBands; ++b) {
        const std::size_t at = bandEnds[b] >= begin && bandEnds[b] < end ? restartAfter(data, bandEnds[b], end) : end;
        if (at == end) return renumberRestarts(data, begin, end, firstRow);
        markers[found++] = at;
    }
    for (int i = 0; i < found; ++i) {
        const unsigned code = data[markers[i] + 1];
        data[markers[i] + 1] = static_cast<JOCTET>(kRestart0 +
                                                   ((code - kRestart0 + static_cast<unsigned>(firstRow)) & 7));
    }
}

bool encodeInChunks(android::jpeg_encoder& job, int imageHeight, int& lastReported) {
    if (!isChunkable(job, imageHeight)) return false;
    const int rows = (imageHeight + kEncodeBandLines - 1) / kEncodeBandLines;
    int threads = parallelThreadsFor(static_cast<long>(job.width) * imageHeight, rows, 1);
    if (threads <= 1) return false;
    int rowsPerChunk = chunkRows(encodeChunkRows(rows, threads));
    if (rowsPerChunk > kMostChunkRows) rowsPerChunk = kMostChunkRows;
    const int chunkCount = (rows + rowsPerChunk - 1) / rowsPerChunk;
    if (chunkCount < 2) return false;
    if (threads > chunkCount) threads = chunkCount;
    // Room for the raw bytes of the chunk's lines: a chunk that needs more spills.
    const std::size_t regionBytes = kHeaderRoom + static_cast<std::size_t>(job.width) *
                                                      static_cast<std::size_t>(rowsPerChunk) * kEncodeBandLines * 2;

    ChunkCompressor* compressors[kMostThreadsPerJob] = {};
    FrameArea* frame = takeFrameArea(chunkCount, regionBytes);
    if (!frame) return false;
    ChunkOutput* chunks = frame->chunks;
    const int workers = threads < kMostThreadsPerJob ? threads : kMostThreadsPerJob;
    EncodeContext ctx{
        job,    imageHeight,  rows,        rowsPerChunk, chunkCount,     static_cast<std::size_t>(job.outBufSize),
        chunks, frame->bytes, regionBytes, compressors,  pthread_self(), {},
        {},     {},           0,           lastReported};
    ctx.splice.chunks = chunks;
    ctx.splice.chunkCount = chunkCount;
    ctx.splice.intervalsPerChunk = rowsPerChunk;
    ctx.splice.out = job.outBuf;
    ctx.splice.capacity = ctx.capacity;
    parallelFor(workers, encodeChunks, &ctx, workers);

    bool done = !ctx.failed.load(std::memory_order_relaxed);
    if (done) {
        reportPlacedChunks(ctx);
        // The single-thread encode needs one byte of room beyond its stream.
        done = ctx.reportedChunks == chunkCount && ctx.splice.streamBytes < ctx.capacity;
    }
    if (done) job.jpegSize = static_cast<int>(ctx.splice.streamBytes);
    keepCompressors(compressors, workers);
    keepFrameArea(frame, chunkCount);
    return done;
}

}  // namespace libjpeg
}  // namespace kiv
