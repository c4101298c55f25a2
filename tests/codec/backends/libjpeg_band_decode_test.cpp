// Streams without restart markers decoded in bands on several threads: the rows are TurboJPEG's
// and the single-thread decode's, byte for byte, through the libjpeg decoder (raw planes) and the
// 2D layer (RGBA); every stream the bands cannot take, damaged or not, gives the status, output,
// log lines and progress of one thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "KivJpegLibjpeg.h"
#include "android_log_capture.h"
#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "kernels/worker_pool.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageDecoder.h"
#include "spread_libjpeg_test.h"
#include "test_files.h"
#include "turbo.h"

using namespace android;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Gradients, edges and a fine texture, so that the entropy-coded data looks like a photograph's.
Bytes photoLike(int width, int height, int components) {
    Bytes pixels(static_cast<std::size_t>(width) * height * components);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                noise = noise * 1103515245u + 12345u;
                const int edge = ((x / 37 + y / 23) & 1) ? 60 : 0;
                const int value = (x * (3 + c) + y * (5 - c)) / 4 + edge + static_cast<int>((noise >> 16) % 48);
                pixels[(static_cast<std::size_t>(y) * width + x) * components + c] = static_cast<std::uint8_t>(value &
                                                                                                               0xFF);
            }
    return pixels;
}

// How libjpeg is asked to write a test stream.
struct Encoding {
    std::string name;
    int width, height;
    int hLuma = 2, vLuma = 2;  // luma sampling factors over chroma's 1x1
    int quality = 85;
    J_COLOR_SPACE space = JCS_YCbCr;  // JCS_GRAYSCALE and JCS_RGB too
    bool optimize = false;
    bool progressive = false;
    bool arithmetic = false;
    int restartMcus = 0;
    bool sharedTables = false;  // every component codes with table 0
    bool flat = false;          // mid grey to bright, smooth: DC differences near 0, DC values large lower down
    bool inBands = true;        // else its MCU rows or its walks give no bands to spread
};

Bytes encode(const Encoding& e) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    const bool grey = e.space == JCS_GRAYSCALE;
    cinfo.image_width = static_cast<JDIMENSION>(e.width);
    cinfo.image_height = static_cast<JDIMENSION>(e.height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, e.space);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    if (!grey) {
        cinfo.comp_info[0].h_samp_factor = e.space == JCS_RGB ? 1 : e.hLuma;
        cinfo.comp_info[0].v_samp_factor = e.space == JCS_RGB ? 1 : e.vLuma;
    }
    if (e.sharedTables)
        for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].dc_tbl_no = cinfo.comp_info[c].ac_tbl_no = 0;
    cinfo.optimize_coding = e.optimize ? TRUE : FALSE;
    cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = static_cast<unsigned>(e.restartMcus);
    if (e.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes pixels = photoLike(e.width, e.height, cinfo.input_components);
    if (e.flat)
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const std::size_t y = i / (static_cast<std::size_t>(e.width) * cinfo.input_components);
            pixels[i] = static_cast<std::uint8_t>(128 + y * 90 / e.height + pixels[i] % 36);
        }
    const std::size_t stride = static_cast<std::size_t>(e.width) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels.data() + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes stream(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return stream;
}

struct Recorder : KivJpegListener {
    void onDecoderEvent(int kind, int value) override { events.push_back(kind * 100 + value); }
    std::vector<int> events;
};

// What a caller of the libjpeg decoder sees.
struct Observed {
    int status = -1;
    Bytes out;
    std::vector<int> progress;
    std::string logs;
};

Observed decodeRaw(const Bytes& jpeg, int width, int height, int threads, int format = RAW_NV12) {
    kiv::setWorkerCountForTesting(threads);
    Observed seen;
    seen.out.assign(static_cast<std::size_t>(width + 1) * (height + 1) * 2 + 64, 0x5A);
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
        seen.logs = kivtest::formatLogLines(capture.entries("KivJpegLibjpeg"));
    }
    KivJpegDecoder::release(decoder);
    seen.progress = recorder.events;
    kiv::setWorkerCountForTesting(0);
    return seen;
}

struct Rgba {
    bool ok = false;
    int width = 0, height = 0;
    Bytes pixels;
};

Rgba decodeRgba(const Bytes& jpeg, int threads) {
    kiv::setWorkerCountForTesting(threads);
    kiv::skia::SkBitmap bitmap;
    Rgba seen;
    seen.ok = kiv::skia::SkImageDecoder::DecodeMemory(jpeg.data(), jpeg.size(), &bitmap);
    if (seen.ok) {
        seen.width = bitmap.width();
        seen.height = bitmap.height();
        const auto* p = static_cast<const std::uint8_t*>(bitmap.getPixels());
        for (int y = 0; y < bitmap.height(); ++y)
            seen.pixels.insert(seen.pixels.end(), p + y * bitmap.rowBytes(),
                               p + y * bitmap.rowBytes() + bitmap.width() * 4);
    }
    kiv::setWorkerCountForTesting(0);
    return seen;
}

void expectTurboPlanes(const Bytes& jpeg, const Observed& seen, int w, int h, const std::string& what) {
    kivtest::Planes planes;
    ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, planes)) << what;
    ASSERT_EQ(seen.status, 0) << what;
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(seen.out.data() + static_cast<std::size_t>(y) * w,
                                 planes.y.data() + static_cast<std::size_t>(y) * planes.lumaStride, w))
            << what << ": luma row " << y;
    const std::uint8_t* chroma = seen.out.data() + static_cast<std::size_t>(w) * h;
    const int chromaRows = (h + 1) / 2;
    if (planes.chromaHeight != chromaRows) return;  // 4:2:2 rows are averaged in pairs for NV12
    for (int y = 0; y < chromaRows; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * planes.chromaWidth + x;
            const std::uint8_t* row = chroma + static_cast<std::size_t>(y) * 2 * (w / 2);
            ASSERT_EQ(row[2 * x], planes.cb[at]) << what << ": Cb " << x << "," << y;
            ASSERT_EQ(row[2 * x + 1], planes.cr[at]) << what << ": Cr " << x << "," << y;
        }
}

void expectSame(const Observed& one, const Observed& many, const std::string& what) {
    EXPECT_EQ(one.status, many.status) << what;
    EXPECT_EQ(one.progress, many.progress) << what;
    EXPECT_EQ(one.logs, many.logs) << what;
    EXPECT_TRUE(one.out == many.out) << what << ": output differs";
}

class BandDecode : public kivtest::SpreadLibjpegTest {
protected:
    void SetUp() override {
        SpreadLibjpegTest::SetUp();
        kiv::libjpeg::setFewestRangeBitsForTesting(256);  // small test streams are walked in ranges too
    }
    void TearDown() override {
        kiv::libjpeg::setFewestRangeBitsForTesting(0);
        SpreadLibjpegTest::TearDown();
    }
};

bool rawLayout(const Encoding& e) { return e.space == JCS_YCbCr && e.hLuma == 2 && e.vLuma <= 2; }

const int kThreadCounts[] = {2, 7, 16};

TEST_F(BandDecode, EncodedStreamsMatchTurboJpegAndOneThread) {
    std::vector<Encoding> cases = {
        {"4:2:0 q85", 640, 480},
        {"4:2:0 q50", 1000, 750, 2, 2, 50},
        {"4:2:0 q95", 800, 600, 2, 2, 95},
        {"4:2:0 q100", 320, 240, 2, 2, 100},
        {"4:2:2", 642, 481, 2, 1},
        {"4:4:4", 400, 300, 1, 1},
        {"4:4:0", 402, 302, 1, 2},
        {"4:1:1", 644, 300, 4, 1},
        {"grey", 500, 333, 1, 1, 85, JCS_GRAYSCALE},
        // Components sharing one table: a walk off by a block never meets the true parse.
        {"rgb", 300, 200, 1, 1, 90, JCS_RGB, false, false, false, 0, false, false, false},
        {"optimised 4:2:0", 1001, 747, 2, 2, 85, JCS_YCbCr, true},
        {"optimised flat", 640, 480, 2, 2, 85, JCS_YCbCr, true, false, false, 0, false, true},
        {"optimised grey flat", 640, 480, 1, 1, 85, JCS_GRAYSCALE, true, false, false, 0, false, true},
        {"odd sizes", 333, 211},
        {"one row", 3000, 1, 2, 2, 85, JCS_YCbCr, false, false, false, 0, false, false, false},
        {"one column", 1, 3000},
        {"one column 4:2:2", 1, 2000, 2, 1},
    };
    for (const Encoding& e : cases) {
        const Bytes jpeg = encode(e);
        const Rgba turbo = [&] {
            Rgba t;
            kivtest::RgbaImage image = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
            t.ok = image.width > 0;
            t.width = image.width;
            t.pixels = image.pixels;
            return t;
        }();
        ASSERT_TRUE(turbo.ok) << e.name;
        const Observed one = rawLayout(e) ? decodeRaw(jpeg, e.width, e.height, 1) : Observed{};
        for (int threads : kThreadCounts) {
            const std::string what = e.name + " on " + std::to_string(threads) + " threads";
            const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
            const Rgba rgba = decodeRgba(jpeg, threads);
            ASSERT_TRUE(rgba.ok) << what;
            EXPECT_TRUE(rgba.pixels == turbo.pixels) << what << ": RGBA differs from TurboJPEG";
            if (e.inBands) {
                EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 1) << what << ": not decoded in bands";
            }
            if (!rawLayout(e)) continue;
            const Observed many = decodeRaw(jpeg, e.width, e.height, threads);
            if (e.inBands) {
                EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 2)
                    << what << ": raw not decoded in bands";
            }
            expectSame(one, many, what);
            expectTurboPlanes(jpeg, many, e.width, e.height, what);
        }
    }
}

TEST_F(BandDecode, PackedOutputsMatchOneThread) {
    const Encoding e{"4:2:2", 642, 482, 2, 1};
    const Bytes jpeg = encode(e);
    for (int format : {RAW_NV21, RAW_YUYV, RAW_YVYU}) {
        const Observed one = decodeRaw(jpeg, e.width, e.height, 1, format);
        for (int threads : kThreadCounts)
            expectSame(one, decodeRaw(jpeg, e.width, e.height, threads, format),
                       "format " + std::to_string(format) + " on " + std::to_string(threads));
    }
}

// Real photographs and the test images, whatever their kind, against one thread and TurboJPEG.
TEST_F(BandDecode, PhotographsAndTestImagesMatchOneThread) {
    std::vector<std::string> files = kivtest::photographs();
    for (const std::string& f : kivtest::testImages()) files.push_back(f);
    for (const char* f : {"reftest/rgb.jpg", "reftest/ycck.jpg", "reftest/grayscale_large.jpg",
                          "reftest/extraneous-data.jpg", "reftest/non-interleaved-mcu.jpg"})
        files.push_back(kivtest::testdataPath(f));
    kiv::libjpeg::setFewestRangeBitsForTesting(0);
    for (const std::string& file : files) {
        const Bytes jpeg = kivtest::readFile(file);
        ASSERT_FALSE(jpeg.empty()) << file;
        const Rgba one = decodeRgba(jpeg, 1);
        const kivtest::RgbaImage turbo = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
        for (int threads : {2, 7}) {
            const Rgba many = decodeRgba(jpeg, threads);
            EXPECT_EQ(one.ok, many.ok) << file;
            EXPECT_TRUE(one.pixels == many.pixels) << file << " on " << threads << " threads";
        }
        if (one.ok && turbo.width == one.width && file.find("ycck") == std::string::npos) {
            EXPECT_TRUE(turbo.pixels == one.pixels) << file << ": TurboJPEG differs";
        }
        if (one.width > 0) {
            const Observed rawOne = decodeRaw(jpeg, one.width, one.height, 1);
            expectSame(rawOne, decodeRaw(jpeg, one.width, one.height, 7), file + " raw");
        }
    }
}

// Baseline photographs from cameras and editors: decoded in bands, TurboJPEG's pixels and one
// thread's rows.
TEST_F(BandDecode, BaselinePhotographsDecodeInBands) {
    kiv::libjpeg::setFewestRangeBitsForTesting(0);
    for (const char* name : {"nature/Wood.jpg", "nature/Storm.jpg", "nature/Blinds.jpg", "nature/Dune.jpg",
                             "nature/Garden.jpg", "nature/YellowFlower.jpg"}) {
        const Bytes jpeg = kivtest::readFile(kivtest::debianPhoto(name));
        ASSERT_FALSE(jpeg.empty()) << name;
        const kivtest::RgbaImage turbo = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
        ASSERT_GT(turbo.width, 0) << name;
        const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
        const Rgba rgba = decodeRgba(jpeg, 7);
        EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 1) << name << ": not decoded in bands";
        EXPECT_TRUE(rgba.pixels == turbo.pixels) << name << ": RGBA differs from TurboJPEG";
        const Observed one = decodeRaw(jpeg, turbo.width, turbo.height, 1);
        expectSame(one, decodeRaw(jpeg, turbo.width, turbo.height, 7), std::string(name) + " raw");
    }
}

// Streams the bands do not take, or that libjpeg warns about: exactly what one thread gives.
TEST_F(BandDecode, StreamsItCannotTakeDecodeAsOnOneThread) {
    const Encoding base{"base", 640, 480};
    const Bytes good = encode(base);
    struct Case {
        std::string name;
        Bytes stream;
    };
    std::vector<Case> cases;
    Encoding e = base;
    e.progressive = true;
    cases.push_back({"progressive", encode(e)});
    e = base;
    e.arithmetic = true;
    cases.push_back({"arithmetic", encode(e)});
    e = base;
    e.restartMcus = 7;
    cases.push_back({"restart every 7 MCUs", encode(e)});
    e = Encoding{"shared tables 4:4:4", 640, 480, 1, 1};
    e.sharedTables = true;
    cases.push_back({e.name, encode(e)});
    const std::size_t middle = good.size() / 2;
    {
        Bytes s = good;
        for (std::size_t i = middle; i < middle + 64; ++i)
            if (s[i] != 0xFF && s[i - 1] != 0xFF) s[i] = static_cast<std::uint8_t>(s[i] ^ 0xA5);
        cases.push_back({"corrupt data", s});
    }
    {
        Bytes s = good;  // a run of ones no code of 16 bits or fewer matches
        s.insert(s.begin() + static_cast<long>(middle), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
        cases.push_back({"invalid code", s});
    }
    cases.push_back({"cut", Bytes(good.begin(), good.begin() + static_cast<long>(middle))});
    cases.push_back({"no EOI", Bytes(good.begin(), good.end() - 2)});
    {
        Bytes s = good;
        s.insert(s.end() - 2, {0x12, 0x34, 0x56});
        cases.push_back({"extraneous bytes", s});
    }
    {
        Bytes s = good;
        s.insert(s.end() - 2, {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'});
        cases.push_back({"comment after the scan", s});
    }
    {
        Bytes s = good;
        s.insert(s.end() - 2, {0xFF, 0xFF});
        cases.push_back({"fill bytes before EOI", s});
    }
    {
        Bytes s = good;  // more data than the MCUs take: libjpeg passes over it with a warning
        s.insert(s.end() - 2, good.begin() + static_cast<long>(middle),
                 good.begin() + static_cast<long>(middle) + 4000);
        cases.push_back({"data past the last MCU", s});
    }
    for (const Case& c : cases) {
        const Observed one = decodeRaw(c.stream, base.width, base.height, 1);
        const Rgba rgbaOne = decodeRgba(c.stream, 1);
        for (int threads : kThreadCounts) {
            const std::string what = c.name + " on " + std::to_string(threads) + " threads";
            expectSame(one, decodeRaw(c.stream, base.width, base.height, threads), what);
            const Rgba rgba = decodeRgba(c.stream, threads);
            EXPECT_EQ(rgbaOne.ok, rgba.ok) << what;
            EXPECT_TRUE(rgbaOne.pixels == rgba.pixels) << what << ": RGBA differs";
        }
    }
}

TEST_F(BandDecode, OneThreadIsTheSingleThreadPath) {
    const Bytes jpeg = encode(Encoding{"4:2:0", 640, 480});
    const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
    decodeRaw(jpeg, 640, 480, 1);
    decodeRgba(jpeg, 1);
    EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before);
}

// The chained walks find the MCU starts one walk from the first bit finds, wherever the ranges
// are cut.
TEST(ScanMap, ChainedWalksFindTheStartsOfOneWalk) {
    const Bytes jpeg = encode(Encoding{"4:2:0", 1200, 900, 2, 2, 90});
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    jpeg_start_decompress(&cinfo);
    kiv::jpegscan::WalkTable tables[4];
    kiv::jpegscan::ScanShape shape;
    ASSERT_TRUE(kiv::jpegscan::buildWalkTable(*cinfo.dc_huff_tbl_ptrs[0], true, tables[0]));
    ASSERT_TRUE(kiv::jpegscan::buildWalkTable(*cinfo.ac_huff_tbl_ptrs[0], false, tables[1]));
    ASSERT_TRUE(kiv::jpegscan::buildWalkTable(*cinfo.dc_huff_tbl_ptrs[1], true, tables[2]));
    ASSERT_TRUE(kiv::jpegscan::buildWalkTable(*cinfo.ac_huff_tbl_ptrs[1], false, tables[3]));
    shape.blocks = cinfo.blocks_in_MCU;
    shape.components = 3;
    shape.mcus = static_cast<std::uint64_t>(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan;
    for (int b = 0; b < shape.blocks; ++b) {
        const int c = cinfo.MCU_membership[b];
        shape.component[b] = c;
        shape.dc[b] = &tables[c == 0 ? 0 : 2];
        shape.ac[b] = &tables[c == 0 ? 1 : 3];
    }
    const std::size_t dataStart = jpeg.size() - cinfo.src->bytes_in_buffer;
    kiv::jpegscan::EntropyBits bits;
    ASSERT_TRUE(kiv::jpegscan::unstuffToEndOfImage(jpeg.data() + dataStart, jpeg.size() - dataStart, bits));
    kiv::jpegscan::ScanMap serial;
    ASSERT_TRUE(serial.build(bits, shape, 1, 1, 1 << 30));
    for (int ranges : {2, 3, 7, 16}) {
        kiv::jpegscan::ScanMap chained;
        ASSERT_TRUE(chained.build(bits, shape, ranges, 7, 1 << 30)) << ranges;
        for (std::uint64_t i = 0; i <= shape.mcus; ++i) {
            const kiv::jpegscan::McuStart a = serial.start(i), b = chained.start(i);
            ASSERT_EQ(a.bit, b.bit) << "MCU " << i << " of " << ranges << " ranges";
            ASSERT_EQ(0, std::memcmp(a.dc, b.dc, sizeof a.dc)) << "MCU " << i << " of " << ranges << " ranges";
        }
    }
    // The records' memory is bounded.
    kiv::jpegscan::ScanMap starved;
    EXPECT_FALSE(starved.build(bits, shape, 7, 7, 1000));
    std::free(bits.bytes);
    jpeg_destroy_decompress(&cinfo);
}

}  // namespace
