// Looking up the Quram codec functions in the process's global symbol scope.
#include "codec/quram_functions.h"

#include <dlfcn.h>

#include "PXImage.h"

namespace kiv {
namespace quram {

namespace {

// The cast checks nothing: Function must match the real signature of the export called name.
template <typename Function>
Function findGlobal(const char* name) {
    // A missing symbol gives null, which callers test before calling.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

GetImageInfoFromBuffer findGetImageInfoFromBuffer() {
    return findGlobal<GetImageInfoFromBuffer>("QjpgGetImageInfoFromBuffer");
}

DecodeBuffer findDecodeBuffer() { return findGlobal<DecodeBuffer>("QjpgDecodeBuffer"); }

EncodeToBuffer findEncodeToBuffer() { return findGlobal<EncodeToBuffer>("QjpgEncodeToBuffer"); }

int colorCodeOf(unsigned fourcc) {
    switch (fourcc) {
        case PX_FORMAT_YUVP: return 2;
        case PX_FORMAT_RGBA: return 7;
        case PX_FORMAT_BGRA: return 8;
        default: return 0;
    }
}

std::int64_t imageBytes(int width, int height, unsigned fourcc) {
    if (width < 1 || height < 1) return 0;
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, too large for an int.
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    // Adding 1 rounds a half byte up: 3 x 3 pixels in YUVP give (27 + 1) >> 1 = 14.
    return fourcc == PX_FORMAT_YUVP ? (3 * pixels + 1) >> 1 : 4 * pixels;
}

}  // namespace quram
}  // namespace kiv
