/*
 * Keeps the compressors and frame buffers that chunk encodes reuse, and joins the finished chunk
 * streams into one JPEG. A compressor is taken, aimed at a region of memory and run by libjpeg,
 * whose output moves to a heap block when the region fills; takeChunkBytes then hands the result
 * to a ChunkOutput. prepareChunkStream checks that stream and renumbers its restart markers, which
 * must happen before the splice. placeFinishedChunks gives chunks their offsets in frame order,
 * whatever order they finish in, and copies them into the caller's buffer.
 */
#include "codec/backends/libjpeg_chunk_areas.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/backends/kept_areas.h"
#include "codec/backends/libjpeg_arena.h"
#include "codec/backends/libjpeg_parallel.h"

namespace kiv {
namespace libjpeg {

namespace {

// Second byte of the RST0 marker; the eight markers run from D0 to D7 and then start over.
constexpr unsigned char kRestart0 = 0xD0;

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
    // On the first growth the bytes still sit in the region, which realloc knows nothing of, so
    // they are copied by hand; later growths carry them along. With a capacity of 4096 the block
    // becomes 8192, and writing resumes at offset 4096 with 4096 free.
    if (!dest->spill) std::memcpy(grown, dest->buffer, dest->capacity);
    dest->spill = grown;
    dest->buffer = grown;
    dest->pub.next_output_byte = grown + dest->capacity;
    dest->pub.free_in_buffer = larger - dest->capacity;
    dest->capacity = larger;
    return TRUE;
}

// Nothing to flush: the bytes are already in memory, and bytesWritten derives their count from the
// free space left.
void growingTerm(j_compress_ptr) {}

// A libjpeg error in a chunk is not reported here: the single-thread encode that takes the frame
// over meets it again and reports it.
void chunkErrorExit(j_common_ptr cinfo) {
    std::longjmp(static_cast<ChunkCompressor*>(cinfo->client_data)->recovery, 1);
}

bool createCompressor(ChunkCompressor& c) {
    std::memset(&c.cinfo, 0, sizeof c.cinfo);
    // This jump target dies when the function returns, so code that calls libjpeg on the
    // compressor later must set `recovery` again first.
    if (setjmp(c.recovery)) return false;
    c.cinfo.err = jpeg_std_error(&c.jerr);
    c.jerr.error_exit = chunkErrorExit;
    // Set before creation because chunkErrorExit finds its way back through it if
    // jpeg_CreateCompress itself fails.
    c.cinfo.client_data = &c;
    jpeg_CreateCompress(&c.cinfo, JPEG_LIB_VERSION, sizeof c.cinfo);
    c.created = true;
    c.cinfo.client_data = &c;
    useArenaMemory(reinterpret_cast<j_common_ptr>(&c.cinfo));
    // The permanent pool keeps the destination alive from one image to the next, until the
    // compressor is destroyed.
    c.dest = static_cast<GrowingDestination*>((*c.cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&c.cinfo),
                                                                          JPOOL_PERMANENT, sizeof(GrowingDestination)));
    *c.dest = GrowingDestination{};
    c.dest->pub.init_destination = growingInit;
    c.dest->pub.empty_output_buffer = growingEmpty;
    c.dest->pub.term_destination = growingTerm;
    c.cinfo.dest = &c.dest->pub;
    return true;
}

void destroyCompressor(ChunkCompressor* c) {
    // Also after a creation that failed half-way: the memory manager may already be there.
    jpeg_destroy_compress(&c->cinfo);
    std::free(c->scratch);
    delete c;
}

// Releases only the storage of the chunk outputs, so they must be destroyed already or not yet
// constructed.
void destroyFrameArea(FrameArea* f) {
    std::free(f->chunks);
    std::free(f->bytes);
    delete f;
}

// Kept between calls (codec/backends/kept_areas.h).
KIV_KEPT_AREAS(keptCompressors, ChunkCompressor, destroyCompressor, 32);
KIV_KEPT_AREAS(keptFrames, FrameArea, destroyFrameArea, 2);

bool fitFrameArea(FrameArea& f, int chunkCount, std::size_t regionBytes) {
    if (f.chunkCapacity < chunkCount) {
        std::free(f.chunks);
        // The capacity drops to zero before the allocation, so a failure leaves a null pointer
        // that no later check takes for usable room.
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

}  // namespace

ChunkCompressor* takeCompressor() {
    ChunkCompressor* c = keptCompressors().take();
    if (c && !c->created && !createCompressor(*c)) {
        destroyCompressor(c);
        return nullptr;
    }
    if (c) c->worked = false;
    return c;
}

void keepCompressor(ChunkCompressor* c) { keptCompressors().give(c); }

void keepCompressors(ChunkCompressor* const* compressors, int count) {
    // Done while the caller still holds the compressors; once given back, another thread may take
    // them.
    reserveIdleArenas(compressors, count);
    for (int i = 0; i < count; ++i) keepCompressor(compressors[i]);
}

void dropCompressor(ChunkCompressor* c) {
    if (c) destroyCompressor(c);
}

bool fitCompressorScratch(ChunkCompressor& c, std::size_t bytes) {
    return fitKeptBuffer(c.scratch, c.scratchBytes, bytes);
}

// Must come before libjpeg initialises the destination, since growingInit loads its write pointer
// and free count from these fields. The region stays the caller's.
void aimAtRegion(ChunkCompressor& c, JOCTET* region, std::size_t bytes) {
    c.worked = true;
    c.dest->buffer = region;
    c.dest->capacity = bytes;
    c.dest->spill = nullptr;
}

std::size_t bytesWritten(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    return dest->capacity - dest->pub.free_in_buffer;
}

void takeChunkBytes(ChunkCompressor& c, ChunkOutput& out) {
    out.data = c.dest->buffer;
    out.spill = c.dest->spill;
    out.size = bytesWritten(&c.cinfo);
    // Ownership of the heap block has moved to the output, and keepFrameArea frees it from there.
    c.dest->spill = nullptr;
}

FrameArea* takeFrameArea(int chunkCount, std::size_t regionBytes) {
    FrameArea* frame = keptFrames().take();
    if (!frame) return nullptr;
    if (!fitFrameArea(*frame, chunkCount, regionBytes)) {
        destroyFrameArea(frame);
        return nullptr;
    }
    // The array is raw malloc storage and may hold more slots than this frame uses. Only the first
    // chunkCount become objects, so keepFrameArea must be given the same count.
    for (int i = 0; i < chunkCount; ++i) new (&frame->chunks[i]) ChunkOutput();
    return frame;
}

void keepFrameArea(FrameArea* f, int chunkCount) {
    for (int i = 0; i < chunkCount; ++i) {
        std::free(f->chunks[i].spill);
        f->chunks[i].~ChunkOutput();
    }
    keptFrames().give(f);
}

bool prepareChunkStream(ChunkOutput& out, int chunk, int frameHeight, int firstInterval, int bands) {
    std::size_t heightAt = 0;
    if (!locateFrameHeight(out.data, out.size, heightAt, out.headerBytes)) return false;
    if (out.size < out.headerBytes + 2 || out.data[out.size - 2] != 0xFF || out.data[out.size - 1] != JPEG_EOI)
        return false;
    // Only chunk 0 keeps its headers in the splice, so only there is the frame's height written,
    // high byte first: 1080 becomes 04 38.
    if (chunk == 0) {
        out.data[heightAt] = static_cast<JOCTET>(frameHeight >> 8);
        out.data[heightAt + 1] = static_cast<JOCTET>(frameHeight & 0xFF);
    }
    if (bands > 0)
        renumberRestartsAfterBands(out.data, out.headerBytes, out.size - 2, out.bandEnds, bands, firstInterval);
    else
        renumberRestarts(out.data, out.headerBytes, out.size - 2, firstInterval);
    return true;
}

// Must agree with what spliceChunk writes, as offsets are built from it. With 1000 bytes of which
// 600 are headers, chunk 0 gives 998, a middle chunk 400 and a last chunk 402, which keeps its
// end-of-image marker.
std::size_t splicedBytes(const ChunkOutput& out, int chunk, bool last) {
    const std::size_t body = out.size - (last ? 0 : 2);
    return chunk == 0 ? body : 2 + body - out.headerBytes;
}

std::size_t spliceChunk(const ChunkOutput& out, int chunk, bool last, int firstInterval, JOCTET* to) {
    std::size_t from = 0;
    JOCTET* at = to;
    // A later chunk swaps its headers for the restart marker that separates it from the previous
    // one. The number is that of the interval just ended: a chunk starting at interval 8 gets D7,
    // one starting at 9 gets D0.
    if (chunk > 0) {
        *at++ = 0xFF;
        *at++ = static_cast<JOCTET>(kRestart0 + ((firstInterval - 1) & 7));
        from = out.headerBytes;
    }
    const std::size_t n = out.size - from - (last ? 0 : 2);
    std::memcpy(at, out.data + from, n);
    return static_cast<std::size_t>(at - to) + n;
}

void placeFinishedChunks(ChunkSplice& s) {
    int first, end;
    {
        std::lock_guard<std::mutex> lock(s.placing);
        first = s.placedUnderLock;
        end = first;
        // Claims the unbroken run of finished chunks. If chunk 1 finishes before chunk 0, its
        // caller places nothing, and a call after chunk 0 is done places both.
        while (end < s.chunkCount && s.chunks[end].done.load(std::memory_order_acquire)) {
            ChunkOutput& out = s.chunks[end];
            out.streamAt = s.streamBytes;
            s.streamBytes += splicedBytes(out, end, end == s.chunkCount - 1);
            ++end;
        }
        s.placedUnderLock = end;
        // Counts chunks whose offsets are settled; their bytes are copied only afterwards, outside
        // the lock, so that threads can copy their separate runs side by side.
        s.placed.store(end, std::memory_order_release);
    }
    for (int chunk = first; chunk < end; ++chunk) {
        const ChunkOutput& out = s.chunks[chunk];
        const bool last = chunk == s.chunkCount - 1;
        // A chunk that would not fit is left out whole, yet streamBytes still grows to the full
        // length of the stream.
        if (s.out && out.streamAt + splicedBytes(out, chunk, last) <= s.capacity)
            spliceChunk(out, chunk, last, chunk * s.intervalsPerChunk, s.out + out.streamAt);
    }
}

}  // namespace libjpeg
}  // namespace kiv
