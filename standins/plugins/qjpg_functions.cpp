// The Quram codec functions on TurboJPEG.
#include "qjpg.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw_layout.h"
#include "turbo_raw_codec.h"

namespace {

using namespace kiv::standin;

// The raw layout that carries a Quram colour code; -1 for a code this provider does not know.
int rawFormatOf(int color) {
    // RAW_ARGB8888 pairs with RGBA because the codec reads that layout as the bytes R, G, B, A,
    // whatever its name suggests.
    switch (color) {
        case QJPG_COLOR_YUV420P: return android::RAW_YUV420P;
        case QJPG_COLOR_RGBA: return android::RAW_ARGB8888;
        case QJPG_COLOR_BGRA: return android::RAW_BGRA;
        default: return -1;
    }
}

}  // namespace

int QjpgGetImageInfoFromBuffer(const unsigned char* data, int reserved, int size, int* width, int* height) {
    (void)reserved;
    if (!data || size <= 0 || !width || !height) return 0;
    // Read into locals, so that the caller's values change only on success.
    int w = 0, h = 0;
    if (!readJpegSize(data, static_cast<size_t>(size), w, h)) return 0;
    *width = w;
    *height = h;
    return 1;
}

int QjpgDecodeBuffer(const unsigned char* data, unsigned char* out, int size, int color, int wholeImage) {
    const int format = rawFormatOf(color);
    if (!data || !out || size <= 0 || format < 0 || wholeImage != 1) return 0;
    int w = 0, h = 0;
    if (!readJpegSize(data, static_cast<size_t>(size), w, h)) return 0;
    // The interface carries no output size, so the capacity is derived from the stream's own
    // dimensions. The caller must have sized `out` for this same stream and colour; an image too
    // large for an int gives 0 here and is refused by decodeRaw.
    const size_t capacity = rawImageSize(format, w, h);
    return decodeRaw(data, static_cast<size_t>(size), format, out, capacity, w, h) == kOk ? 1 : 0;
}

int QjpgEncodeToBuffer(unsigned char** result, int* resultSize, const unsigned char* pixels, int width, int height,
                       int color, int quality) {
    const int format = rawFormatOf(color);
    if (!result || !resultSize || !pixels || format < 0) return 0;
    if (format == android::RAW_YUV420P && (width % 2 || height % 2)) return 0;
    std::vector<uint8_t> jpeg;
    if (encodeRaw(pixels, width, height, format, quality, jpeg) != kOk) return 0;
    // The vector ends with this call, so the stream moves to memory the caller releases with
    // free(). Both results are stored only after every step has succeeded.
    auto* copy = static_cast<unsigned char*>(malloc(jpeg.size()));
    if (!copy) return 0;
    memcpy(copy, jpeg.data(), jpeg.size());
    *result = copy;
    *resultSize = static_cast<int>(jpeg.size());
    return 1;
}
