// The decode limits applied to one libjpeg decompression: its working memory (the coefficient
// arrays of a progressive or multi-scan stream above all) and the number of scans it reads.
// Shared by the libjpeg decoder backend and the 2D layer's JPEG decoder.
#ifndef KIV_DIAG_JPEG_LIMITS_H
#define KIV_DIAG_JPEG_LIMITS_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "diag/decode_limits.h"

namespace kiv {

// Call between creating the object and reading its header. Caps libjpeg's working memory at the
// memory limit (libjpeg has no backing store, so a larger request raises an error before the
// memory is taken) and installs a progress monitor, in the object's own pool, that raises an
// error when the stream starts a scan past the scan limit.
void limitJpegDecode(j_decompress_ptr cinfo);

// The limit behind the libjpeg error being raised, None for an ordinary error. Meant for the
// error_exit of an object that limitJpegDecode() set up.
DecodeLimit limitBehindJpegError(j_common_ptr cinfo);

}  // namespace kiv

#endif
