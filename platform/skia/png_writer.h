// The PNG writer of the library: 8-bit grey, grey+alpha, RGB or RGBA, rows filtered with one
// filter each and deflated in bands on the worker pool. Bands end with a full flush, so that
// they join into one zlib stream, and each starts from the window of the filtered rows before
// it; where the bands fall depends on the image's width alone, so the file is the same bytes on
// any number of threads.
#ifndef KIV_PLATFORM_SKIA_PNG_WRITER_H
#define KIV_PLATFORM_SKIA_PNG_WRITER_H

#include <cstddef>
#include <cstdint>

#include "platform/skia/png_row_filters.h"

namespace kiv {
namespace skia {

// Pixels to write: `channels` bytes of each pixel are written, taken from the first bytes of
// pixels `pixelBytes` apart (RGBA pixels can be written as RGB, or their first byte as grey).
struct PngPixels {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;  // bytes from one row to the next
    int width = 0, height = 0;
    int pixelBytes = 4;
    int channels = 4;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
};

// An ancillary chunk written before the image data (eXIf, iTXt, ...).
struct PngChunk {
    char type[4];
    const std::uint8_t* data;
    std::size_t length;
};

struct PngSettings {
    int level = 2;  // zlib level 0 to 9
    PngFilter filter = PngFilter::Paeth;
    int threads = 0;  // at most this many threads; 0: the pool's count
    const std::uint8_t* iccProfile = nullptr;
    std::size_t iccLength = 0;
    const PngChunk* chunks = nullptr;
    std::size_t chunkCount = 0;
};

enum class PngOutcome { Done, BadArgument, OutOfMemory, Failed };

// The rows of one band: the image's bytes per row alone decide them, so that they never depend on
// the number of threads.
int pngBandRows(std::size_t rowBytes);

// Writes the whole file into a new malloc'ed buffer, *out of *outSize bytes.
PngOutcome writePng(const PngPixels& pixels, const PngSettings& settings, std::uint8_t** out, std::size_t* outSize);

// Receives the next `length` bytes of the file; false stops the writing.
using PngSink = bool (*)(void* context, const std::uint8_t* data, std::size_t length);

// The same file as writePng, handed to `sink` in order, chunk by chunk and each band's image
// data straight from where it was deflated, so that the whole file is never copied together.
// Failed when the sink refused a piece (the pieces before it were handed on).
PngOutcome writePngTo(const PngPixels& pixels, const PngSettings& settings, PngSink sink, void* context);

}  // namespace skia
}  // namespace kiv

#endif
