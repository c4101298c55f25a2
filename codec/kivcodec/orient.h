// Turning a decoded image upright as its EXIF orientation says (2 to 8: mirrors, half and
// quarter turns, transpose and transverse), plane by plane.
#ifndef KIV_CODEC_KIVCODEC_ORIENT_H
#define KIV_CODEC_KIVCODEC_ORIENT_H

#include "kivcodec.h"

namespace kiv {
namespace codec {

// Whether orientations 5 to 8 swap the sides.
inline bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Whether `format` can be turned (every layout but the packed 4:2:2 ones, whose pixel pairs
// share chroma along the row).
bool canOrient(uint32_t format);

// Writes `from` turned by `orientation` into `to`, whose sides are `from`'s (swapped for 5..8),
// on at most `threads` threads of the library's pool (0: as many as it gives one job).
void orient(const kivcodec_planes& from, int orientation, const kivcodec_planes& to, int threads);

}  // namespace codec
}  // namespace kiv

#endif
