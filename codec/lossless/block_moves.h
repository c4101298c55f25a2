// Moving one 8x8 block of DCT coefficients through a transposition and mirrors. Mirroring a
// picture left to right keeps every cosine of even horizontal frequency and negates every odd
// one; top to bottom does the same for vertical frequencies; a transposition swaps the two.
#ifndef KIV_CODEC_LOSSLESS_BLOCK_MOVES_H
#define KIV_CODEC_LOSSLESS_BLOCK_MOVES_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "codec/lossless/transform_geometry.h"

namespace kiv {
namespace lossless {

// Writes `from`, moved as `how` says (its transpose and mirror flags), to `to`.
void moveBlock(const JCOEF* from, JCOEF* to, const BlockSource& how);

}  // namespace lossless
}  // namespace kiv

#endif
