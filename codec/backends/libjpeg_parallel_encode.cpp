// One frame encoded on several threads. The encoder ends every MCU row with a restart marker,
// which resets the DC predictors and flushes the bit buffer, and its Huffman tables are the fixed
// standard ones: a run of rows compressed by a compress object of its own therefore gives the
// very bytes that one object compressing the whole frame writes for those rows. Chunks of rows
// are taken from a queue by the pool's threads, each with its own compress object, scratch,
// recovery point and growing output area, then spliced behind the first chunk's header (its
// frame height set to the whole frame's) with the restart markers numbered on through the frame.
//
// Nothing is written into the job's output buffer before every chunk has succeeded and the
// spliced stream is known to fit it; anything else hands the frame back to the single-thread
// encode, which then meets the same condition and reports it in its own words.
#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/backends/kept_areas.h"
#include "codec/backends/libjpeg_arena.h"
#include "codec/backends/libjpeg_band_feeder.h"
#include "codec/backends/libjpeg_compress_parameters.h"
#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace libjpeg {

namespace {

constexpr int kDefaultChunkRows = 4;
constexpr int kMostChunkRows = 64;
constexpr int kMostDimension = 65500;  // libjpeg's own limit; larger frames fail as they always did
constexpr std::size_t kHeaderRoom = 1024;
constexpr unsigned char kRestart0 = 0xD0;
constexpr int kMostThreadsPerJob = 64;

// A chunk's output: its region of the frame's output area, and when the chunk outgrows that, a
// buffer of its own that doubles whenever libjpeg fills it.
struct GrowingDestination {
    jpeg_destination_mgr pub;
    JOCTET* buffer;
    std::size_t capacity;
    JOCTET* spill;  // owned: the buffer once the region was full, else null
};

void growingInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
}

// A refused growth answers FALSE: libjpeg then suspends the band or fails the markers, and either
// way the chunk fails.
boolean growingEmpty(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    const std::size_t larger = dest->capacity * 2;
    auto* grown = static_cast<JOCTET*>(std::realloc(dest->spill, larger));
    if (!grown) return FALSE;
    if (!dest->spill) std::memcpy(grown, dest->buffer, dest->capacity);
    dest->spill = grown;
    dest->buffer = grown;
    dest->pub.next_output_byte = grown + dest->capacity;
    dest->pub.free_in_buffer = larger - dest->capacity;
    dest->capacity = larger;
    return TRUE;
}

void growingTerm(j_compress_ptr) {}

std::size_t bytesWritten(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    return dest->capacity - dest->pub.free_in_buffer;
}

// What a chunk leaves for the splice.
struct ChunkOutput {
    JOCTET* data = nullptr;   // the chunk's own stream, from its SOI to its EOI
    JOCTET* spill = nullptr;  // owned, when `data` outgrew the chunk's region
    std::size_t size = 0;
    std::size_t headerBytes = 0;                // up to the first entropy-coded byte
    std::size_t streamAt = 0;                   // where its part of the spliced stream starts
    std::size_t bandEnds[kMostChunkRows] = {};  // bytes written when each band had been taken
    std::atomic<bool> done{false};
};

struct ChunkCompressor;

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
    // Read and written by the caller's thread only: how far the chunks, in order, are accounted.
    int frontier = 0;
    std::size_t streamBytes = 0;  // bytes of the spliced stream up to the frontier
    int& lastReported;
};

// A worker's compress object with its error manager and recovery point, its feeder's scratch,
// kept between calls.
struct ChunkCompressor {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    std::jmp_buf recovery;
    GrowingDestination* dest = nullptr;
    bool created = false;
    std::uint8_t* scratch = nullptr;
    std::size_t scratchBytes = 0;
    ChunkCompressor* next = nullptr;  // in the cache
};

// A libjpeg error in a chunk is not reported here: the single-thread encode that takes the frame
// over meets it again and reports it.
void chunkErrorExit(j_common_ptr cinfo) {
    std::longjmp(static_cast<ChunkCompressor*>(cinfo->client_data)->recovery, 1);
}

bool createCompressor(ChunkCompressor& c) {
    std::memset(&c.cinfo, 0, sizeof c.cinfo);
    if (setjmp(c.recovery)) return false;
    c.cinfo.err = jpeg_std_error(&c.jerr);
    c.jerr.error_exit = chunkErrorExit;
    c.cinfo.client_data = &c;
    jpeg_CreateCompress(&c.cinfo, JPEG_LIB_VERSION, sizeof c.cinfo);
    c.created = true;
    c.cinfo.client_data = &c;
    useArenaMemory(reinterpret_cast<j_common_ptr>(&c.cinfo));
    c.dest = static_cast<GrowingDestination*>((*c.cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&c.cinfo),
                                                                          JPOOL_PERMANENT, sizeof(GrowingDestination)));
    *c.dest = GrowingDestination{};
    c.dest->pub.init_destination = growingInit;
    c.dest->pub.empty_output_buffer = growingEmpty;
    c.dest->pub.term_destination = growingTerm;
    c.cinfo.dest = &c.dest->pub;
    return true;
}

// The job's parameters on a compress object made for an earlier one, and a scratch for its rows.
bool prepareCompressor(ChunkCompressor& c, const android::jpeg_encoder& job) {
    const std::size_t scratch = BandFeeder::scratchBytes(job.width);
    if (c.scratchBytes < scratch) {
        std::free(c.scratch);
        c.scratchBytes = 0;
        c.scratch = static_cast<std::uint8_t*>(std::malloc(scratch));
        if (!c.scratch) return false;
        c.scratchBytes = scratch;
    }
    if (!c.created && !createCompressor(c)) return false;
    if (setjmp(c.recovery)) return false;
    c.cinfo.image_width = static_cast<JDIMENSION>(job.width);
    c.cinfo.image_height = kEncodeBandLines;
    c.cinfo.input_components = 3;
    setCompressParameters(&c.cinfo, job.quality);
    return true;
}

void destroyCompressor(ChunkCompressor* c) {
    // Also after a creation that failed half-way: the memory manager may already be there.
    jpeg_destroy_compress(&c->cinfo);
    std::free(c->scratch);
    delete c;
}

// What a call needs beyond its workers' compressors: the chunks' records and the frame's output
// area, in which every chunk has a region of its own.
struct FrameArea {
    ChunkOutput* chunks = nullptr;
    int chunkCapacity = 0;
    JOCTET* bytes = nullptr;
    std::size_t byteCapacity = 0;
    FrameArea* next = nullptr;  // in the cache
};

void destroyFrameArea(FrameArea* f) {
    std::free(f->chunks);
    std::free(f->bytes);
    delete f;
}

// Kept between calls (codec/backends/kept_areas.h).
KIV_KEPT_AREAS(keptCompressors, ChunkCompressor, destroyCompressor, 32);
KIV_KEPT_AREAS(keptFrames, FrameArea, destroyFrameArea, 2);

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


// Checks the chunk's stream and prepares it for the splice: the first chunk carries the frame's
// height, every chunk the frame's restart numbers.
bool prepareChunkStream(EncodeContext& ctx, int chunk, ChunkOutput& out) {
    std::size_t heightAt = 0;
    if (!locateFrameHeight(out.data, out.size, heightAt, out.headerBytes)) return false;
    if (out.size < out.headerBytes + 2 || out.data[out.size - 2] != 0xFF || out.data[out.size - 1] != JPEG_EOI)
        return false;
    if (chunk == 0) {
        out.data[heightAt] = static_cast<JOCTET>(ctx.imageHeight >> 8);
        out.data[heightAt + 1] = static_cast<JOCTET>(ctx.imageHeight & 0xFF);
    }
    renumberRestarts(out.data, out.headerBytes, out.size - 2, chunk * ctx.rowsPerChunk);
    return true;
}

bool encodeChunk(EncodeContext& ctx, ChunkCompressor& c, BandFeeder& feeder, int chunk) {
    ChunkOutput& out = ctx.chunks[chunk];
    const int top = chunk * ctx.rowsPerChunk * kEncodeBandLines;
    const int remaining = ctx.imageHeight - top;
    const int lines = remaining < ctx.rowsPerChunk * kEncodeBandLines ? remaining : ctx.rowsPerChunk * kEncodeBandLines;
    c.dest->buffer = ctx.frameBytes + static_cast<std::size_t>(chunk) * ctx.regionBytes;
    c.dest->capacity = ctx.regionBytes;
    c.dest->spill = nullptr;
    const bool compressed = compressLines(c, feeder, out, top, lines);
    out.data = c.dest->buffer;
    out.spill = c.dest->spill;
    c.dest->spill = nullptr;
    if (!compressed) return false;
    out.size = bytesWritten(&c.cinfo);
    return prepareChunkStream(ctx, chunk, out);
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

// Accounts the finished chunks in frame order on the caller's thread: their place in the spliced
// stream, and the progress of each band that the single-thread encode would have reported, which
// is every band whose bytes it would have written with room left in the output buffer.
void advanceFrontier(EncodeContext& ctx) {
    while (ctx.frontier < ctx.chunkCount && ctx.chunks[ctx.frontier].done.load(std::memory_order_acquire)) {
        const int chunk = ctx.frontier;
        ChunkOutput& out = ctx.chunks[chunk];
        const bool last = chunk == ctx.chunkCount - 1;
        out.streamAt = chunk == 0 ? 0 : ctx.streamBytes;
        // Chunks after the first lose their header and gain the restart marker before their row.
        const std::size_t start = chunk == 0 ? 0 : ctx.streamBytes + 2 - out.headerBytes;
        const int firstBand = chunk * ctx.rowsPerChunk;
        const int bands = ctx.rows - firstBand < ctx.rowsPerChunk ? ctx.rows - firstBand : ctx.rowsPerChunk;
        for (int b = 0; b < bands && start + out.bandEnds[b] < ctx.capacity; ++b) reportBand(ctx, firstBand + b);
        ctx.streamBytes = start + out.size - (last ? 0 : 2);
        ++ctx.frontier;
    }
}

// Copies a chunk's part of the stream to its place in the output buffer.
void spliceChunk(EncodeContext& ctx, int chunk) {
    const ChunkOutput& out = ctx.chunks[chunk];
    const bool last = chunk == ctx.chunkCount - 1;
    unsigned char* to = ctx.job.outBuf + out.streamAt;
    std::size_t from = 0;
    if (chunk > 0) {
        *to++ = 0xFF;
        *to++ = static_cast<unsigned char>(kRestart0 + ((chunk * ctx.rowsPerChunk - 1) & 7));
        from = out.headerBytes;
    }
    std::memcpy(to, out.data + from, out.size - from - (last ? 0 : 2));
}

void encodeChunks(void* context, int worker) {
    EncodeContext& ctx = *static_cast<EncodeContext*>(context);
    const bool onCaller = pthread_equal(pthread_self(), ctx.caller) != 0;
    ChunkCompressor* c = keptCompressors().take();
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
            if (onCaller) advanceFrontier(ctx);
        }
    }
    if (!ok) {
        ctx.failed.store(true, std::memory_order_relaxed);
        // Stopped anywhere in libjpeg: not kept.
        if (c) destroyCompressor(c);
        ctx.compressors[worker] = nullptr;
    }
}

// A frame area that holds `chunkCount` chunks of `regionBytes` each. Pages of the regions that
// chunks never reach are never touched, so a generous region costs address space only.
bool fitFrameArea(FrameArea& f, int chunkCount, std::size_t regionBytes) {
    if (f.chunkCapacity < chunkCount) {
        std::free(f.chunks);
        f.chunkCapacity = 0;
        f.chunks = static_cast<ChunkOutput*>(std::malloc(static_cast<std::size_t>(chunkCount) * sizeof(ChunkOutput)));
        if (!f.chunks) return false;
        f.chunkCapacity = chunkCount;
    }
    const std::size_t bytes = static_cast<std::size_t>(chunkCount) * regionBytes;
    if (f.byteCapacity < bytes) {
        std::free(f.bytes);
        f.byteCapacity = 0;
        f.bytes = static_cast<JOCTET*>(std::malloc(bytes));
        if (!f.bytes) return false;
        f.byteCapacity = bytes;
    }
    return true;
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

bool encodeInChunks(android::jpeg_encoder& job, int imageHeight, int& lastReported) {
    if (!isChunkable(job, imageHeight)) return false;
    int rowsPerChunk = chunkRows(kDefaultChunkRows);
    if (rowsPerChunk > kMostChunkRows) rowsPerChunk = kMostChunkRows;
    const int rows = (imageHeight + kEncodeBandLines - 1) / kEncodeBandLines;
    const int threads = parallelThreadsFor(static_cast<long>(job.width) * imageHeight, rows, rowsPerChunk);
    if (threads <= 1) return false;
    const int chunkCount = (rows + rowsPerChunk - 1) / rowsPerChunk;
    // Room for the raw bytes of the chunk's lines: a chunk that needs more spills.
    const std::size_t regionBytes = kHeaderRoom + static_cast<std::size_t>(job.width) *
                                                      static_cast<std::size_t>(rowsPerChunk) * kEncodeBandLines * 2;

    ChunkCompressor* compressors[kMostThreadsPerJob] = {};
    FrameArea* frame = keptFrames().take();
    if (!frame || !fitFrameArea(*frame, chunkCount, regionBytes)) {
        if (frame) destroyFrameArea(frame);
        return false;
    }
    ChunkOutput* chunks = frame->chunks;
    for (int i = 0; i < chunkCount; ++i) new (&chunks[i]) ChunkOutput();
    const int workers = threads < kMostThreadsPerJob ? threads : kMostThreadsPerJob;
    EncodeContext ctx{job,
                      imageHeight,
                      rows,
                      rowsPerChunk,
                      chunkCount,
                      static_cast<std::size_t>(job.outBufSize),
                      chunks,
                      frame->bytes,
                      regionBytes,
                      compressors,
                      pthread_self(),
                      {},
                      {},
                      0,
                      0,
                      lastReported};
    parallelFor(workers, encodeChunks, &ctx, workers);

    bool done = !ctx.failed.load(std::memory_order_relaxed);
    if (done) {
        advanceFrontier(ctx);
        // The single-thread encode needs one byte of room beyond its stream.
        done = ctx.frontier == chunkCount && ctx.streamBytes < ctx.capacity;
    }
    if (done) {
        // The copy is the one step after the chunks: spread as well.
        auto copy = [&ctx](int chunk) { spliceChunk(ctx, chunk); };
        parallelFor(chunkCount, copy, workers);
        job.jpegSize = static_cast<int>(ctx.streamBytes);
    }
    for (int i = 0; i < chunkCount; ++i) {
        std::free(chunks[i].spill);
        chunks[i].~ChunkOutput();
    }
    for (ChunkCompressor* c : compressors) keptCompressors().give(c);
    keptFrames().give(frame);
    return done;
}

}  // namespace libjpeg
}  // namespace kiv
