// The one-call encoders on a frame whose size and quality come from the input's first bytes; the
// pixels are the rest, repeated to the length that the frame's format needs.
#include <cstdlib>
#include <vector>

#include "PXImage.h"
#include "fastjpeg.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr long long kMaxFrame = 2 << 20;
const int kQualities[] = {1, 50, 85, 100, 0, 101, -5};

}  // namespace

KIV_FUZZ_TARGET(onecall_encode) {
    kivfuzz::FuzzInput input(data, size);
    const bool bgra = input.byte() & 1;
    const int width = input.dimension();
    const int height = input.dimension();
    const int quality = input.pickFrom(kQualities);
    // A frame too big to hold here is left to the hostile-input suite, which checks the refusal.
    if (width < 0 || height < 0 || static_cast<double>(width) * height > kMaxFrame) return 0;
    const long long count = static_cast<long long>(width) * height;
    const long long bytes = bgra ? count * 4 : count * 3 / 2 + 1;
    std::vector<unsigned char> frame(static_cast<size_t>(bytes));
    const std::vector<unsigned char> pixels = input.restCopy();
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = pixels.empty() ? 0x40 : pixels[i % pixels.size()];

    int outSize = -1;
    void* jpeg = bgra ? fastJpegEncodeBGRA(&outSize, frame.data(), static_cast<int>(bytes), width, height, quality)
                      : fastJpegEncodeNV21(&outSize, frame.data(), static_cast<int>(bytes), width, height, quality);
    if (jpeg && outSize < 4) std::abort();
    std::free(jpeg);
    return 0;
}
