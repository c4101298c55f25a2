// The outside Quram codec, reached through functions that some library already loaded into the
// process exports. Nothing here opens a library: a function that is not loaded is simply absent.
#ifndef KIV_CODEC_QURAM_FUNCTIONS_H
#define KIV_CODEC_QURAM_FUNCTIONS_H

#include <cstdint>

namespace kiv {
namespace quram {

// Each returns 1 for success.
using GetImageInfoFromBuffer = int (*)(const void* data, int zero, int size, int* width, int* height);
using DecodeBuffer = int (*)(const void* data, void* out, int size, int colorCode, int one);
using EncodeToBuffer = int (*)(void** result, int* length, const void* pixels, int width, int height, int colorCode,
                               int quality);

constexpr int kSuccess = 1;

// Null when no loaded library exports the function.
GetImageInfoFromBuffer findGetImageInfoFromBuffer();
DecodeBuffer findDecodeBuffer();
EncodeToBuffer findEncodeToBuffer();

// Quram's colour code of a FourCC it takes (YUVP, RGBA, BGRA); 0 for every other FourCC.
int colorCodeOf(unsigned fourcc);

// Bytes of a width x height image in one of those FourCCs, without 32-bit wrap-around; 0 when a
// dimension is below 1.
std::int64_t imageBytes(int width, int height, unsigned fourcc);

}  // namespace quram
}  // namespace kiv

#endif
