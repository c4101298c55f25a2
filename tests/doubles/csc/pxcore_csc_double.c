/* "libpxcore_csc.so" double. It reads and writes the records through the C view of the
 * record, as an outside module does: the destination's first byte becomes the source's
 * inverted. */
#include <stddef.h>

#include "PXImage.h"
#include "csc_double.h"

#define DOUBLE_API __attribute__((visibility("default")))

static struct pxcsc_double_state state;
static __attribute__((unused)) int context_storage;

DOUBLE_API void* px_csc_init(int width, int height, unsigned srcFormat, unsigned dstFormat) {
    state.inits++;
    state.width = width;
    state.height = height;
    state.srcFormat = srcFormat;
    state.dstFormat = dstFormat;
#ifdef PXCSC_DOUBLE_INIT_FAILS
    state.context = NULL;
#else
    state.context = &context_storage;
#endif
    return state.context;
}

DOUBLE_API int px_csc_convert(void* context, const PXImage* src, PXImage* dst) {
    state.converts++;
    state.convertContext = context;
    state.src = src;
    state.dst = dst;
    state.srcWidthSeen = src->width;
    dst->data[0] = (unsigned char)~src->data[0];
#ifdef PXCSC_DOUBLE_POSITIVE
    return PXCSC_DOUBLE_POSITIVE_RESULT;
#else
    return 0;
#endif
}

#ifndef PXCSC_DOUBLE_NO_RELEASE
DOUBLE_API int px_csc_release(void* context) {
    state.releases++;
    state.releaseContext = context;
    return 0;
}
#endif

DOUBLE_API const struct pxcsc_double_state* pxcsc_double_state(void) { return &state; }
