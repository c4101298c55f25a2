// Loading codec plug-ins. Each attempt opens its library anew so that the loader's count of
// openings matches the codec objects alive: one opening per object, dropped by release().
#include "codec/plugin_loader.h"

#include <dlfcn.h>

#include "codec/interface_log.h"

namespace kiv {

using android::jpeg_decoder;
using android::jpeg_encoder;
using android::KivJpegDecoder;
using android::KivJpegEncoder;

namespace {

// The platform's flag 0 means immediate binding with local symbols; glibc wants that spelled out.
constexpr int kPluginOpenFlags = RTLD_NOW | RTLD_LOCAL;

const char* printable(const char* name) { return name ? name : "(null)"; }

template <typename Codec, typename Job>
Codec* loadPlugin(Job* job, const char* library, const char* entry, int missingLibraryPriority) {
    // A null name would open the program itself rather than a plug-in.
    void* handle = library ? dlopen(library, kPluginOpenFlags) : nullptr;
    if (!handle) {
        KIV_INTERFACE_LOG(missingLibraryPriority, "System library %s was not found!", printable(library));
        return nullptr;
    }
    using Entry = Codec* (*)(Job*);
    auto create = entry ? reinterpret_cast<Entry>(dlsym(handle, entry)) : nullptr;
    if (!create) {
        KIV_INTERFACE_LOG(ANDROID_LOG_ERROR, "Entry-point '%s' for jpeg codec was not found!", printable(entry));
        dlclose(handle);
        return nullptr;
    }
    Codec* codec = create(job);
    if (!codec) {
        KIV_INTERFACE_LOG(ANDROID_LOG_WARN, "Unable to load codec from %s. The input image might be incompatible.",
                          library);
        dlclose(handle);
        return nullptr;
    }
    // A plug-in that hands out one shared object again returns an object that already holds an
    // opening of this library; release() closes the library once, when the object goes, so the
    // extra opening is dropped here.
    if (codec->mLibHandle == handle) {
        dlclose(handle);
    } else {
        codec->mLibHandle = handle;
    }
    return codec;
}

}  // namespace

KivJpegEncoder* loadPluginEncoder(jpeg_encoder* job, const char* library, const char* entry) {
    return loadPlugin<KivJpegEncoder>(job, library, entry, ANDROID_LOG_WARN);
}

KivJpegDecoder* loadPluginDecoder(jpeg_decoder* job, const char* library, const char* entry) {
    return loadPlugin<KivJpegDecoder>(job, library, entry, ANDROID_LOG_ERROR);
}

}  // namespace kiv
