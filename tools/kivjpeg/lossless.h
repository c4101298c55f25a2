// Quarter turns and crops of a JPEG into a JPEG done on the DCT coefficients, as jpegtran does
// them, through the library's lossless transform: no decode, no re-encode, no loss.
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
    Failed,       // the stream is unusable; `why` says why
};

// The rotate or crop that `opts` asks for, on `jpeg`. Markers are copied unless --strip.
Lossless transformLosslessly(const std::vector<uint8_t>& jpeg, const Options& opts, std::vector<uint8_t>& out,
                             std::string& why);

}  // namespace kivjpeg

#endif
