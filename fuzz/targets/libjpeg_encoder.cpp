// The libjpeg encoder backend on a frame whose format, width, height, quality and output capacity
// come from the input's first bytes; the pixels are the rest, repeated to the length the format
// needs. The input buffer holds exactly the frame and the output buffer exactly its capacity.
#include <cstdlib>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::int64_t kMaxFrame = 2 << 20;

const int kFormats[] = {0, 1, 2, 8, 0, 1, 2, 8, 4, 5, 7, 9, 11, -3};
const int kQualities[] = {1, 50, 75, 85, 95, 100, 0, 101, -1, 1000};

std::int64_t frameBytes(int width, int height, int format) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    // Packed frames hold whole pixel pairs; other formats are read as semi-planar 4:2:0.
    if (format == 0 || format == 8) return h * ((w + 1) / 2) * 4;
    return w * h + (h + 1) / 2 * ((w + 1) / 2) * 2;
}

}  // namespace

KIV_FUZZ_TARGET(libjpeg_encoder) {
    kivfuzz::FuzzInput input(data, size);
    android::jpeg_encoder job{};
    job.format = static_cast<android::RAW_FORMAT>(input.pickFrom(kFormats));
    job.width = input.dimension();
    job.height = input.dimension();
    job.quality = input.pickFrom(kQualities);
    const int capacityChoice = input.byte();
    if (job.width < 0 || job.height < 0) return 0;  // a caller's frame of negative size has no bytes
    const std::int64_t bytes = frameBytes(job.width, job.height, job.format);
    if (bytes > kMaxFrame) return 0;

    std::vector<unsigned char> frame(static_cast<std::size_t>(bytes));
    const std::vector<unsigned char> pixels = input.restCopy();
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = pixels.empty() ? 0x80 : pixels[i % pixels.size()];
    const int estimate = android::KivJpegEncoder::estimateEncodeBufSize(job.width, job.height, job.quality);
    const int capacity = capacityChoice < 192 ? estimate + 4096 : capacityChoice * 4;
    std::vector<unsigned char> out(static_cast<std::size_t>(capacity > 0 ? capacity : 0));
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(bytes);
    job.outBuf = out.empty() ? nullptr : out.data();
    job.outBufSize = static_cast<int>(out.size());

    android::KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&job);
    if (!encoder) return 0;
    const int status = encoder->startEncodeSync(job);
    android::KivJpegEncoder::release(encoder);
    if (status != 0 && status != 1 && status != 6) std::abort();
    if (status == 0 && (job.jpegSize < 4 || job.jpegSize > job.outBufSize)) std::abort();
    if (android::KivJpegLibjpegEnc::sharedHolders() != 0) std::abort();
    return 0;
}
