// The one-call decoders on a stream of exactly the input's length (less one settings byte at the
// end, which picks the FourCC): they must not read past it, whatever its markers say.
#include <cstdlib>
#include <vector>

#include "PXImage.h"
#include "fastjpeg.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/records.h"

namespace {

void checkResult(void* pixels, int width, int height) {
    if (pixels && (width < 1 || height < 1 || width > 65535 || height > 65535)) std::abort();
    std::free(pixels);
}

}  // namespace

KIV_FUZZ_TARGET(onecall_decode) {
    kivfuzz::FuzzInput input(data, size);
    kivfuzz::FuzzInput settings = input.splitTrailer(1);
    const unsigned fourcc = kivfuzz::pickFormat(settings);
    const std::vector<unsigned char> stream = input.restCopy();
    const void* bytes = stream.empty() ? nullptr : stream.data();
    const int length = static_cast<int>(stream.size());

    // The sizes are read once the call has returned: arguments are evaluated in no set order.
    int width = -1;
    int height = -1;
    void* pixels = fastJpegDecode(bytes, length, &width, &height, fourcc);
    checkResult(pixels, width, height);
    width = height = -1;
    pixels = fastJpegDecodeNV21(bytes, length, &width, &height);
    checkResult(pixels, width, height);
    return 0;
}
