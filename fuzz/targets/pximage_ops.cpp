// Conversion, crop, draw, rotate (in place and into another record), scale, clone and JPEG encode
// on records described by the input (fuzz/records.h): one operation per input, chosen by its first
// byte.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PXImage.h"
#include "PXImageOps.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/records.h"

namespace {

const int kAngles[] = {0, 90, 180, 270, -90, 360, 450, 45, -180, 1 << 30};

// Every coded result of the toolkit is 0 or one of its negative codes.
void checkCode(int code) {
    // Passes 0 through -9 and the lone -42; a result of 1, -10 or -43 aborts the run.
    if (code > 0 || code < -42 || (code < -9 && code != -42)) std::abort();
}

// Mostly a value from -64 to 191, near the edges of small images. When the low four bits of the
// second byte are zero, a full 32-bit value replaces it: bytes 70 and 1 give 6, while 70 and 16
// discard the 6.
int coordinate(kivfuzz::FuzzInput& in) {
    const int small = static_cast<int>(in.byte()) - 64;
    return (in.byte() & 15) == 0 ? static_cast<int>(in.u32()) : small;
}

// The bytes a record claims, which its buffer from recordFrom() holds; none without a buffer.
std::vector<unsigned char> bytesOf(const PXImage* img) {
    if (!img || !img->data) return {};
    return std::vector<unsigned char>(img->data, img->data + PXImage_size(img));
}

// A destination for a turn into another record: mostly one of the source's format and turned size
// over a buffer of exactly its required size, the turn's own case; else one the input describes.
PXImage* turnTarget(kivfuzz::FuzzInput& in, const PXImage* src, int angle) {
    if (in.byte() & 1) return kivfuzz::recordFrom(in, false);
    const bool quarter = ((angle / 90) & 1) != 0;
    const int w = quarter ? src->height : src->width;
    const int h = quarter ? src->width : src->height;
    const int required = PXImage_requiredSize(w, h, src->format);
    if (required <= 0 || required > kivfuzz::kMaxRecordBytes) return nullptr;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(required)));
    if (!buffer) return nullptr;
    std::memset(buffer, 0x5C, static_cast<size_t>(required));
    return PXImage_createWrap(buffer, w, h, src->format, 0, 0);
}

// The source stays as it was; a refused turn leaves the destination as it was too.
void rotateInto(kivfuzz::FuzzInput& in, PXImage* src) {
    const int angle = in.pickFrom(kAngles);
    PXImage* dst = turnTarget(in, src, angle);
    if (!dst) return;
    unsigned char* dstBuffer = dst->data;
    const std::vector<unsigned char> srcBefore = bytesOf(src), dstBefore = bytesOf(dst);
    const int code = PXImage_rotateInto(src, dst, angle);
    checkCode(code);
    if (bytesOf(src) != srcBefore || (code < 0 && bytesOf(dst) != dstBefore)) std::abort();
    kivfuzz::freeRecord(dst, dstBuffer);
}

}  // namespace

KIV_FUZZ_TARGET(pximage_ops) {
    kivfuzz::FuzzInput in(data, size);
    const int op = in.byte() % 9;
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
        case 8: rotateInto(in, src); break;
        default: PXImage_destroy(PXImage_encodeToJpeg(src, static_cast<int>(in.byte()) - 10)); break;
    }
    kivfuzz::freeRecord(src, srcBuffer);
    kivfuzz::freeRecord(dst, dstBuffer);
    return 0;
}
