// One libjpeg encode or decode spread over the library's worker pool. Both work in whole MCU rows
// between restart markers, which libjpeg codes independently of each other, so that the result
// is byte for byte what one thread produces; whatever these functions cannot do that way is left
// to the single-thread path, which then runs as if they had not been called.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_PARALLEL_H
#define KIV_CODEC_BACKENDS_LIBJPEG_PARALLEL_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "KivJpegCodec.h"

namespace kiv {
namespace libjpeg {

// Encodes the frame of `job` (`imageHeight` lines: its height with an odd last line dropped) in
// chunks of MCU rows on the pool and splices them into the stream the single-thread encode
// writes. True when that stream is in the job's output buffer and `jpegSize` is set. False when
// the frame is left to the single-thread encode: one thread, a small frame, a chunk whose memory
// could not be had or that libjpeg failed, or a stream that does not fit the output buffer; the
// output buffer then holds at most bytes that the single-thread stream has at the same places
// (chunks copied while others still ran). Either way the listener has seen exactly the progress
// values the single-thread encode reports for the bands done, the last of them left in
// `lastReported`.
bool encodeInChunks(android::jpeg_encoder& job, int imageHeight, int& lastReported);

// Decodes the started decompression `cinfo` (raw data out, nothing read yet) into the job's
// output buffer in pieces of whole restart intervals on the pool, when every interval is a whole
// number of MCU rows and the stream's restart markers are all there and in order. True when the
// image has been decoded as the single-thread band loop would have decoded it (progress and
// debug lines included); `cinfo` is then left unread for the caller to destroy. False when the
// band loop must decode it: `cinfo` has not been read from, and `lastReported` holds the last
// progress value already reported. At most `maxThreads` threads take part (0: as many as the pool
// gives one job).
bool decodeInPieces(j_decompress_ptr cinfo, android::jpeg_decoder& job, bool chroma422, int& lastReported,
                    int maxThreads = 0);

// The same for a stream without restart markers, decoded in bands whose starts resynchronising
// Huffman walks find (codec/backends/libjpeg_band_decode.h); the same contract.
bool decodeInBands(j_decompress_ptr cinfo, android::jpeg_decoder& job, bool chroma422, int& lastReported,
                   int maxThreads = 0);

// Renumbers the restart markers in [begin, end) of a chunk's entropy-coded data, which a compress
// object numbers from 0, as the frame numbers them from the chunk's first interval `firstRow`.
void renumberRestarts(JOCTET* data, std::size_t begin, std::size_t end, int firstRow);
// The same for a chunk that recorded where each of its `bands` rows ended (`bandEnds`, bytes from
// `data`): each marker lies a few bytes of flushed bits after the end of the row before it, so
// only those bytes are read. Falls back to the whole scan should a marker not be found there.
void renumberRestartsAfterBands(JOCTET* data, std::size_t begin, std::size_t end, const std::size_t* bandEnds,
                                int bands, int firstRow);

// Units (MCU rows, restart intervals) per encoded chunk of a frame of `units` spread over
// `threads` threads, at most `most`: two to four chunks a thread, each a compressor set-up, the
// count among those that leaves the busiest thread the fewest units.
int encodeChunkLength(int units, int threads, int most);
// The same in MCU rows for the libjpeg encoder backend, at most as many as a chunk records.
int encodeChunkRows(int rows, int threads);

// White-box tests: MCU rows per encoded chunk and pieces per decoded interval run (0 restores the
// default), and the fewest pixels a frame needs to be spread (-1 restores the default).
void setChunkRowsForTesting(int rows);
void setParallelMinimumPixelsForTesting(long pixels);
// Decodes that decodeInPieces has finished since the library loaded.
unsigned long pieceDecodesForTesting();

// What a spread job shares with the rest of the library: the threads it may use for this frame
// (1 when it should stay on the caller's thread; `fewestPixels` is the least frame worth
// spreading, -1 for the default of restart-marked pieces and chunks) and the MCU rows per chunk.
int parallelThreadsFor(long pixels, int rows, int rowsPerChunk, long fewestPixels = -1);
// The fewest pixels worth spreading: `fallback`, or what a white-box test set.
long fewestPixelsFor(long fallback);
int chunkRows(int fallback);

// Walks the marker segments of a stream from its SOI to its first SOS: where the height field of
// the one frame header lies and where the entropy-coded data starts. False for anything but plain
// length-prefixed segments inside `size` bytes.
bool locateFrameHeight(const unsigned char* data, std::size_t size, std::size_t& heightAt, std::size_t& dataStart);

}  // namespace libjpeg
}  // namespace kiv

#endif
