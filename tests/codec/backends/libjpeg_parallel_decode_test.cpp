// The libjpeg decoder spread over worker threads: restart-marked streams decode to the rows
// TurboJPEG gives, and every stream, damaged or not, gives the status, output, log lines and
// progress of the single-thread decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "codec/backends/libjpeg_parallel.h"
#include "frames.h"
#include "kernels/worker_pool.h"
#include "psnr.h"
#include "spread_libjpeg_test.h"
#include "turbo.h"

using namespace android;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Recorder : KivJpegListener {
    void onDecoderEvent(int kind, int value) override { events.push_back(kind * 100 + value); }
    std::vector<int> events;
};

struct Observed {
    int status = -1;
    int width = 0, height = 0;
    Bytes out;
    std::vector<int> progress;
    std::vector<std::string> logs;
};

Observed decode(const Bytes& jpeg, int format, int width, int height, int threads) {
    kiv::setWorkerCountForTesting(threads);
    Observed seen;
    // Room for the image also when the job announces a smaller one.
    const std::size_t room = static_cast<std::size_t>(width) * height * 2 + width * 2;
    seen.out.assign((room > 640 * 480 * 2 ? room : 640 * 480 * 2) + 64, 0x5A);
    jpeg_decoder job{};
    job.inBuf = const_cast<std::uint8_t*>(jpeg.data());
    job.inBufSize = static_cast<int>(jpeg.size());
    job.outBuf = seen.out.data();
    job.outBufSize = static_cast<int>(seen.out.size()) - 64;
    job.format = static_cast<RAW_FORMAT>(format);
    job.width = width;
    job.height = height;
    Recorder recorder;
    job.listener = &recorder;
    KivJpegDecoder* decoder = create_KivJpegLibjpegDec(nullptr);
    {
        kivtest::AndroidLogCapture capture;
        seen.status = decoder->startDecodeSync(job);
        for (const auto& e : capture.entries("KivJpegLibjpeg"))
            seen.logs.push_back(std::to_string(e.priority) + e.text);
    }
    KivJpegDecoder::release(decoder);
    seen.width = job.width;
    seen.height = job.height;
    seen.progress = recorder.events;
    kiv::setWorkerCountForTesting(0);
    return seen;
}

// This library's own stream: a restart marker after every MCU row.
Bytes ownStream(int width, int height, int quality = 85) {
    Bytes frame = kivtest::toRawFrame(kivtest::photoPlanes(width, height), RAW_NV21);
    Bytes out(static_cast<std::size_t>(width) * height * 3 + 4096);
    jpeg_encoder job{};
    job.inBuf = frame.data();
    job.inBufSize = static_cast<int>(frame.size());
    job.width = width;
    job.height = height;
    job.format = RAW_NV21;
    job.outBuf = out.data();
    job.outBufSize = static_cast<int>(out.size());
    job.quality = quality;
    KivJpegEncoder* encoder = create_KivJpegLibjpegEnc(nullptr);
    const int status = encoder->startEncodeSync(job);
    KivJpegEncoder::release(encoder);
    if (status != 0) return {};
    out.resize(static_cast<std::size_t>(job.jpegSize));
    return out;
}

// A stream from libjpeg's colour interface with the restart spacing and sampling asked for:
// `rows` restart rows, else `mcus` MCUs per interval.
Bytes libjpegStream(int width, int height, int vSamp, int rows, int mcus) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = vSamp;
    cinfo.restart_in_rows = rows;
    cinfo.restart_interval = static_cast<unsigned>(mcus);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> line(static_cast<std::size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        for (int x = 0; x < width; ++x) {
            line[3 * x] = static_cast<JSAMPLE>((x * 7 + y * 3) & 0xFF);
            line[3 * x + 1] = static_cast<JSAMPLE>(((x ^ y) * 5) & 0xFF);
            line[3 * x + 2] = static_cast<JSAMPLE>((x * y / 7) & 0xFF);
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes stream(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return stream;
}

// Offsets of the restart markers' code bytes in a stream.
std::vector<std::size_t> restartMarkers(const Bytes& jpeg) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) at.push_back(i + 1);
    return at;
}

class ParallelDecode : public kivtest::SpreadLibjpegTest {
protected:
    static void expectSame(const Observed& sequential, const Observed& parallel, const std::string& what) {
        EXPECT_EQ(sequential.status, parallel.status) << what;
        EXPECT_EQ(sequential.width, parallel.width) << what;
        EXPECT_EQ(sequential.height, parallel.height) << what;
        EXPECT_EQ(sequential.progress, parallel.progress) << what;
        EXPECT_EQ(sequential.logs, parallel.logs) << what;
        EXPECT_TRUE(sequential.out == parallel.out) << what << ": output buffers differ";
    }

    static void expectSameOnEveryThreadCount(const Bytes& jpeg, int format, int width, int height,
                                             const std::string& what) {
        const Observed sequential = decode(jpeg, format, width, height, 1);
        for (int threads : {2, 3, 7, 16})
            expectSame(sequential, decode(jpeg, format, width, height, threads),
                       what + " on " + std::to_string(threads) + " threads");
    }
};

// The NV12 output holds TurboJPEG's planes: the luma plane, then Cb and Cr interleaved.
void expectTurboPlanes(const Bytes& jpeg, const Observed& seen) {
    kivtest::Planes planes;
    ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, planes));
    ASSERT_EQ(seen.status, 0);
    const int w = seen.width, h = seen.height;
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(seen.out.data() + static_cast<std::size_t>(y) * w,
                                 planes.y.data() + static_cast<std::size_t>(y) * planes.lumaStride, w))
            << "luma row " << y;
    const std::uint8_t* chroma = seen.out.data() + static_cast<std::size_t>(w) * h;
    for (int y = 0; y < planes.chromaHeight; ++y) {
        const std::uint8_t* row = chroma + static_cast<std::size_t>(y) * 2 * (w / 2);
        for (int x = 0; x < w / 2; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * planes.chromaWidth + x;
            ASSERT_EQ(row[2 * x], planes.cb[at]) << "Cb " << x << "," << y;
            ASSERT_EQ(row[2 * x + 1], planes.cr[at]) << "Cr " << x << "," << y;
        }
    }
}

struct Size {
    int width, height;
};

TEST_F(ParallelDecode, OwnStreamsDecodeToTurboPlanesOnEveryThreadCount) {
    for (const Size& size :
         {Size{64, 48}, Size{96, 34}, Size{640, 480}, Size{1002, 750}, Size{1922, 1082}, Size{3000, 4000}}) {
        const Bytes jpeg = ownStream(size.width, size.height);
        ASSERT_FALSE(jpeg.empty());
        const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (int threads : {2, 7, 16})
            expectTurboPlanes(jpeg, decode(jpeg, RAW_NV12, size.width, size.height, threads));
        if (size.width * size.height < 4000000) {
            for (int format : {RAW_NV21, RAW_NV12, RAW_YUYV, RAW_YVYU})
                expectSameOnEveryThreadCount(jpeg, format, size.width, size.height,
                                             what + " format " + std::to_string(format));
        }
    }
}

TEST_F(ParallelDecode, PiecesOfEveryLength) {
    const Bytes jpeg = ownStream(328, 522, 95);
    const Observed sequential = decode(jpeg, RAW_NV21, 328, 522, 1);
    ASSERT_EQ(sequential.status, 0);
    // Pieces starting on and off a multiple of eight intervals renumber their restart markers.
    for (int rows : {1, 2, 3, 4, 7, 8, 9, 33}) {
        kiv::libjpeg::setChunkRowsForTesting(rows);
        for (int threads : {2, 5})
            expectSame(sequential, decode(jpeg, RAW_NV21, 328, 522, threads),
                       "pieces of " + std::to_string(rows) + " rows on " + std::to_string(threads) + " threads");
    }
}

// Streams from elsewhere: restart intervals of whole rows are cut into pieces, others decode on
// one thread; both match TurboJPEG and the single-thread decode.
TEST_F(ParallelDecode, RestartSpacingsAndSamplingsFromLibjpeg) {
    struct Case {
        int width, height, vSamp, rows, mcus;
    };
    const Case cases[] = {
        {320, 250, 2, 1, 0},   // one row per interval
        {320, 250, 2, 3, 0},   // three rows per interval
        {320, 250, 1, 2, 0},   // 4:2:2, two rows per interval
        {320, 251, 1, 1, 0},   // 4:2:2 of an odd height: the last line's chroma stands alone
        {321, 251, 2, 1, 0},   // odd width and height: chroma rows of whole pairs only
        {322, 250, 2, 0, 7},   // seven MCUs: intervals straddle rows
        {320, 256, 2, 0, 40},  // two rows of twenty MCUs in MCUs
        {320, 250, 2, 0, 0},   // no restart markers
    };
    for (const Case& c : cases) {
        const Bytes jpeg = libjpegStream(c.width, c.height, c.vSamp, c.rows, c.mcus);
        const std::string what = "v" + std::to_string(c.vSamp) + " rows " + std::to_string(c.rows) + " mcus " +
                                 std::to_string(c.mcus);
        if (c.vSamp == 2) expectTurboPlanes(jpeg, decode(jpeg, RAW_NV12, c.width, c.height, 7));
        for (int format : {RAW_NV12, RAW_YUYV}) expectSameOnEveryThreadCount(jpeg, format, c.width, c.height, what);
    }
}

// Damaged streams give what the single-thread decode gives, whatever the damage.
TEST_F(ParallelDecode, DamagedRestartStreamsDecodeAsOnOneThread) {
    const int width = 320, height = 240;
    const Bytes good = ownStream(width, height);
    const std::vector<std::size_t> markers = restartMarkers(good);
    ASSERT_EQ(markers.size(), 14u);
    struct Damage {
        const char* name;
        Bytes stream;
    };
    std::vector<Damage> damages;
    {
        Bytes s = good;  // a missing marker
        s.erase(s.begin() + static_cast<long>(markers[5]) - 1, s.begin() + static_cast<long>(markers[5]) + 1);
        damages.push_back({"missing", s});
    }
    {
        Bytes s = good;  // the same marker twice
        s.insert(s.begin() + static_cast<long>(markers[5]) + 1, {0xFF, good[markers[5]]});
        damages.push_back({"duplicated", s});
    }
    {
        Bytes s = good;  // numbered out of turn
        s[markers[9]] = static_cast<std::uint8_t>(0xD0 + ((s[markers[9]] - 0xD0 + 3) & 7));
        damages.push_back({"renumbered", s});
    }
    {
        Bytes s(good.begin(), good.begin() + static_cast<long>(markers[7]) + 40);  // cut inside an interval
        damages.push_back({"cut", s});
    }
    {
        Bytes s = good;  // corrupt entropy-coded data, markers intact
        for (std::size_t i = markers[3] + 20; i < markers[3] + 60; ++i)
            if (s[i] != 0xFF && s[i - 1] != 0xFF) s[i] = static_cast<std::uint8_t>(s[i] ^ 0x5A);
        damages.push_back({"corrupt data", s});
    }
    {
        Bytes s = good;  // bytes that belong to no code before a marker
        s.insert(s.begin() + static_cast<long>(markers[2]) - 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01, 0x23, 0x45});
        damages.push_back({"extraneous bytes", s});
    }
    {
        Bytes s(good.begin(), good.end() - 2);  // no end-of-image marker
        damages.push_back({"no EOI", s});
    }
    {
        Bytes s = good;  // fill bytes before a marker are allowed
        s.insert(s.begin() + static_cast<long>(markers[4]) - 1, {0xFF, 0xFF, 0xFF});
        damages.push_back({"fill bytes", s});
    }
    for (const Damage& d : damages)
        for (int format : {RAW_NV21, RAW_YUYV}) expectSameOnEveryThreadCount(d.stream, format, width, height, d.name);
}

TEST_F(ParallelDecode, WrongAnnouncedSizeIsCorrectedAsOnOneThread) {
    const Bytes jpeg = ownStream(640, 480);
    expectSameOnEveryThreadCount(jpeg, RAW_NV21, 320, 240, "announced 320x240");
}

}  // namespace
