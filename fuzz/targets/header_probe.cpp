// The header probe and the decode-size estimate, on a copy of the input bounded by a run of
// end-of-image markers: the walk has to stop in it, and ASan catches any step beyond.
#include <cstdlib>
#include <vector>

#include "KivJpegCodec.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/stoppers.h"

KIV_FUZZ_TARGET(header_probe) {
    const std::vector<unsigned char> bounded = kivfuzz::withStoppers(data, size);
    int width = -1;
    int height = -1;
    const int found = android::KivJpegDecoder::get_WH(bounded.data(), width, height);
    if (found != 0 && found != 1) std::abort();
    if (found && (width < 0 || width > 65535 || height < 0 || height > 65535)) std::abort();

    for (int format : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, 1 << 30}) {
        int w = -1;
        int h = -1;
        const int bytes = android::KivJpegDecoder::estimateDecodeBufSize(bounded.data(),
                                                                         static_cast<android::RAW_FORMAT>(format), &w,
                                                                         &h);
        // The estimate and the probe walk the same markers.
        if (found ? (w != width || h != height) : (bytes != 0 || w != -1 || h != -1)) std::abort();
        if (bytes < 0) std::abort();
    }
    return 0;
}
