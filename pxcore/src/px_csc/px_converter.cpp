// Converter handles over "libpxcore_csc.so": one opening of the module and one context per
// handle, from PXConverter_create to PXConverter_release.
#include "pxcore/src/px_csc/px_converter.h"

#include <dlfcn.h>

#include <new>

#include "RWLog.h"
#include "diag/fourcc_text.h"
#include "pxcore/src/px_csc/px_csc_report.h"

namespace {

// Cleared for good once the module could not be opened or lacked an entry point.
bool sCscAvailable = true;

// Gives null when the module does not export the name. The cast is unchecked, so Fn has to match
// the signature of the exported function.
template <typename Fn>
Fn lookUp(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

// Leaves the context alone, so a handle that has one must go through releaseFn first. dlclose
// drops only this handle's reference; the module stays loaded while another handle holds one.
void discard(PXConverter* conv) {
    dlclose(conv->library);
    delete conv;
}

}  // namespace

extern "C" {

PXConverter* PXConverter_create(int width, int height, unsigned srcFormat, unsigned dstFormat) {
    RW_LogMsg(RW_LOG_DEBUG, "%s: %dx%d %4.4s --> %4.4s", "PXConverter_create", width, height,
              kiv::fourccText(srcFormat), kiv::fourccText(dstFormat));
    if (!sCscAvailable) return nullptr;

    PXConverter* conv = new (std::nothrow) PXConverter{};
    if (conv == nullptr) return nullptr;
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the open
    // rather than a later conversion.
    conv->library = dlopen("libpxcore_csc.so", RTLD_NOW);
    if (conv->library == nullptr) {
        RW_LogMsg(RW_LOG_ERROR, "PXConverter: Could not open the dynamic library for CSC.");
        sCscAvailable = false;
        // Plain delete, as there is no library to close yet.
        delete conv;
        return nullptr;
    }
    conv->initFn = lookUp<PxCscInitFn>(conv->library, "px_csc_init");
    conv->releaseFn = lookUp<PxCscReleaseFn>(conv->library, "px_csc_release");
    conv->convertFn = lookUp<PxCscConvertFn>(conv->library, "px_csc_convert");
    if (conv->initFn == nullptr || conv->releaseFn == nullptr || conv->convertFn == nullptr) {
        RW_LogMsg(RW_LOG_ERROR, "PXConverter: Could not find some symbols for CSC.");
        sCscAvailable = false;
        discard(conv);
        return nullptr;
    }
    RW_LogMsg(RW_LOG_DEBUG, "PXConverter: Calling px_csc_init: %dx%d %4.4s --> %4.4s", width, height,
              kiv::fourccText(srcFormat), kiv::fourccText(dstFormat));
    // A null context fails this call alone: sCscAvailable stays set, so a later create with
    // another size or format still reaches the module.
    conv->context = conv->initFn(width, height, srcFormat, dstFormat);
    if (conv->context == nullptr) {
        RW_LogMsg(RW_LOG_ERROR, "PXConverter: Could not create this converter.");
        discard(conv);
        return nullptr;
    }
    return conv;
}

int PXConverter_convert(PXConverter* conv, const PXImage* src, PXImage* dst) {
    if (src == nullptr || conv == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
        return PX_REPORT(PX_ERROR_NULL_PARAM);
    }
    // The module's result goes back to the caller unchanged.
    return conv->convertFn(conv->context, src, dst);
}

void PXConverter_release(PXConverter* conv) {
    if (conv == nullptr) return;
    // Must come before discard, which may unmap the code releaseFn points to. Its result is
    // dropped, and the handle is freed either way.
    conv->releaseFn(conv->context);
    discard(conv);
}

}  // extern "C"
