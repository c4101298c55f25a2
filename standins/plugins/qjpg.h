/* The Quram codec functions, as provided by libkivqjpeg.so on TurboJPEG. Each returns 1 for
 * success and 0 for failure. Colour codes: 2 planar YUV 4:2:0 (Y, U, V planes), 7 RGBA,
 * 8 BGRA, all four bytes per pixel for the last two. */
#ifndef KIV_STANDIN_QJPG_H
#define KIV_STANDIN_QJPG_H

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_QJPG_API __attribute__((visibility("default")))

enum {
    QJPG_COLOR_YUV420P = 2,
    QJPG_COLOR_RGBA = 7,
    QJPG_COLOR_BGRA = 8,
};

/* Width and height of the JPEG in `data` (`size` bytes). `reserved` must be 0. */
KIV_QJPG_API int QjpgGetImageInfoFromBuffer(const unsigned char* data, int reserved, int size, int* width, int* height);

/* Decodes the whole image into `out`, which holds the image in `color`: w*h*4 bytes for RGBA
 * and BGRA; for planar YUV w*h luma bytes, then the U and the V plane of (w/2)*(h/2) bytes
 * each, which fits the (3*w*h+1)/2 bytes of the toolkit's size rule. `wholeImage` must be 1. */
KIV_QJPG_API int QjpgDecodeBuffer(const unsigned char* data, unsigned char* out, int size, int color, int wholeImage);

/* Encodes `pixels` (w x h in `color`, planar YUV with even dimensions) at `quality` 1..100 into
 * a new malloc'ed buffer stored through `result`, its length through `resultSize`. */
KIV_QJPG_API int QjpgEncodeToBuffer(unsigned char** result, int* resultSize, const unsigned char* pixels, int width,
                                    int height, int color, int quality);

#ifdef __cplusplus
}
#endif

#endif
