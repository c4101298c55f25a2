// Buffers for quarter turns, which cannot be done in place. One is kept between calls so that
// repeated turns of large frames do not fault in and zero a fresh image-sized block each time
// (small ones come from malloc each time, which recycles them cheaply): bounded in size, taken by one call at a time under a lock (a call that finds it taken makes
// its own), given up when a call needs another size, and released when the library is unloaded.
#ifndef KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_BUFFER_H
#define KIV_PXCORE_SRC_PX_IMAGE_PX_TURN_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace kiv {
namespace pxcore {

// Memory from malloc's family (free releases it), at least 16-byte aligned and `bytes` long;
// null when there is none. The kept buffer when it is free and of about that size.
uint8_t* takeTurnBuffer(size_t bytes);
// Hands a buffer from takeTurnBuffer, or any malloc block of `bytes`, back to be kept (or freed
// when one is kept already or it is beyond the bound).
void returnTurnBuffer(uint8_t* buffer, size_t bytes);
// Frees the kept buffer now.
void releaseTurnBuffer();

}  // namespace pxcore
}  // namespace kiv

#endif
