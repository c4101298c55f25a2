// The libjpeg backends against TurboJPEG working from and to separate planes, and the one-call
// functions against the backend alone.
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "fastjpeg.h"
#include "bench/harness.h"
#include "kernels/worker_pool.h"
#include "bench/scene.h"

namespace kivbench {
namespace {

// Used by both encoders and by the estimate of our output buffer's size. The registered names
// spell out "q85" separately.
constexpr int kQuality = 85;
// Low byte first: 0x4E 'N', 0x56 'V', 0x32 '2', 0x31 '1'.
constexpr unsigned kFourccNv21 = 0x3132564E;  // "NV21"

// Owns one handle. As a member it is already complete when the enclosing constructor's body runs,
// so the handle is still destroyed if a later step there throws.
struct TurboHandle {
    explicit TurboHandle(tjhandle h) : handle(h) {
        if (!handle) throw std::runtime_error("TurboJPEG handle");
    }
    ~TurboHandle() { tjDestroy(handle); }
    tjhandle handle;
};

// TurboJPEG compresses from three planes prepared beforehand into a buffer of the worst-case
// size, which it is told never to reallocate.
struct PlaneEncodeAnchor {
    PlaneEncodeAnchor(Scene& scene) : tj(tjInitCompress()), width(scene.width()), height(scene.height()) {
        // Stores only plane pointers, so the memory behind them must stay alive as long as this
        // anchor is run.
        scene.i420Planes(source);
        capacity = tjBufSize(width, height, TJSAMP_420);
        out.reset(tjAlloc(int(capacity)));
    }
    bool run() {
        unsigned char* dst = out.get();
        // An in-out argument: it goes in as the capacity and comes back as the JPEG's length, so
        // it is reset for each run.
        unsigned long size = capacity;
        return tjCompressFromYUVPlanes(tj.handle, source, width, nullptr, height, TJSAMP_420, &dst, &size, kQuality,
                                       TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) == 0;
    }
    struct Free {
        void operator()(unsigned char* p) const { tjFree(p); }
    };
    TurboHandle tj;
    int width, height;
    const unsigned char* source[3];
    unsigned long capacity;
    std::unique_ptr<unsigned char, Free> out;
};

// TurboJPEG decompresses into three planes: it is not charged for interleaving the chroma.
struct PlaneDecodeAnchor {
    PlaneDecodeAnchor(Scene& scene, const Bytes& stream) : tj(tjInitDecompress()), jpeg(stream) {
        width = scene.width();
        height = scene.height();
        // Full-size luma followed by two quarter-size chroma planes. At 640x480 they start at 0,
        // 307,200 and 384,000, and the total is 460,800 bytes. This layout relies on even
        // dimensions.
        planes.resize(size_t(width) * height * 3 / 2);
        const size_t luma = size_t(width) * height;
        dst[0] = planes.data();
        dst[1] = planes.data() + luma;
        dst[2] = planes.data() + luma + luma / 4;
    }
    bool run() {
        return tjDecompressToYUVPlanes(tj.handle, jpeg.data(), jpeg.size(), dst, width, nullptr, height,
                                       TJFLAG_ACCURATEDCT) == 0;
    }
    TurboHandle tj;
    Bytes jpeg;
    int width, height;
    Bytes planes;
    unsigned char* dst[3];
};

// Runs one job on `threads` worker threads (0: as many as the machine gives).
struct ThreadCount {
    explicit ThreadCount(int threads) { kiv::setWorkerCountForTesting(threads); }
    // Resets to 0 instead of restoring an earlier value, so a pair's thread count ends with its
    // run and cannot carry over into the next measurement.
    ~ThreadCount() { kiv::setWorkerCountForTesting(0); }
};

// The libjpeg encoder backend bound to one NV21 job whose buffers exist before timing starts.
struct BackendEncode {
    explicit BackendEncode(Scene& scene, int threadCount = 0)
        : threads(threadCount),
          out(size_t(android::KivJpegEncoder::estimateEncodeBufSize(scene.width(), scene.height(), kQuality))) {
        const Bytes& nv21 = scene.nv21();
        job.inBuf = const_cast<unsigned char*>(nv21.data());
        job.inBufSize = int(nv21.size());
        job.width = scene.width();
        job.height = scene.height();
        job.format = android::RAW_NV21;
        job.outBuf = out.data();
        job.outBufSize = int(out.size());
        job.quality = kQuality;
        codec = create_KivJpegLibjpegEnc(&job);
        if (!codec) throw std::runtime_error("no libjpeg encoder");
    }
    ~BackendEncode() { android::KivJpegEncoder::release(codec); }
    bool run() {
        // The count is process-wide, so it is set around each single run and not in the
        // constructor: several of these objects may exist with different counts, and the anchor
        // runs in between.
        ThreadCount use(threads);
        // Requires output as well as a success code, so an empty JPEG is recorded as a failure.
        return codec->startEncodeSync(job) == android::ERR_NONE && job.jpegSize > 0;
    }
    int threads;
    Bytes out;
    android::jpeg_encoder job{};
    android::KivJpegEncoder* codec;
};

// Keeps its own copy of the stream because callers may pass a local one, and the job points into
// that copy. The output holds NV21: luma plus half as much interleaved chroma, 460,800 bytes at
// 640x480.
struct BackendDecode {
    BackendDecode(Scene& scene, const Bytes& stream, int threadCount = 0)
        : threads(threadCount), jpeg(stream), out(size_t(scene.width()) * scene.height() * 3 / 2) {
        job.inBuf = const_cast<unsigned char*>(jpeg.data());
        job.inBufSize = int(jpeg.size());
        job.outBuf = out.data();
        job.outBufSize = int(out.size());
        job.format = android::RAW_NV21;
        job.width = scene.width();
        job.height = scene.height();
        codec = create_KivJpegLibjpegDec(&job);
        if (!codec) throw std::runtime_error("no libjpeg decoder");
    }
    ~BackendDecode() { android::KivJpegDecoder::release(codec); }
    bool run() {
        ThreadCount use(threads);
        return codec->startDecodeSync(job) == android::ERR_NONE;
    }
    int threads;
    Bytes jpeg;
    Bytes out;
    android::jpeg_decoder job{};
    android::KivJpegDecoder* codec;
};

// The thread count applies to our side only; the anchor is one TurboJPEG call on the calling
// thread. The ratio therefore shows the gain from threading as well as from the codec.
Trial encodeNv21(Scene& scene, int threads) {
    auto ours = std::make_shared<BackendEncode>(scene, threads);
    auto anchor = std::make_shared<PlaneEncodeAnchor>(scene);
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [ours] { return ours->run(); };
    trial.anchor = [anchor] { return anchor->run(); };
    return trial;
}

// The stream this library's encoder writes for the scene: a restart marker after every MCU row.
Bytes ownStream(Scene& scene) {
    BackendEncode encoder(scene);
    if (!encoder.run()) throw std::runtime_error("cannot prepare the library's own stream");
    // Copies only the bytes written, not the whole worst-case buffer, before the encoder and its
    // buffer are destroyed.
    return Bytes(encoder.out.begin(), encoder.out.begin() + encoder.job.jpegSize);
}

// libjpeg's 4:2:0 stream of the scene at quality 85 with a restart marker every `interval` MCUs,
// as some cameras write it: the intervals are not whole MCU rows.
Bytes restartStream(Scene& scene, unsigned interval) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(scene.width());
    cinfo.image_height = JDIMENSION(scene.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    cinfo.restart_interval = interval;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(scene.width()) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(scene.rgba().data()) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes stream(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return stream;
}

// Ours decodes TurboJPEG's stream (no restart markers), the library's own or one with a restart
// marker every 7 MCUs; TurboJPEG always decodes its own, the stream it is at its best on.
enum class Stream { Ordinary, Own, RestartEvery7 };
Trial decodeNv21(Scene& scene, int threads, Stream kind) {
    const Bytes stream = kind == Stream::Own             ? ownStream(scene)
                         : kind == Stream::RestartEvery7 ? restartStream(scene, 7)
                                                         : scene.jpeg420();
    auto ours = std::make_shared<BackendDecode>(scene, stream, threads);
    auto anchor = std::make_shared<PlaneDecodeAnchor>(scene, scene.jpeg420());
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [ours] { return ours->run(); };
    trial.anchor = [anchor] { return anchor->run(); };
    return trial;
}

// The one-call functions choose the backend, size and allocate the result and release the codec
// on every call; the backend alone is the libjpeg backend with its job and buffers made once.
Trial oneCallEncode(Scene& scene) {
    auto backend = std::make_shared<BackendEncode>(scene);
    const Bytes& nv21 = scene.nv21();
    const int w = scene.width(), h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    // Captures a reference to the scene's pixels, which is valid because runAll drops the trial
    // before the scene. No thread count is set here; the backend made above uses 0 too, so neither
    // side asks for a particular number.
    trial.ours = [&nv21, w, h] {
        int size = 0;
        // The result is freed inside the timed run, so its release counts as part of the one-call
        // cost. On failure free receives null, which it accepts.
        void* jpeg = fastJpegEncodeNV21(&size, nv21.data(), int(nv21.size()), w, h, kQuality);
        std::free(jpeg);
        return jpeg != nullptr && size > 0;
    };
    trial.anchor = [backend] { return backend->run(); };
    return trial;
}

Trial oneCallDecode(Scene& scene) {
    auto backend = std::make_shared<BackendDecode>(scene, scene.jpeg420());
    const Bytes& jpeg = scene.jpeg420();
    const int w = scene.width(), h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [&jpeg, w, h] {
        int width = 0, height = 0;
        void* pixels = fastJpegDecode(jpeg.data(), int(jpeg.size()), &width, &height, kFourccNv21);
        std::free(pixels);
        // Comparing the reported dimensions makes a decode to the wrong size count as a failure
        // and not as a fast run.
        return pixels != nullptr && width == w && height == h;
    };
    trial.anchor = [backend] { return backend->run(); };
    return trial;
}

// One thread is the single-thread path (KIV_THREADS=1); the others spread the frame over the pool.
Register encodePair1("encode", "libjpeg backend encode NV21 q85, 1 thread", "tjCompressFromYUVPlanes 4:2:0 ACCURATEDCT",
                     0.95, [](Scene& s) { return encodeNv21(s, 1); });
Register encodePair2("encode", "libjpeg backend encode NV21 q85, 2 threads",
                     "tjCompressFromYUVPlanes 4:2:0 ACCURATEDCT", 1.8, [](Scene& s) { return encodeNv21(s, 2); });
Register encodePair4("encode", "libjpeg backend encode NV21 q85, 4 threads",
                     "tjCompressFromYUVPlanes 4:2:0 ACCURATEDCT", 3.0, [](Scene& s) { return encodeNv21(s, 4); });
Register encodePair7("encode", "libjpeg backend encode NV21 q85, 7 threads",
                     "tjCompressFromYUVPlanes 4:2:0 ACCURATEDCT", 5.0, [](Scene& s) { return encodeNv21(s, 7); });
Register decodePair("decode", "libjpeg backend decode to NV21, 1 thread", "tjDecompressToYUVPlanes ACCURATEDCT", 1.0,
                    [](Scene& s) { return decodeNv21(s, 1, Stream::Ordinary); });
// A stream without restart markers, as cameras and TurboJPEG write it: spread in bands found by
// resynchronising walks.
Register decodeOrdinary2("decode", "libjpeg backend decode ordinary stream, 2 threads",
                         "tjDecompressToYUVPlanes ACCURATEDCT, 1 thread", 1.2,
                         [](Scene& s) { return decodeNv21(s, 2, Stream::Ordinary); });
Register decodeOrdinary4("decode", "libjpeg backend decode ordinary stream, 4 threads",
                         "tjDecompressToYUVPlanes ACCURATEDCT, 1 thread", 2.2,
                         [](Scene& s) { return decodeNv21(s, 4, Stream::Ordinary); });
Register decodeOrdinary7("decode", "libjpeg backend decode ordinary stream, 7 threads",
                         "tjDecompressToYUVPlanes ACCURATEDCT, 1 thread", 3.5,
                         [](Scene& s) { return decodeNv21(s, 7, Stream::Ordinary); });
// Restart intervals that are not whole MCU rows: each band walks from the marker before its first
// row and leaves the markers out of its stream.
Register decodeRestart7("decode", "libjpeg backend decode restart every 7 MCUs, 7 threads",
                        "tjDecompressToYUVPlanes ACCURATEDCT, 1 thread", 3.5,
                        [](Scene& s) { return decodeNv21(s, 7, Stream::RestartEvery7); });
Register decodeOwn1("decode", "libjpeg backend decode own stream, 1 thread", "tjDecompressToYUVPlanes, its own stream",
                    1.0, [](Scene& s) { return decodeNv21(s, 1, Stream::Own); });
Register decodeOwn2("decode", "libjpeg backend decode own stream, 2 threads", "tjDecompressToYUVPlanes, its own stream",
                    1.8, [](Scene& s) { return decodeNv21(s, 2, Stream::Own); });
Register decodeOwn4("decode", "libjpeg backend decode own stream, 4 threads", "tjDecompressToYUVPlanes, its own stream",
                    3.0, [](Scene& s) { return decodeNv21(s, 4, Stream::Own); });
Register decodeOwn7("decode", "libjpeg backend decode own stream, 7 threads", "tjDecompressToYUVPlanes, its own stream",
                    5.0, [](Scene& s) { return decodeNv21(s, 7, Stream::Own); });
Register oneCallEncodePair("onecall", "fastJpegEncodeNV21 q85", "libjpeg backend encode alone", 0.95, oneCallEncode);
Register oneCallDecodePair("onecall", "fastJpegDecode to NV21", "libjpeg backend decode alone", 0.95, oneCallDecode);

}  // namespace
}  // namespace kivbench
