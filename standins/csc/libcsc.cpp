// "libcsc.so": the platform's BGRA to NV12 converter. Both names do the same work; the "_NEON"
// one is the name an ARM build of the platform offers for its vector code.
#include "csc_kernels.h"

#define KIV_CSC_API extern "C" __attribute__((visibility("default")))

KIV_CSC_API int csc_ARGB8888_to_YUV420SP(unsigned char* luma, unsigned char* chroma, const unsigned char* bgra,
                                         int width, int height);
KIV_CSC_API int csc_ARGB8888_to_YUV420SP_NEON(unsigned char* luma, unsigned char* chroma, const unsigned char* bgra,
                                              int width, int height);

// Returns 0 for success and -1 for arguments it cannot convert (the library ignores it).
int csc_ARGB8888_to_YUV420SP(unsigned char* luma, unsigned char* chroma, const unsigned char* bgra, int width,
                             int height) {
    using namespace kiv::csc;
    if (!luma || !chroma || !bgra || !dimensionsFit(width, height, PX_FORMAT_BGRA, PX_FORMAT_NV12)) return -1;
    const ImageView src{const_cast<unsigned char*>(bgra), width, height, PX_FORMAT_BGRA, nullptr};
    const ImageView dst{luma, width, height, PX_FORMAT_NV12, chroma};
    return convert(src, dst) ? 0 : -1;
}

int csc_ARGB8888_to_YUV420SP_NEON(unsigned char* luma, unsigned char* chroma, const unsigned char* bgra, int width,
                                  int height) {
    return csc_ARGB8888_to_YUV420SP(luma, chroma, bgra, width, height);
}
