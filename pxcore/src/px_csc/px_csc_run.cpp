// The outside converter hook offered every conversion between the RGB and YUV families: BGRA
// to NV12 goes to "libcsc.so" when that library is present.
#include <dlfcn.h>

#include <cstdint>

#include "PXConverter.h"
#include "PXImage.h"
#include "pxcore/src/px_csc/px_csc_report.h"

namespace {

using CscArgbToYuv420spFn = int (*)(unsigned char* y, unsigned char* uv, unsigned char* argb, int width, int height);

unsigned char* chromaPlaneOf(PXImage* dst) {
    const uint32_t offset = dst->chromaOffset != 0
                                ? dst->chromaOffset
                                : static_cast<uint32_t>(dst->width) * static_cast<uint32_t>(dst->height);
    return dst->data + offset;
}

}  // namespace

int csc_run(const PXImage* src, PXImage* dst) {
    if (src == nullptr || dst == nullptr) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (src->format != PX_FORMAT_BGRA || dst->format != PX_FORMAT_NV12) return PX_ERROR_UNSUPPORTED;
    PX_REPORT(PX_ERROR_NOT_IMPLEMENTED);  // announced on every outside conversion, not returned

    void* library = dlopen("libcsc.so", RTLD_NOW);
    if (library == nullptr) return PX_REPORT(PX_ERROR_UNSUPPORTED);
    void* entry = dlsym(library, "csc_ARGB8888_to_YUV420SP_NEON");
    if (entry == nullptr) entry = dlsym(library, "csc_ARGB8888_to_YUV420SP");
    if (entry == nullptr) {
        dlclose(library);
        return PX_REPORT(PX_ERROR_UNSUPPORTED);
    }
    const auto convert = reinterpret_cast<CscArgbToYuv420spFn>(entry);
    convert(dst->data, chromaPlaneOf(dst), src->data, src->width, src->height);
    dlclose(library);
    return 0;
}
