/* The one-call header is a C header: this file compiles it as C and calls through it. */
#include "fastjpeg.h"

#include <stddef.h>

int kivtest_fastjpeg_from_c(void) {
    int width = 0, height = 0, size = 0;
    void* decoded = fastJpegDecode(NULL, 0, &width, &height, 0u);
    void* nv21 = fastJpegDecodeNV21(NULL, 0, NULL, NULL);
    void* encoded = fastJpegEncode(NULL, 0, 0, 0u, &size, 85);
    return decoded == NULL && nv21 == NULL && encoded == NULL;
}
