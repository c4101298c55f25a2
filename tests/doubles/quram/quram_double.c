/* The Quram codec functions with results set by the test. Built without QjpgDecodeBuffer when
 * KIVQURAM_NO_DECODE is defined, for the case of a partly available codec. */
#include <stdlib.h>
#include <string.h>

#include "quram_double.h"

#define EXPORT __attribute__((visibility("default")))

static struct kivquram_control control;

EXPORT void kivquram_reset(void) {
    memset(&control, 0, sizeof control);
    control.infoResult = 1;
    control.infoWidth = 64;
    control.infoHeight = 32;
    control.decodeResult = 1;
    control.encodeResult = 1;
    control.encodeLength = 100;
}

EXPORT struct kivquram_control* kivquram_control_of(void) { return &control; }

__attribute__((constructor)) static void startSucceeding(void) { kivquram_reset(); }

EXPORT int QjpgGetImageInfoFromBuffer(const void* data, int zero, int size, int* width, int* height) {
    ++control.infoCalls;
    control.infoData = data;
    control.infoZero = zero;
    control.infoSize = size;
    if (control.infoResult != 1) return control.infoResult;
    *width = control.infoWidth;
    *height = control.infoHeight;
    return 1;
}

#ifndef KIVQURAM_NO_DECODE
/* Bytes of the image in a colour code: 2 planar 4:2:0, 7 and 8 four bytes a pixel. */
static long long imageBytes(int code, int width, int height) {
    const long long pixels = (long long)width * height;
    return code == 2 ? (3 * pixels + 1) >> 1 : 4 * pixels;
}

/* Writes the whole image of the last reported dimensions, so that a short buffer shows. */
EXPORT int QjpgDecodeBuffer(const void* data, void* out, int size, int code, int one) {
    ++control.decodeCalls;
    control.decodeData = data;
    control.decodeOut = out;
    control.decodeSize = size;
    control.decodeCode = code;
    control.decodeOne = one;
    if (control.decodeResult != 1) return control.decodeResult;
    const long long bytes = imageBytes(code, control.infoWidth, control.infoHeight);
    unsigned char* pixels = out;
    for (long long i = 0; i < bytes; ++i) pixels[i] = KIVQURAM_PATTERN(i);
    return 1;
}
#endif

EXPORT int QjpgEncodeToBuffer(void** result, int* length, const void* pixels, int width, int height, int code,
                              int quality) {
    ++control.encodeCalls;
    control.encodePixels = pixels;
    control.encodeWidth = width;
    control.encodeHeight = height;
    control.encodeCode = code;
    control.encodeQuality = quality;
    control.encodeResultBuffer = 0;
    if (control.encodeResult != 1) return control.encodeResult;
    unsigned char* stream = malloc((size_t)control.encodeLength);
    if (!stream) return 0;
    for (int i = 0; i < control.encodeLength; ++i) stream[i] = KIVQURAM_PATTERN(i);
    stream[0] = 0xFF;
    stream[1] = 0xD8;
    control.encodeResultBuffer = stream;
    *result = stream;
    *length = control.encodeLength;
    return 1;
}
