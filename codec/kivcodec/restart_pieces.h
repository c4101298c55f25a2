// A restart stream decoded to scanlines in pieces on the worker pool. When every restart interval
// is a whole number of MCU rows, a run of intervals is a stream of its own once it is given the
// header (its frame height set to the run's) and its restart markers numbered from 0: decoded by
// a decompress object of its own it gives the rows one object decoding the whole stream gives,
// the upsampled chroma at its edges included when the run carries one interval of context on
// either side. The marker sequence is checked before any row is written; a piece that libjpeg
// warns about or fails hands the stream back to the caller's single-thread decode.
#ifndef KIV_CODEC_KIVCODEC_RESTART_PIECES_H
#define KIV_CODEC_KIVCODEC_RESTART_PIECES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "codec/backends/libjpeg_band_decode.h"

namespace kiv {
namespace codec {

// Decodes the started, unscaled scanline decompression `whole` (nothing of its scan read) of
// `data` in pieces through `reader` (its contextRows is not used), on at most `threads` threads
// (0: the pool's count). True when every line has been written; false when the caller must
// decode the stream itself, `whole` unread.
bool decodeRestartPieces(j_decompress_ptr whole, const uint8_t* data, std::size_t size,
                         const libjpeg::BandReader& reader, int threads);

}  // namespace codec
}  // namespace kiv

#endif
