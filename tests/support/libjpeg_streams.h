// Test streams written by libjpeg itself, with the sampling, coding, restart spacing and colour
// space a suite asks for, so that what is decoded was made by a coder nobody here wrote.
#ifndef KIV_TESTS_SUPPORT_LIBJPEG_STREAMS_H
#define KIV_TESTS_SUPPORT_LIBJPEG_STREAMS_H

#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "pixels.h"

namespace kivtest {

// What the pixels handed to libjpeg look like.
enum class JpegPicture {
    Photo,  // gradients, edges and a fine texture: entropy-coded data like a photograph's
    Flat,   // mid grey to bright, smooth: DC differences near 0, DC values large lower down
    Ramps,  // smooth ramps and an XOR pattern, no noise
};

// How libjpeg is asked to write a test stream.
struct JpegEncoding {
    std::string name;  // for failure messages
    int width = 0, height = 0;
    int hLuma = 2, vLuma = 2;  // luma sampling factors over chroma's 1x1 (YCbCr and YCCK)
    int quality = 85;
    J_COLOR_SPACE space = JCS_YCbCr;  // JCS_GRAYSCALE, JCS_RGB, JCS_CMYK and JCS_YCCK too
    bool optimize = false;
    bool progressive = false;
    bool arithmetic = false;
    int restartMcus = 0;        // a restart marker every this many MCUs
    int restartRows = 0;        // else every this many MCU rows
    bool sharedTables = false;  // every component codes with table 0
    JpegPicture picture = JpegPicture::Photo;
    bool withoutAdobeMarker = false;  // CMYK and YCCK get one from libjpeg unless this is set
};

// Samples a pixel of the input libjpeg takes for `space`: 1 for grey, 4 for CMYK and YCCK, else 3.
int jpegInputComponents(J_COLOR_SPACE space);

// width x height x components interleaved samples of `picture`.
Bytes jpegTestPicture(JpegPicture picture, int width, int height, int components);

// The stream of `e`'s own picture.
Bytes libjpegEncode(const JpegEncoding& e);
// The stream of `samples` (rows packed, jpegInputComponents(e.space) a pixel); e.picture unused.
Bytes libjpegEncode(const JpegEncoding& e, const Bytes& samples);

// Offsets of the restart markers' code bytes (the byte after 0xFF) in a stream.
std::vector<std::size_t> restartMarkerOffsets(const Bytes& jpeg);

}  // namespace kivtest

#endif
