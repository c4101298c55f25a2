// A memory manager for libjpeg objects that are kept and used for one image after another: what
// libjpeg allocates for an image is carved from blocks that stay with the object when the image
// ends, so that the next image of the same size allocates nothing and touches no fresh pages.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_ARENA_H
#define KIV_CODEC_BACKENDS_LIBJPEG_ARENA_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace kiv {
namespace libjpeg {

// Puts the arena under `cinfo`, a compress or decompress object just created. Its blocks are
// freed with the object (jpeg_destroy). Virtual arrays (multi-pass work) stay with libjpeg's own
// manager. Runs libjpeg's error exit when the arena's first block cannot be had.
void useArenaMemory(j_common_ptr cinfo);

// Bytes the arena of `cinfo` holds in its blocks (0 without an arena); white-box tests.
std::size_t arenaBytes(j_common_ptr cinfo);

}  // namespace libjpeg
}  // namespace kiv

#endif
