// The converter handle over the outside module "libpxcore_csc.so".
#ifndef KIV_PXCORE_SRC_PX_CSC_PX_CONVERTER_H
#define KIV_PXCORE_SRC_PX_CSC_PX_CONVERTER_H

#include "PXConverter.h"
#include "PXImage.h"

using PxCscInitFn = void* (*)(int width, int height, unsigned srcFormat, unsigned dstFormat);
using PxCscConvertFn = int (*)(void* context, const PXImage* src, PXImage* dst);
using PxCscReleaseFn = int (*)(void* context);

struct PXConverter {
    void* library;
    PxCscInitFn initFn;
    PxCscReleaseFn releaseFn;
    PxCscConvertFn convertFn;
    void* context;  // never null in a handle given out
};

#endif
