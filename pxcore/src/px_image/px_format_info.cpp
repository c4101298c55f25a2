// What the format table tells programs outside the library: the formats in order, their family
// and the names that stand for them.
#include <strings.h>

#include "PXImage.h"
#include "kernels/pixel_formats.h"

namespace {

int familyCode(kiv::FormatFamily family) {
    switch (family) {
        case kiv::FormatFamily::Yuv420: return PX_FAMILY_YUV420;
        case kiv::FormatFamily::Yuv422: return PX_FAMILY_YUV422;
        case kiv::FormatFamily::Grey: return PX_FAMILY_GREY;
        case kiv::FormatFamily::Rgb: return PX_FAMILY_RGB;
    }
    return PX_FAMILY_NONE;
}

}  // namespace

extern "C" {

unsigned PXImage_formatAt(int index) {
    return index < 0 || index >= kiv::kPixelFormatCount ? 0u : kiv::kPixelFormats[index].fourcc;
}

int PXImage_formatFamily(unsigned format) {
    const int i = kiv::formatIndex(format);
    return i < 0 ? PX_FAMILY_NONE : familyCode(kiv::kPixelFormats[i].family);
}

unsigned PXImage_formatFromName(const char* name) {
    if (name == nullptr) return 0;
    for (const kiv::PixelFormat& f : kiv::kPixelFormats) {
        for (const char* known : f.names) {
            if (known != nullptr && strcasecmp(name, known) == 0) return f.fourcc;
        }
    }
    return 0;
}

}  // extern "C"
