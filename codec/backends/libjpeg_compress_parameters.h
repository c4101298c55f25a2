// The compression parameters of the libjpeg encoder, shared by the single-thread encode and the
// chunks of a frame encoded on several threads: both must write the same stream.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_COMPRESS_PARAMETERS_H
#define KIV_CODEC_BACKENDS_LIBJPEG_COMPRESS_PARAMETERS_H

#include <cstdio>

#include <jpeglib.h>

namespace kiv {
namespace libjpeg {

// Baseline 4:2:0 YCbCr from raw planes, the slow accurate DCT, a restart marker after every MCU
// row. The image's width and height and input_components must be set before.
inline void setCompressParameters(j_compress_ptr cinfo, int quality) {
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->raw_data_in = TRUE;
    jpeg_set_colorspace(cinfo, JCS_YCbCr);
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 2;
    for (int ci = 1; ci < 3; ++ci) {
        cinfo->comp_info[ci].h_samp_factor = 1;
        cinfo->comp_info[ci].v_samp_factor = 1;
    }
    cinfo->restart_in_rows = 1;
}

}  // namespace libjpeg
}  // namespace kiv

#endif
