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

// Gives the arena of `idle`, a kept object that made no image in a call where `worked` (of the
// same kind, on the same settings) made one, a block for each pool that holds less than that
// pool of `worked`, as large as all of it: the same requests then fit without a block more, so
// that whichever worker takes an image of that size in the next call allocates nothing. Without
// an arena on either, or when memory is short, nothing changes.
void reserveArenaLike(j_common_ptr idle, j_common_ptr worked);

// The same for a call's workers (null ones left out), each with its libjpeg object `cinfo` and
// `worked`, set when it made an image in the call: every one that did not gets room like one that
// did.
template <class Worker>
void reserveIdleArenas(Worker* const* workers, int count) {
    Worker* worked = nullptr;
    for (int i = 0; i < count && !worked; ++i)
        if (workers[i] && workers[i]->worked) worked = workers[i];
    if (!worked) return;
    for (int i = 0; i < count; ++i)
        if (workers[i] && !workers[i]->worked)
            reserveArenaLike(reinterpret_cast<j_common_ptr>(&workers[i]->cinfo),
                             reinterpret_cast<j_common_ptr>(&worked->cinfo));
}

// Bytes the arena of `cinfo` holds in its blocks (0 without an arena); white-box tests.
std::size_t arenaBytes(j_common_ptr cinfo);

}  // namespace libjpeg
}  // namespace kiv

#endif
