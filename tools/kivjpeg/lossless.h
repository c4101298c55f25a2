// JPEG into JPEG on the DCT coefficients, as jpegtran does it, through the library's lossless
// transform: turns, mirrors, crops, the EXIF orientation undone, the chroma dropped, the entropy
// coding or the markers changed; no decode, no re-encode, no loss.
#ifndef KIVJPEG_LOSSLESS_H
#define KIVJPEG_LOSSLESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace kivjpeg {

enum class Lossless {
    Done,         // `out` holds the transformed stream
    NotPossible,  // the geometry does not allow it; `why` says what a re-encode is needed for
    Failed,       // the stream is unusable, or --perfect refused a re-encode; `why` says why
};

// Whether the command, with these options, asks for nothing a lossless transform cannot do.
bool losslessApplies(const Options& opts);

// What `opts` asks for, done on `jpeg`. Markers are copied as --copy says; with --auto-orient the
// EXIF orientation becomes 1 and the EXIF thumbnail turns with the picture.
Lossless transformLosslessly(const std::vector<uint8_t>& jpeg, const Options& opts, std::vector<uint8_t>& out,
                             std::string& why);

}  // namespace kivjpeg

#endif
