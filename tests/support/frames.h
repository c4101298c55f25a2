// Raw frames in the codec's layouts, cut from a real photograph or written from decoded planes.
#ifndef KIV_TESTS_SUPPORT_FRAMES_H
#define KIV_TESTS_SUPPORT_FRAMES_H

#include "turbo.h"

namespace kivtest {

// A width x height crop (tiled when larger) of testorig.jpg's planes as TurboJPEG decodes them,
// 4:2:0 with (width + 1) / 2 x (height + 1) / 2 chroma, rows packed.
Planes photoPlanes(int width, int height);

// The top-left width x height of `planes` (0: all of it) in a RAW_FORMAT layout: 0 YUYV, 1 NV12,
// 2 NV21, 4 YUV420P, 5 YVYU, 8 UYVY. Luma as it is; each chroma sample of the frame is the one
// under the top-left pixel of its pair or 2x2 group, so packed layouts carry a 4:2:0 chroma row
// on both lines of its pair. Widths are even; a 4:2:0 frame of odd height carries a last chroma
// row for its last line.
Bytes toRawFrame(const Planes& planes, int format, int width = 0, int height = 0);

}  // namespace kivtest

#endif
