// What a frame encoded in chunks on the pool keeps between calls: each worker's compress object
// (on an arena, with its error manager, recovery point, growing destination and row scratch),
// and the frame's records and output area, in which every chunk has a region of its own. The
// libjpeg encoder backend and the codec interface take them from the same kept lists
// (codec/backends/kept_areas.h), so that the second frame of a size allocates nothing and
// touches no fresh pages, whichever of them codes it.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_CHUNK_AREAS_H
#define KIV_CODEC_BACKENDS_LIBJPEG_CHUNK_AREAS_H

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <jpeglib.h>

namespace kiv {
namespace libjpeg {

// Bands (MCU rows) whose ends a chunk records, at most.
constexpr int kMostChunkBands = 64;

// A chunk's output: its region of the frame's output area, and when the chunk outgrows that, a
// buffer of its own that doubles whenever libjpeg fills it.
struct GrowingDestination {
    jpeg_destination_mgr pub;
    JOCTET* buffer;
    std::size_t capacity;
    JOCTET* spill;  // owned: the buffer once the region was full, else null
};

// What a chunk leaves for the splice.
struct ChunkOutput {
    JOCTET* data = nullptr;   // the chunk's own stream, from its SOI to its EOI
    JOCTET* spill = nullptr;  // owned, when `data` outgrew the chunk's region
    std::size_t size = 0;
    std::size_t headerBytes = 0;                 // up to the first entropy-coded byte
    std::size_t streamAt = 0;                    // where its part of the spliced stream starts
    std::size_t bandEnds[kMostChunkBands] = {};  // bytes written when each band had been taken
    std::atomic<bool> done{false};
};

// A worker's compress object. A libjpeg error jumps to `recovery`; the object is then dropped,
// never kept.
struct ChunkCompressor {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    std::jmp_buf recovery;
    GrowingDestination* dest = nullptr;
    bool created = false;
    bool worked = false;  // compressed a chunk since it was taken
    std::uint8_t* scratch = nullptr;
    std::size_t scratchBytes = 0;
    ChunkCompressor* next = nullptr;  // in the kept list
};

// A kept compressor or a new one, its object created; null when memory is short.
ChunkCompressor* takeCompressor();
// Keeps `c` (null: nothing) for the next call.
void keepCompressor(ChunkCompressor* c);
// Keeps a call's compressors (null ones left out); one that got no chunk gets room in its arena
// for one first, so that it allocates nothing should it get one next time.
void keepCompressors(ChunkCompressor* const* compressors, int count);
// Frees `c` (null: nothing), stopped anywhere in libjpeg.
void dropCompressor(ChunkCompressor* c);
// Scratch of at least `bytes` on `c`; false when memory is short.
bool fitCompressorScratch(ChunkCompressor& c, std::size_t bytes);

// Points the compressor's destination at `region`, nothing spilled yet.
void aimAtRegion(ChunkCompressor& c, JOCTET* region, std::size_t bytes);
// Bytes the compressor's destination holds.
std::size_t bytesWritten(j_compress_ptr cinfo);
// Hands what the destination holds over to `out` (its data, and its spill to free).
void takeChunkBytes(ChunkCompressor& c, ChunkOutput& out);

// A frame's records and output area.
struct FrameArea {
    ChunkOutput* chunks = nullptr;
    int chunkCapacity = 0;
    JOCTET* bytes = nullptr;
    std::size_t byteCapacity = 0;
    FrameArea* next = nullptr;  // in the kept list
};

// A kept frame area holding `chunkCount` fresh chunk records and regions of `regionBytes` each,
// or null when memory is short. Pages of the regions that chunks never reach are never touched,
// so a generous region costs address space only.
FrameArea* takeFrameArea(int chunkCount, std::size_t regionBytes);
// Frees the chunks' spills and keeps the area for the next call.
void keepFrameArea(FrameArea* f, int chunkCount);

// Checks a chunk's stream (SOI to EOI, one frame header) and prepares it for the splice: the
// first chunk carries the frame's height `frameHeight`, every chunk the restart numbers of the
// frame from `firstInterval`, its first. False for a stream of any other shape. `bands`: rows of
// one interval each whose ends the chunk recorded in `bandEnds` (0: none recorded).
bool prepareChunkStream(ChunkOutput& out, int chunk, int frameHeight, int firstInterval, int bands = 0);

// Copies a chunk's part of the spliced stream to `to`: the first chunk whole but its EOI, the
// others without their header, behind the restart marker of their first interval, the last with
// its EOI. Bytes written.
std::size_t spliceChunk(const ChunkOutput& out, int chunk, bool last, int firstInterval, JOCTET* to);
// Bytes spliceChunk() writes for the chunk.
std::size_t splicedBytes(const ChunkOutput& out, int chunk, bool last);

// The spliced stream of a frame put together while its chunks are still being coded: each
// finished chunk is given its place in frame order as soon as those before it have theirs, and
// copied there by the thread that placed it when it lies within `capacity` bytes of `out`.
struct ChunkSplice {
    ChunkOutput* chunks = nullptr;
    int chunkCount = 0;
    int intervalsPerChunk = 0;  // restart intervals of each chunk but the last
    JOCTET* out = nullptr;      // null: chunks are placed, never copied
    std::size_t capacity = 0;
    std::mutex placing;
    int placedUnderLock = 0;
    std::size_t streamBytes = 0;  // bytes of the spliced stream up to the placed chunks, under the lock
    // Chunks placed, for readers outside the lock: their `streamAt` is set before the count passes
    // them; their copy is done once the pool's batch has ended.
    std::atomic<int> placed{0};
};

// Places the finished chunks that follow the placed ones and copies those that fit. Any thread
// may call it after marking a chunk done; each chunk is placed and copied once.
void placeFinishedChunks(ChunkSplice& s);

}  // namespace libjpeg
}  // namespace kiv

#endif
