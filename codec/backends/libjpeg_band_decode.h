// One baseline stream decoded in bands of rows on the worker pool.
//
// The MCU starts of the scan are found by resynchronising walks (codec/backends/jpeg_scan_map.h),
// or, when the stream has restart markers, by walking each restart interval from its marker
// (codec/backends/jpeg_restart_map.h); each band becomes a stream of its own
// (codec/backends/jpeg_band_stream.h) and is decoded by a decompress object of its own straight
// into its rows, so that the rows are byte for byte those of one object decoding the whole
// stream. Everything is decided before the first band is decoded: a stream this cannot take, or
// one libjpeg would warn about, is left untouched to the caller's single-thread decode, which
// then reports what it meets in its own words.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_BAND_DECODE_H
#define KIV_CODEC_BACKENDS_LIBJPEG_BAND_DECODE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace kiv {
namespace libjpeg {

// What a caller does with the bands.
struct BandReader {
    void* context;
    // Reads the lines of a started band object whose stream begins at image line `streamTop`;
    // lines [top, top + lines) are the band's own, the others only give its edges their
    // neighbours. `scratch` holds scratchBytes for the calling thread. False when libjpeg gave
    // fewer lines than asked.
    bool (*read)(void* context, j_decompress_ptr band, int streamTop, int top, int lines, void* scratch);
    // On the caller's thread, in the order of the bands, once a band's lines are all written.
    void (*finished)(void* context, int top, int lines);
    std::size_t scratchBytes;
    // MCU rows each band's stream takes beyond its own on either side: 1 when the output is
    // upsampled from neighbouring chroma rows, 0 for raw data.
    int contextRows;
};

// Decodes the started decompression `whole` (its header read from `data`, nothing of its scan
// read, its output parameters set) in bands, when its stream is one interleaved baseline
// Huffman scan (restart markers, if any, all there and in turn), 8-bit, unscaled, followed by the
// end-of-image marker, on which libjpeg reports no warning, and the frame is large enough to be
// worth it. At most `maxThreads` threads take part (0: as many as the pool gives one job). True
// when every line has been written; `whole` is then left unread for the caller to destroy. False
// when the caller must decode the stream itself: `whole` has not been read from, and no band has
// been reported unless a band object failed (memory that could not be had).
bool decodeInResyncedBands(j_decompress_ptr whole, const std::uint8_t* data, std::size_t size, const BandReader& reader,
                           int maxThreads = 0);

// White-box tests: the fewest entropy-coded bits per walked range (0 restores the default), how
// many decodes have been done in bands since the process started, and how many threads decoded
// bands in the last decode that went to the pool.
void setFewestRangeBitsForTesting(std::uint64_t bits);
unsigned long resyncedDecodesForTesting();
int lastBandThreadsForTesting();

}  // namespace libjpeg
}  // namespace kiv

#endif
