// TurboJPEG's JPEG of packed pixels, the stream oracle of several suites. Header only: the suites
// that use it link TurboJPEG themselves, the rest of the test support does not need it.
#pragma once

#include <turbojpeg.h>

#include <vector>

namespace kivtest {

// The JPEG of `pixels` (rows packed, TJPF_* `pixelFormat`) at TJSAMP_* `subsampling` and
// `quality`; empty when TurboJPEG refuses.
inline std::vector<unsigned char> turboCompress(const unsigned char* pixels, int width, int height,
                                                int pixelFormat, int subsampling, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> out;
    if (tjCompress2(handle, pixels, width, 0, height, pixelFormat, &jpeg, &size, subsampling, quality, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

}  // namespace kivtest
