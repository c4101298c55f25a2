// Conversion, crop, draw, rotate, scale, clone and JPEG encode on records described by the input
// (fuzz/records.h): one operation per input, chosen by its first byte.
#include <cstdlib>

#include "PXImage.h"
#include "PXImageOps.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/records.h"

namespace {

const int kAngles[] = {0, 90, 180, 270, -90, 360, 450, 45, -180, 1 << 30};

// Every coded result of the toolkit is 0 or one of its negative codes.
void checkCode(int code) {
    if (code > 0 || code < -42 || (code < -9 && code != -42)) std::abort();
}

int coordinate(kivfuzz::FuzzInput& in) {
    const int small = static_cast<int>(in.byte()) - 64;
    return (in.byte() & 15) == 0 ? static_cast<int>(in.u32()) : small;
}

}  // namespace

KIV_FUZZ_TARGET(pximage_ops) {
    kivfuzz::FuzzInput in(data, size);
    const int op = in.byte() % 8;
    PXImage* src = kivfuzz::recordFrom(in, false);
    unsigned char* srcBuffer = src ? src->data : nullptr;
    PXImage* dst = nullptr;
    unsigned char* dstBuffer = nullptr;
    if (op == 0 || op == 2 || op == 3 || op == 5) {
        dst = kivfuzz::recordFrom(in, true);
        dstBuffer = dst ? dst->data : nullptr;
    }
    if (!src || (!dst && (op == 0 || op == 2 || op == 3 || op == 5))) {
        kivfuzz::freeRecord(src, srcBuffer);
        kivfuzz::freeRecord(dst, dstBuffer);
        return 0;
    }
    switch (op) {
        case 0: checkCode(PXImage_convert(src, dst)); break;
        case 1: PXImage_destroy(PXImage_copyAndConvert(src, kivfuzz::pickFormat(in))); break;
        case 2: {
            const int x = coordinate(in);
            checkCode(PXImage_crop(src, dst, x, coordinate(in)));
            break;
        }
        case 3: {
            const int x = coordinate(in);
            checkCode(PXImage_drawImage(src, dst, x, coordinate(in)));
            break;
        }
        case 4: checkCode(PXImage_rotate(src, in.pickFrom(kAngles))); break;
        case 5: checkCode(PXImage_scale(src, dst)); break;
        case 6: PXImage_destroy(PXImage_clone(src)); break;
        default: PXImage_destroy(PXImage_encodeToJpeg(src, static_cast<int>(in.byte()) - 10)); break;
    }
    kivfuzz::freeRecord(src, srcBuffer);
    kivfuzz::freeRecord(dst, dstBuffer);
    return 0;
}
