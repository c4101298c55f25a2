// The libjpeg decoder backend through a decode job whose format, expected width and height and
// output buffer size come from the input's last bytes; the rest is the JPEG stream. The output
// buffer is exactly as long as the job says, so any write past it shows.
#include <cstdlib>
#include <vector>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/stoppers.h"

namespace {

// Larger outputs are refused by the decoder's size check before it reads any scan data.
constexpr int kMaxOutput = 16 << 20;

const int kFormats[] = {0, 1, 2, 5, 0, 1, 2, 5, 3, 4, 7, 8, 9, 12, -1};

int outputSize(kivfuzz::FuzzInput& settings, const unsigned char* stream, int format) {
    int w = 0;
    int h = 0;
    const std::int64_t probed =
        android::KivJpegDecoder::estimateDecodeBufSize(stream, static_cast<android::RAW_FORMAT>(format & 0xF), &w, &h);
    std::int64_t size;
    switch (settings.pick(4)) {
        case 0: size = probed; break;                       // about right
        case 1: size = probed + w + 8; break;               // odd sides need more
        case 2: size = probed - settings.byte(); break;     // a little short
        default: size = settings.u32() % (1 << 20); break;  // anything
    }
    if (size < 0) size = 0;
    return size > kMaxOutput ? kMaxOutput : static_cast<int>(size);
}

}  // namespace

KIV_FUZZ_TARGET(libjpeg_decoder) {
    kivfuzz::FuzzInput input(data, size);
    kivfuzz::FuzzInput settings = input.splitTrailer(8);
    std::vector<unsigned char> stream = input.restCopy();
    const std::vector<unsigned char> probeCopy = kivfuzz::withStoppers(stream.data(), stream.size());

    android::jpeg_decoder job{};
    job.format = static_cast<android::RAW_FORMAT>(settings.pickFrom(kFormats));
    job.width = settings.dimension();
    job.height = settings.dimension();
    job.outBufSize = outputSize(settings, probeCopy.data(), job.format);
    std::vector<unsigned char> out(static_cast<std::size_t>(job.outBufSize));
    job.outBuf = out.empty() ? nullptr : out.data();
    job.inBuf = stream.empty() ? nullptr : stream.data();
    job.inBufSize = static_cast<int>(stream.size());

    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    if (!decoder) return 0;
    const int status = decoder->startDecodeSync(job);
    android::KivJpegDecoder::release(decoder);
    if (status != 0 && status != 1 && status != 5 && status != 6) std::abort();
    if (android::KivJpegLibjpegDec::sharedHolders() != 0) std::abort();
    return 0;
}
