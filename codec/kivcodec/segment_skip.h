// Stepping over the APPn and COM segments that libjpeg has no use for. The metadata reader has
// already walked and kept them; libjpeg's own handling of each (a trace message, a call to skip
// its bytes) costs several times that walk on a stream of many small segments.
#ifndef KIV_CODEC_KIVCODEC_SEGMENT_SKIP_H
#define KIV_CODEC_KIVCODEC_SEGMENT_SKIP_H

#include <cstdio>

#include <jpeglib.h>

namespace kiv {
namespace codec {

// Installs the skipping handler for COM and every APPn but APP0 and APP14 (JFIF and Adobe, which
// libjpeg reads for the colour space). Call after jpeg_create_decompress, before the header is
// read. What libjpeg reads, the warnings it gives and where it stops are as with its own handler.
void skipUnusedSegments(j_decompress_ptr cinfo);

}  // namespace codec
}  // namespace kiv

#endif
