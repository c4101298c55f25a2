/* "libcsc.so" double: fills the NV12 planes with the entry's letter so that a test can tell
 * which entry point ran and where it wrote. */
#include <string.h>

#include "csc_double.h"

#define DOUBLE_API __attribute__((visibility("default")))

static struct csc_double_call last;

static __attribute__((unused)) int convert(char entry, unsigned char* y, unsigned char* uv, unsigned char* argb,
                                           int width, int height) {
    last.calls++;
    last.entry = entry;
    last.y = y;
    last.uv = uv;
    last.argb = argb;
    last.width = width;
    last.height = height;
    memset(y, entry, (size_t)width * (size_t)height);
    memset(uv, entry + 1, (size_t)width * (size_t)height / 2);
    return 0;
}

#ifdef CSC_DOUBLE_NEON
DOUBLE_API int csc_ARGB8888_to_YUV420SP_NEON(unsigned char* y, unsigned char* uv, unsigned char* argb, int width,
                                             int height) {
    return convert('N', y, uv, argb, width, height);
}
#endif

#ifdef CSC_DOUBLE_PLAIN
DOUBLE_API int csc_ARGB8888_to_YUV420SP(unsigned char* y, unsigned char* uv, unsigned char* argb, int width,
                                        int height) {
    return convert('P', y, uv, argb, width, height);
}
#endif

DOUBLE_API const struct csc_double_call* csc_double_last_call(void) { return &last; }
