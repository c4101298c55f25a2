/* The image record of the toolkit, its pixel formats and size rule, and conversion between
 * the formats.
 *
 * A PXImage is a header (width, height, FourCC format) and a pixel buffer that the record
 * either owns (released with free) or merely wraps (the caller's). Rows lie back to back. */
#ifndef KIV_PXIMAGE_H
#define KIV_PXIMAGE_H

#include "kiv_export.h"
#include "RWLog.h" /* the PX_ERROR_* codes the functions return */

#include <stdint.h>

/* A FourCC code with its first character in the lowest byte, so that the four bytes of a
 * format field spell the code in memory. */
#define PX_FOURCC(a, b, c, d) \
    ((unsigned)(unsigned char)(a) | ((unsigned)(unsigned char)(b) << 8) | ((unsigned)(unsigned char)(c) << 16) | \
     ((unsigned)(unsigned char)(d) << 24))

/* 4:2:0: luma plane, then chroma at data + chromaOffset (or + w*h when the offset is 0). */
#define PX_FORMAT_NV21 0x3132564Eu /* "NV21": interleaved V, U pairs */
#define PX_FORMAT_NV12 0x3231564Eu /* "NV12": interleaved U, V pairs */
#define PX_FORMAT_YV12 0x32315659u /* "YV12": V plane, then U plane */
#define PX_FORMAT_YUVP 0x50565559u /* "YUVP": U plane, then V plane */
/* 4:2:2 packed, four bytes per pixel pair. */
#define PX_FORMAT_YUYV 0x56595559u /* "YUYV": Y0 U Y1 V */
#define PX_FORMAT_YVYU 0x55595659u /* "YVYU": Y0 V Y1 U */
/* Luma only. */
#define PX_FORMAT_GREY 0x59455247u /* "GREY" */
/* RGB orders, bytes in memory order. */
#define PX_FORMAT_RGB8 0x38424752u /* "RGB8" */
#define PX_FORMAT_BGR8 0x38524742u /* "BGR8" */
#define PX_FORMAT_RGBA 0x41424752u /* "RGBA" */
#define PX_FORMAT_BGRA 0x41524742u /* "BGRA" */
#define PX_FORMAT_ARGB 0x42475241u /* "ARGB" */
#define PX_FORMAT_ABGR 0x52474241u /* "ABGR" */

/* The layout of the platform's 32-bit bitmaps. */
#define ANDROID_BITMAP PX_FORMAT_RGBA

/* A record holding a JPEG stream rather than pixels; no pixel format. */
#ifndef PX_FORMAT_JPEG
#define PX_FORMAT_JPEG 0x4745504Au /* "JPEG" */
#endif

#ifdef __cplusplus

/* The record. Its layout (table pointer, then seven 32-bit words on the 32-bit target) is
 * shared with the outside converter module, which reads and writes records directly. */
class KIV_EXPORT PXImage {
public:
    PXImage() = default;
    PXImage(const PXImage&) = delete;
    PXImage& operator=(const PXImage&) = delete;
    virtual ~PXImage();

    unsigned char* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    int32_t wrapped = 0;       /* nonzero: the caller owns data */
    uint32_t size = 0;         /* recorded buffer size; 0: the required size stands for it */
    uint32_t chromaOffset = 0; /* 4:2:0 only: data to first chroma byte; 0: w*h */
};

#else

typedef struct PXImage {
    const void* vtable_; /* the C++ record's hidden table pointer */
    unsigned char* data;
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t wrapped;
    uint32_t size;
    uint32_t chromaOffset;
} PXImage;

#endif

KIV_EXTERN_C_BEGIN

/* Bytes a width x height image needs in `format`; 0 for a size below 1, an unknown format, or
 * a size that does not fit 32-bit arithmetic. */
KIV_EXPORT int PXImage_requiredSize(int width, int height, unsigned format);
/* The recorded size, or the required size of the header when none is recorded. */
KIV_EXPORT unsigned PXImage_size(const PXImage* img);

/* Every function that makes a record returns null when no memory is left for it (the record or
 * its buffer); nothing is then held. */
KIV_EXPORT PXImage* PXImage_createEmpty(int width, int height, unsigned format);
KIV_EXPORT PXImage* PXImage_createNew(int width, int height, unsigned format);
KIV_EXPORT PXImage* PXImage_createWrap(void* data, int width, int height, unsigned format, int size,
                                       unsigned chromaOffset);
KIV_EXPORT int PXImage_allocate(PXImage* img);
KIV_EXPORT void PXImage_deallocate(PXImage* img);
KIV_EXPORT void PXImage_reset(PXImage* img);
KIV_EXPORT void PXImage_destroy(PXImage* img);
KIV_EXPORT PXImage* PXImage_clone(const PXImage* src);
KIV_EXPORT PXImage* PXImage_cloneHeader(const PXImage* src);
KIV_EXPORT int PXImage_wrap(PXImage* img, void* data, int size, unsigned chromaOffset);

/* The library's pixel formats, for programs that list, parse or check them. */
typedef enum PXFormatFamily {
    PX_FAMILY_NONE = 0,   /* no pixel format */
    PX_FAMILY_YUV420 = 1, /* NV21, NV12, YV12, YUVP */
    PX_FAMILY_YUV422 = 2, /* YUYV, YVYU */
    PX_FAMILY_GREY = 3,
    PX_FAMILY_RGB = 4 /* RGB8, BGR8, RGBA, BGRA, ARGB, ABGR */
} PXFormatFamily;

/* The index-th pixel format the library knows, in a fixed order from 0; 0 for an index below 0
 * or past the last. */
KIV_EXPORT unsigned PXImage_formatAt(int index);
/* The PX_FAMILY_* of a format; PX_FAMILY_NONE for a code that is no pixel format. */
KIV_EXPORT int PXImage_formatFamily(unsigned format);
/* The format a name stands for, case ignored: its four-character code or another name the
 * library gives it ("I420" for YUVP, "YUY2" for YUYV, "GRAY" for GREY, "RGB" and "BGR" for RGB8
 * and BGR8); 0 for a null pointer or a name of none. */
KIV_EXPORT unsigned PXImage_formatFromName(const char* name);

/* Converts src's pixels into dst's buffer in dst's format; dst takes src's width and height.
 * 0 on success, else a negative PX_ERROR_* code. */
KIV_EXPORT int PXImage_convert(const PXImage* src, PXImage* dst);
/* A new record in `format` holding src's pixels, or null. */
KIV_EXPORT PXImage* PXImage_copyAndConvert(const PXImage* src, unsigned format);

KIV_EXTERN_C_END

#endif
