// Baseline streams, with restart markers or none, decoded in bands on several threads: the rows
// are TurboJPEG's and the single-thread decode's, byte for byte, through the libjpeg decoder (raw
// planes) and the 2D layer (RGBA); every stream the bands cannot take, damaged or not, gives the
// status, output, log lines and progress of one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "KivJpegLibjpeg.h"
#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "kernels/worker_pool.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageDecoder.h"
#include "libjpeg_streams.h"
#include "spread_libjpeg_test.h"
#include "test_files.h"
#include "turbo.h"

using namespace android;
using Bytes = std::vector<std::uint8_t>;

namespace {

using kivtest::DecodeRun;
using kivtest::expectSameRun;
using kivtest::expectTurboPlanes;
using kivtest::JpegEncoding;
using kivtest::libjpegEncode;

DecodeRun decodeRaw(const Bytes& jpeg, int width, int height, int threads, int format = RAW_NV12) {
    return kivtest::decodeOnThreads(jpeg, format, width, height, threads);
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

class BandDecode : public kivtest::SpreadLibjpegTest {
protected:
    void SetUp() override {
        SpreadLibjpegTest::SetUp();
        kiv::libjpeg::setFewestRangeBitsForTesting(256);  // small test streams are walked in ranges too
        // On a loaded machine the pool's threads may come late; the bands are what is tested here.
        kiv::jpegscan::setStopWhenAloneForTesting(false);
    }
    void TearDown() override {
        kiv::jpegscan::setStopWhenAloneForTesting(true);
        kiv::libjpeg::setFewestRangeBitsForTesting(0);
        SpreadLibjpegTest::TearDown();
    }
};

bool rawLayout(const JpegEncoding& e) { return e.space == JCS_YCbCr && e.hLuma == 2 && e.vLuma <= 2; }

const int kThreadCounts[] = {2, 7, 16};

TEST_F(BandDecode, EncodedStreamsMatchTurboJpegAndOneThread) {
    struct Case {
        JpegEncoding encoding;
        bool inBands = true;  // else its MCU rows or its walks give no bands to spread
    };
    const kivtest::JpegPicture flat = kivtest::JpegPicture::Flat;
    const std::vector<Case> cases = {
        {{"4:2:0 q85", 640, 480}},
        {{"4:2:0 q50", 1000, 750, 2, 2, 50}},
        {{"4:2:0 q95", 800, 600, 2, 2, 95}},
        {{"4:2:0 q100", 320, 240, 2, 2, 100}},
        {{"4:2:2", 642, 481, 2, 1}},
        {{"4:4:4", 400, 300, 1, 1}},
        {{"4:4:0", 402, 302, 1, 2}},
        {{"4:1:1", 644, 300, 4, 1}},
        {{"grey", 500, 333, 1, 1, 85, JCS_GRAYSCALE}},
        // Components sharing one table: a walk off by a block never meets the true parse.
        {{"rgb", 300, 200, 1, 1, 90, JCS_RGB}, false},
        {{"optimised 4:2:0", 1001, 747, 2, 2, 85, JCS_YCbCr, true}},
        {{"optimised flat", 640, 480, 2, 2, 85, JCS_YCbCr, true, false, false, 0, 0, false, flat}},
        {{"optimised grey flat", 640, 480, 1, 1, 85, JCS_GRAYSCALE, true, false, false, 0, 0, false, flat}},
        {{"odd sizes", 333, 211}},
        {{"one row", 3000, 1}, false},
        {{"one column", 1, 3000}},
        {{"one column 4:2:2", 1, 2000, 2, 1}},
    };
    for (const Case& c : cases) {
        const JpegEncoding& e = c.encoding;
        const Bytes jpeg = libjpegEncode(e);
        const Rgba turbo = [&] {
            Rgba t;
            kivtest::RgbaImage image = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
            t.ok = image.width > 0;
            t.width = image.width;
            t.pixels = image.pixels;
            return t;
        }();
        ASSERT_TRUE(turbo.ok) << e.name;
        const DecodeRun one = rawLayout(e) ? decodeRaw(jpeg, e.width, e.height, 1) : DecodeRun{};
        for (int threads : kThreadCounts) {
            const std::string what = e.name + " on " + std::to_string(threads) + " threads";
            const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
            const Rgba rgba = decodeRgba(jpeg, threads);
            ASSERT_TRUE(rgba.ok) << what;
            EXPECT_TRUE(rgba.pixels == turbo.pixels) << what << ": RGBA differs from TurboJPEG";
            if (c.inBands) {
                EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 1) << what << ": not decoded in bands";
            }
            if (!rawLayout(e)) continue;
            const DecodeRun many = decodeRaw(jpeg, e.width, e.height, threads);
            if (c.inBands) {
                EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 2)
                    << what << ": raw not decoded in bands";
            }
            expectSameRun(one, many, what);
            expectTurboPlanes(jpeg, many, what);
        }
    }
}

TEST_F(BandDecode, PackedOutputsMatchOneThread) {
    const JpegEncoding e{"4:2:2", 642, 482, 2, 1};
    const Bytes jpeg = libjpegEncode(e);
    for (int format : {RAW_NV21, RAW_YUYV, RAW_YVYU}) {
        const DecodeRun one = decodeRaw(jpeg, e.width, e.height, 1, format);
        for (int threads : kThreadCounts)
            expectSameRun(one, decodeRaw(jpeg, e.width, e.height, threads, format),
                          "format " + std::to_string(format) + " on " + std::to_string(threads));
    }
}

// Restart intervals that are not whole MCU rows, and a few that are: the bands' streams take their
// segments without the markers, and the rows are TurboJPEG's and one thread's, byte for byte.
TEST_F(BandDecode, RestartIntervalsMatchTurboJpegAndOneThread) {
    struct Sampling {
        const char* name;
        int h, v;
        J_COLOR_SPACE space;
    };
    const Sampling samplings[] = {{"4:2:0", 2, 2, JCS_YCbCr}, {"4:2:2", 2, 1, JCS_YCbCr},
                                  {"4:4:4", 1, 1, JCS_YCbCr}, {"4:4:0", 1, 2, JCS_YCbCr},
                                  {"4:1:1", 4, 1, JCS_YCbCr}, {"grey", 1, 1, JCS_GRAYSCALE}};
    std::vector<JpegEncoding> cases;
    // MCUs, or (negative) half MCU rows.
    const int intervals[] = {1, 7, 13, -3, -6};
    for (const Sampling& sampling : samplings) {
        JpegEncoding e{sampling.name, 333, 211, sampling.h, sampling.v};
        e.space = sampling.space;
        const int mcuWidth = e.space == JCS_GRAYSCALE ? 8 : 8 * sampling.h;
        const int mcusPerRow = (e.width + mcuWidth - 1) / mcuWidth;
        for (int interval : intervals) {
            e.restartMcus = interval > 0 ? interval : mcusPerRow * -interval / 2;
            cases.push_back(e);
        }
    }
    // Tables made for the stream's own values: every DC coded from 0 at a restart, the values
    // re-coded at a band's start and at each left-out marker may need categories the table lacks.
    const kivtest::JpegPicture flat = kivtest::JpegPicture::Flat;
    cases.push_back({"optimised flat 4:2:0", 640, 480, 2, 2, 85, JCS_YCbCr, true, false, false, 1, 0, false, flat});
    cases.push_back({"optimised flat grey", 640, 480, 1, 1, 85, JCS_GRAYSCALE, true, false, false, 1, 0, false, flat});
    cases.push_back({"optimised 4:2:0 q95", 800, 600, 2, 2, 95, JCS_YCbCr, true, false, false, 7});
    cases.push_back({"4:2:0 q50 one MCU row", 1000, 750, 2, 2, 50, JCS_YCbCr, false, false, false, 63});
    // One interval, so no marker at all.
    cases.push_back({"4:2:2 longer than the scan", 642, 481, 2, 1, 85, JCS_YCbCr, false, false, false, 65535});
    for (std::size_t i = 0; i <= cases.size(); ++i) {
        const bool moved = i == cases.size();
        const JpegEncoding& e = moved ? cases.front() : cases[i];
        Bytes jpeg = libjpegEncode(e);
        if (moved) {
            // The restart interval segment before the frame header, where libjpeg takes it too.
            const std::uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04};
            const auto at = std::search(jpeg.begin(), jpeg.end(), dri, dri + 4);
            ASSERT_NE(at, jpeg.end());
            const Bytes segment(at, at + 6);
            jpeg.erase(at, at + 6);
            jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
        }
        const std::string name = e.name + " restart " + std::to_string(e.restartMcus) +
                                 (moved ? " before the frame header" : "");
        const kivtest::RgbaImage turbo = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
        ASSERT_GT(turbo.width, 0) << name;
        const DecodeRun one = rawLayout(e) ? decodeRaw(jpeg, e.width, e.height, 1) : DecodeRun{};
        EXPECT_TRUE(decodeRgba(jpeg, 1).pixels == turbo.pixels) << name << ": RGBA on one thread";
        for (int threads : kThreadCounts) {
            const std::string what = name + " on " + std::to_string(threads) + " threads";
            const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
            const Rgba rgba = decodeRgba(jpeg, threads);
            ASSERT_TRUE(rgba.ok) << what;
            EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 1) << what << ": not decoded in bands";
            EXPECT_TRUE(rgba.pixels == turbo.pixels) << what << ": RGBA differs from TurboJPEG";
            if (!rawLayout(e)) continue;
            const DecodeRun many = decodeRaw(jpeg, e.width, e.height, threads);
            expectSameRun(one, many, what);
            expectTurboPlanes(jpeg, many, what);
        }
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
            const DecodeRun rawOne = decodeRaw(jpeg, one.width, one.height, 1);
            expectSameRun(rawOne, decodeRaw(jpeg, one.width, one.height, 7), file + " raw");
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
        const DecodeRun one = decodeRaw(jpeg, turbo.width, turbo.height, 1);
        expectSameRun(one, decodeRaw(jpeg, turbo.width, turbo.height, 7), std::string(name) + " raw");
    }
}

// Streams the bands do not take, or that libjpeg warns about: exactly what one thread gives.
TEST_F(BandDecode, StreamsItCannotTakeDecodeAsOnOneThread) {
    const JpegEncoding base{"base", 640, 480};
    const Bytes good = libjpegEncode(base);
    struct Case {
        std::string name;
        Bytes stream;
        // Of the raw and the RGBA decode, how many are done in bands; -1: either may be.
        int bandDecodes = -1;
    };
    std::vector<Case> cases;
    JpegEncoding e = base;
    e.progressive = true;
    cases.push_back({"progressive", libjpegEncode(e)});
    e = base;
    e.arithmetic = true;
    cases.push_back({"arithmetic", libjpegEncode(e)});
    e = base;
    e.restartMcus = 7;
    const Bytes restarts = libjpegEncode(e);
    std::vector<std::size_t> markers = kivtest::restartMarkerOffsets(restarts);
    for (std::size_t& at : markers) --at;  // the marker's 0xFF
    ASSERT_GT(markers.size(), 40u);
    {
        Bytes s = restarts;
        s.erase(s.begin() + static_cast<long>(markers[20]), s.begin() + static_cast<long>(markers[20]) + 2);
        cases.push_back({"restart marker dropped", s, 0});
    }
    {
        Bytes s = restarts;
        std::swap(s[markers[20] + 1], s[markers[21] + 1]);
        cases.push_back({"restart markers out of turn", s, 0});
    }
    {
        Bytes s = restarts;
        s[markers.back() + 1] = JPEG_RST0 + (s[markers.back() + 1] - JPEG_RST0 + 1) % 8;
        cases.push_back({"last restart marker out of turn", s, 0});
    }
    {
        Bytes s = restarts;  // one restart marker more before the end of the image
        s.insert(s.end() - 2,
                 {0xFF, static_cast<std::uint8_t>(JPEG_RST0 + (s[markers.back() + 1] - JPEG_RST0 + 1) % 8)});
        cases.push_back({"restart marker after the last interval", s, 0});
    }
    {
        Bytes s = restarts;
        for (std::size_t i = markers[30] - 12; i < markers[30] - 4; ++i)
            if (s[i] != 0xFF && s[i - 1] != 0xFF) s[i] = static_cast<std::uint8_t>(s[i] ^ 0x5A);
        cases.push_back({"corrupt restart interval", s, 0});
    }
    {
        Bytes s = restarts;  // libjpeg passes over them with a warning
        s.insert(s.begin() + static_cast<long>(markers[25]), {0x12, 0x34});
        cases.push_back({"bytes before a restart marker", s, 0});
    }
    {
        Bytes s = restarts;  // fill bytes are not data: no warning
        s.insert(s.begin() + static_cast<long>(markers[25]), {0xFF, 0xFF});
        cases.push_back({"fill bytes before a restart marker", s, 2});
    }
    cases.push_back(
        {"restart stream cut", Bytes(restarts.begin(), restarts.begin() + static_cast<long>(markers[30])), 0});
    cases.push_back({"restart stream cut after a marker",
                     Bytes(restarts.begin(), restarts.begin() + static_cast<long>(markers[30]) + 2), 0});
    e = JpegEncoding{"shared tables 4:4:4", 640, 480, 1, 1};
    e.sharedTables = true;
    cases.push_back({e.name, libjpegEncode(e)});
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
        const DecodeRun one = decodeRaw(c.stream, base.width, base.height, 1);
        const Rgba rgbaOne = decodeRgba(c.stream, 1);
        for (int threads : kThreadCounts) {
            const std::string what = c.name + " on " + std::to_string(threads) + " threads";
            const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
            expectSameRun(one, decodeRaw(c.stream, base.width, base.height, threads), what);
            const Rgba rgba = decodeRgba(c.stream, threads);
            EXPECT_EQ(rgbaOne.ok, rgba.ok) << what;
            EXPECT_TRUE(rgbaOne.pixels == rgba.pixels) << what << ": RGBA differs";
            if (c.bandDecodes >= 0) {
                EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + c.bandDecodes) << what;
            }
        }
    }
}

TEST_F(BandDecode, OneThreadIsTheSingleThreadPath) {
    const Bytes jpeg = libjpegEncode(JpegEncoding{"4:2:0", 640, 480});
    const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
    decodeRaw(jpeg, 640, 480, 1);
    decodeRgba(jpeg, 1);
    EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before);
}

// Whether the bands pay is decided from the pool's hand-over delay before the stream is read: a
// pool whose threads come late leaves a frame to one thread, with one thread's output, and
// threads that come at once take it in bands. Raw planes and RGBA rows alike.
TEST_F(BandDecode, LateThreadsLeaveTheFrameToOneThread) {
    const Bytes jpeg = libjpegEncode(JpegEncoding{"4:2:0", 1280, 720});
    const DecodeRun one = decodeRaw(jpeg, 1280, 720, 1);
    const Rgba oneRgba = decodeRgba(jpeg, 1);
    struct Case {
        long long handover;
        bool inBands;
    };
    // 1280x720 takes a few milliseconds on one thread.
    for (const Case c : {Case{0, true}, Case{2000, true}, Case{20000000, false}, Case{1000000000, false}}) {
        kiv::setHandoverNanosForTesting(c.handover);
        const std::string what = "hand-over of " + std::to_string(c.handover) + " ns";
        unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
        expectSameRun(one, decodeRaw(jpeg, 1280, 720, 7), what);
        EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting() - before, c.inBands ? 1u : 0u) << what;
        before = kiv::libjpeg::resyncedDecodesForTesting();
        const Rgba rgba = decodeRgba(jpeg, 7);
        EXPECT_TRUE(rgba.ok && rgba.pixels == oneRgba.pixels) << what;
        EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting() - before, c.inBands ? 1u : 0u) << what;
    }
}

// A frame's cost on one thread follows its blocks and coded bytes, not its pixels alone: a grey
// frame costs about half of a 4:4:4 frame of the same size, so threads that come late enough to
// leave the grey frame to one thread may still pay for the 4:4:4 one, and never the other way round.
TEST_F(BandDecode, TheHandOverAFramePaysForFollowsItsComponents) {
    const Bytes grey = libjpegEncode(JpegEncoding{"grey", 1920, 1080, 1, 1, 85, JCS_GRAYSCALE});
    const Bytes full = libjpegEncode(JpegEncoding{"4:4:4", 1920, 1080, 1, 1});
    const Rgba greyOne = decodeRgba(grey, 1);
    const Rgba fullOne = decodeRgba(full, 1);
    const auto inBands = [](const Bytes& jpeg, const Rgba& one, long long handover) {
        kiv::setHandoverNanosForTesting(handover);
        const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
        const Rgba rgba = decodeRgba(jpeg, 7);
        EXPECT_TRUE(rgba.ok && rgba.pixels == one.pixels) << "hand-over of " << handover << " ns";
        return kiv::libjpeg::resyncedDecodesForTesting() != before;
    };
    bool onlyFullInBands = false;
    for (long long handover = 10000; handover < 100000000; handover = handover * 3 / 2) {
        const bool greyInBands = inBands(grey, greyOne, handover);
        const bool fullInBands = inBands(full, fullOne, handover);
        EXPECT_TRUE(fullInBands || !greyInBands) << handover << " ns";
        if (fullInBands && !greyInBands) onlyFullInBands = true;
    }
    EXPECT_TRUE(onlyFullInBands);
    EXPECT_TRUE(inBands(grey, greyOne, 0));
    EXPECT_FALSE(inBands(full, fullOne, 1000000000));
    kiv::setHandoverNanosForTesting(0);
}

// The chained walks find the MCU starts one walk from the first bit finds, wherever the ranges
// are cut.
TEST(ScanMap, ChainedWalksFindTheStartsOfOneWalk) {
    const Bytes jpeg = libjpegEncode(JpegEncoding{"4:2:0", 1200, 900, 2, 2, 90});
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
    // Every build must chain, even where the pool's threads come late on a loaded machine.
    struct WalkOnWhenAlone {
        WalkOnWhenAlone() { kiv::jpegscan::setStopWhenAloneForTesting(false); }
        ~WalkOnWhenAlone() { kiv::jpegscan::setStopWhenAloneForTesting(true); }
    } walkOn;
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
