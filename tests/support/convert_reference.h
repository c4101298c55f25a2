// A plain model of the conversions, pixel by pixel from the equations, for comparison with
// the library's kernels.
#ifndef KIV_TESTS_SUPPORT_CONVERT_REFERENCE_H
#define KIV_TESTS_SUPPORT_CONVERT_REFERENCE_H

#include <cstdint>
#include <vector>

namespace kivtest {

struct RefImage {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    uint32_t format = 0;
    uint32_t chromaOffset = 0;  // 0: chroma follows the luma
};

// Whether the model describes the format; referenceConvert takes only formats it describes.
bool referenceKnows(uint32_t format);

// The destination bytes after converting `src` into `dst` (whose bytes it starts from, so that
// what a conversion must leave alone stays as it was). Formats must differ or be equal known
// formats; equal formats are modelled as moving every sample.
std::vector<uint8_t> referenceConvert(const RefImage& src, const RefImage& dst);

// The YUV to RGB equations in double precision, truncated and clamped.
void referenceYuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);

// RGB to YUV in 16.16 fixed point: the luma of a pixel, and the chroma from its blue or red and
// its luma, clamped.
int referenceLuma(int r, int g, int b);
int referenceChromaU(int b, int y);
int referenceChromaV(int r, int y);

}  // namespace kivtest

#endif
