/* Colour conversion by modules outside the library, bound at run time.
 *
 * csc_run hands BGRA to NV12 to "libcsc.so" and declines every other pair. A PXConverter wraps
 * one context of "libpxcore_csc.so" for a size and a pair of formats. */
#ifndef KIV_PXCONVERTER_H
#define KIV_PXCONVERTER_H

#include "kiv_export.h"
#include "PXImage.h"

#ifdef __cplusplus
/* 0 when the outside library converted, else a negative PX_ERROR_* code. */
KIV_EXPORT int csc_run(const PXImage* src, PXImage* dst);
#endif

KIV_EXTERN_C_BEGIN

typedef struct PXConverter PXConverter;

/* A converter, or null when the module is missing, incomplete or refuses the job. */
KIV_EXPORT PXConverter* PXConverter_create(int width, int height, unsigned srcFormat, unsigned dstFormat);
/* The module's result, passed on unchanged, or PX_ERROR_NULL_PARAM. */
KIV_EXPORT int PXConverter_convert(PXConverter* conv, const PXImage* src, PXImage* dst);
KIV_EXPORT void PXConverter_release(PXConverter* conv);

KIV_EXTERN_C_END

#endif
