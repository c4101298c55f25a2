/* The codec interface is a C header: this file compiles it as C. */
#include "kivcodec.h"

size_t kivtest_kivcodec_sizes_from_c(size_t* sizes, size_t count) {
    const size_t all[6] = {sizeof(kivcodec_planes),         sizeof(kivcodec_segment), sizeof(kivcodec_warnings),
                           sizeof(kivcodec_decode_options), sizeof(kivcodec_header),  sizeof(kivcodec_encode_options)};
    size_t i;
    for (i = 0; i < count && i < 6; ++i) sizes[i] = all[i];
    return i;
}
