// Encodes a generated NV21 frame with the shared libjpeg encoder, writes the JPEG file, decodes
// it back with the shared libjpeg decoder and reports how close the round trip came.
//
//   kivjpeg_roundtrip OUTPUT_FOLDER [WIDTH HEIGHT QUALITY]
#include <android/log.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KivJpegLibjpeg.h"

using namespace android;

namespace {

// A frame with something to look at: colour bars over a luma ramp, and a soft circle.
std::vector<unsigned char> makeNv21Frame(int width, int height) {
    // A full luma plane plus half as many chroma bytes: 1280 x 720 gives 921600 + 460800 =
    // 1382400.
    std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height * 3 / 2);
    const double cx = width / 2.0, cy = height / 2.0, radius = std::min(width, height) / 3.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Distance from the centre in units of the radius: 0 in the middle, 1 on the rim.
            const double d = std::hypot(x - cx, y - cy) / radius;
            // Runs from 16 in the left column to 235 in the right one.
            const double ramp = 16 + 219.0 * x / std::max(1, width - 1);
            // Inside the circle the value stays below 235 / 2 + 110 = 227.5, so the cast to a byte
            // never overflows.
            frame[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(
                d < 1 ? ramp * 0.5 + 110 * (1 - d) : ramp);
        }
    static const unsigned char bars[8][2] = {{128, 128}, {146, 16}, {16, 166},  {34, 54},
                                             {222, 202}, {240, 90}, {110, 240}, {128, 128}};
    unsigned char* chroma = frame.data() + static_cast<std::size_t>(width) * height;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // Eight bars of equal width: at width 1280 there are 640 pairs per row, 80 to a bar,
            // so x = 79 picks bar 0, x = 80 bar 1 and x = 639 bar 7.
            const unsigned char* bar = bars[(x * 8) / std::max(1, width / 2)];
            chroma[static_cast<std::size_t>(y) * width + 2 * x] = bar[0];      // Cr
            chroma[static_cast<std::size_t>(y) * width + 2 * x + 1] = bar[1];  // Cb
        }
    return frame;
}

// Peak signal-to-noise ratio in dB, from the mean squared difference of the bytes. Identical
// buffers would divide by zero and yield infinity instead; a difference of 1 in every byte gives
// about 48.1 dB.
double psnr(const unsigned char* a, const unsigned char* b, std::size_t count) {
    double squared = 0;
    for (std::size_t i = 0; i < count; ++i) squared += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return squared == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * count / squared);
}

bool writeFile(const std::string& path, const unsigned char* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // fclose comes first in the condition so that the file is closed after a short write too; its
    // result counts because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

// Text that is not a number reads as 0, which the size check in main refuses for width and height.
int readArgument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [WIDTH HEIGHT QUALITY]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int width = readArgument(argc, argv, 2, 1280);
    const int height = readArgument(argc, argv, 3, 720);
    const int quality = readArgument(argc, argv, 4, 90);
    // Even sides give every 2 x 2 block its own chroma pair, and the upper bound keeps the frame
    // at 100663296 bytes or less, which fits the int size fields of the jobs.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "width and height must be even, 2 to 8192\n");
        return 2;
    }
    __android_log_set_minimum_priority(ANDROID_LOG_ERROR);  // only failures; the rest is for developers

    std::vector<unsigned char> frame = makeNv21Frame(width, height);
    // The estimate only sizes the buffer; the bytes that really hold the stream are counted by
    // encodeJob.jpegSize after the encode.
    std::vector<unsigned char> jpeg(KivJpegEncoder::estimateEncodeBufSize(width, height, quality));
    jpeg_encoder encodeJob{};
    encodeJob.inBuf = frame.data();
    encodeJob.inBufSize = static_cast<int>(frame.size());
    encodeJob.width = width;
    encodeJob.height = height;
    encodeJob.format = RAW_NV21;
    encodeJob.outBuf = jpeg.data();
    encodeJob.outBufSize = static_cast<int>(jpeg.size());
    encodeJob.quality = quality;
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(&encodeJob);
    // A factory that returns null is reported as status -1 through the same failure path.
    const int encoded = encoder ? encoder->startEncodeSync(encodeJob) : -1;
    // Copied into a string because the encoder is released before the name is printed.
    const std::string backend = encoder ? encoder->codecName() : "no encoder";
    KivJpegEncoder::release(encoder);
    if (encoded != ERR_NONE) {
        std::fprintf(stderr, "encode failed with status %d\n", encoded);
        return 1;
    }
    std::printf("encoded   %dx%d NV21 frame (%zu bytes) at quality %d with %s: %d bytes of JPEG\n", width, height,
                frame.size(), quality, backend.c_str(), encodeJob.jpegSize);

    const std::string path = folder + "/roundtrip_" + std::to_string(width) + "x" + std::to_string(height) + ".jpg";
    if (!writeFile(path, jpeg.data(), encodeJob.jpegSize)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("wrote     %s\n", path.c_str());

    int probedWidth = 0, probedHeight = 0;
    // The probe that knows the stream's length first: once it has found the frame header inside
    // the stream, the estimate's walk (which knows no length) stops at that same header.
    if (!KivJpegDecoder::get_WH(jpeg.data(), encodeJob.jpegSize, probedWidth, probedHeight)) {
        std::fprintf(stderr, "no frame header in the encoded stream\n");
        return 1;
    }
    // The output buffer takes its size from the stream's own header, not from the requested width
    // and height.
    const int decodedSize = KivJpegDecoder::estimateDecodeBufSize(jpeg.data(), RAW_NV21, &probedWidth, &probedHeight);
    std::vector<unsigned char> decoded(decodedSize);
    jpeg_decoder decodeJob{};
    decodeJob.inBuf = jpeg.data();
    decodeJob.inBufSize = encodeJob.jpegSize;
    decodeJob.outBuf = decoded.data();
    decodeJob.outBufSize = decodedSize;
    decodeJob.format = RAW_NV21;
    decodeJob.width = probedWidth;
    decodeJob.height = probedHeight;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&decodeJob);
    const int status = decoder ? decoder->startDecodeSync(decodeJob) : -1;
    KivJpegDecoder::release(decoder);
    if (status != ERR_NONE) {
        std::fprintf(stderr, "decode failed with status %d\n", status);
        return 1;
    }
    // Luma and chroma are scored apart, since one figure over the whole frame would hide a loss
    // confined to the chroma; everything past this offset is the interleaved Cr and Cb bytes.
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    std::printf("decoded   %dx%d back to NV21: PSNR luma %.1f dB, chroma %.1f dB\n", decodeJob.width, decodeJob.height,
                psnr(frame.data(), decoded.data(), luma),
                psnr(frame.data() + luma, decoded.data() + luma, frame.size() - luma));
    return 0;
}
