// The tool on the library's codec interface: what that path mends against the tool's own codec
// code before it (coded planes for YUV outputs, damaged CMYK under --strict, bytes before a
// marker) and the restart markers of its encodes, against cjpeg's, djpeg's and TurboJPEG's
// results.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_runner.h"
#include "turbo.h"

using kivtest::bundled;
using kivtest::runTool;

namespace {

std::vector<unsigned char> pictureRgb(int& w, int& h) {
    std::vector<unsigned char> rgb;
    kivtest::turboDecode(kivtest::readFile(bundled("testorig.jpg")), TJPF_RGB, rgb, w, h);
    return rgb;
}

bool hasMarker(const std::vector<unsigned char>& jpeg, unsigned char marker) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
    return false;
}

}  // namespace

// --restart 0 writes cjpeg's very stream; the default puts a restart marker after every MCU row
// (so that the picture decodes in parallel) and keeps the pixels.
TEST(KivjpegEngine, EncodesAreCjpegsWithRestart0AndKeepItsPixelsWithRestarts) {
    const std::string dir = kivtest::makeTempDir();
    int w = 0, h = 0;
    const auto rgb = pictureRgb(w, h);
    kivtest::writeFile(dir + "/in.rgb", rgb);
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<unsigned char> ppm(head.begin(), head.end());
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    kivtest::writeFile(dir + "/in.ppm", ppm);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    struct Case {
        std::vector<std::string> ours;
        std::string theirs;
    };
    const Case cases[] = {{{}, "-quality 90"},
                          {{"-q", "75", "--sample", "444"}, "-quality 75 -sample 1x1"},
                          {{"--sample", "422", "--optimize"}, "-quality 90 -sample 2x1 -optimize"},
                          {{"--progressive"}, "-quality 90 -progressive"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theirs);
        ASSERT_EQ(0, std::system(("cjpeg " + c.theirs + " -outfile " + dir + "/cjpeg.jpg " + dir + "/in.ppm").c_str()))
            << "cjpeg (libjpeg-turbo-progs) must be installed";
        std::vector<std::string> args = {"encode", dir + "/in.rgb", "--size", size, "--format",
                                         "RGB",    "--restart",     "0",      "-o", dir + "/ours.jpg"};
        args.insert(args.end(), c.ours.begin(), c.ours.end());
        auto run = runTool(args);
        ASSERT_EQ(0, run.status) << run.err;
        const auto cjpeg = kivtest::readFile(dir + "/cjpeg.jpg");
        EXPECT_TRUE(kivtest::readFile(dir + "/ours.jpg") == cjpeg);

        args[7] = "1";
        run = runTool(args);
        ASSERT_EQ(0, run.status) << run.err;
        const auto restarts = kivtest::readFile(dir + "/ours.jpg");
        EXPECT_TRUE(hasMarker(restarts, 0xDD)) << "a restart interval";
        std::vector<unsigned char> a, b;
        int w2, h2;
        ASSERT_TRUE(kivtest::turboDecode(restarts, TJPF_RGB, a, w2, h2));
        ASSERT_TRUE(kivtest::turboDecode(cjpeg, TJPF_RGB, b, w2, h2));
        EXPECT_TRUE(a == b);
    }
    EXPECT_EQ(2, runTool({"encode", dir + "/in.rgb", "--size", size, "--format", "RGB", "--restart", "x", "-o",
                          dir + "/bad.jpg"})
                     .status);
}

// decode to a YUV layout gives the JPEG's coded planes, not a trip through RGB.
TEST(KivjpegEngine, DecodeToYuvGivesTheCodedPlanes) {
    const std::string dir = kivtest::makeTempDir();
    int w = 0, h = 0;
    const auto rgb = pictureRgb(w, h);
    // An even-sided 4:2:0 stream: the bundled picture less its last row and column.
    const auto jpeg = kivtest::turboCompress(rgb.data(), w - 1, h - 1, TJPF_RGB, TJSAMP_420, 90);
    kivtest::writeFile(dir + "/even.jpg", jpeg);
    kivtest::Planes planes;
    ASSERT_TRUE(kivtest::turboDecodePlanes(jpeg, planes));
    const int W = planes.width, H = planes.height;
    for (const char* format : {"NV21", "YUVP"}) {
        SCOPED_TRACE(format);
        const std::string out = dir + "/out." + format;
        const auto run = runTool({"decode", dir + "/even.jpg", "--format", format, "-o", out});
        ASSERT_EQ(0, run.status) << run.err;
        const auto got = kivtest::readFile(out);
        ASSERT_EQ(static_cast<size_t>(W) * H * 3 / 2, got.size());
        int mismatches = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) mismatches += got[static_cast<size_t>(y) * W + x] != planes.lumaAt(x, y);
        const unsigned char* chroma = got.data() + static_cast<size_t>(W) * H;
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) {
                const bool nv21 = std::string(format) == "NV21";
                const unsigned char u = nv21 ? chroma[y * W + 2 * x + 1] : chroma[y * (W / 2) + x];
                const unsigned char v = nv21 ? chroma[y * W + 2 * x] : chroma[(W / 2) * (H / 2) + y * (W / 2) + x];
                mismatches += u != planes.cbAt(2 * x, 2 * y);
                mismatches += v != planes.crAt(2 * x, 2 * y);
            }
        EXPECT_EQ(0, mismatches);
    }
}

// A cut CMYK or YCCK stream warns that the data ends early, and --strict fails it, as djpeg
// -strict does; bytes between the start marker and the first marker decode with libjpeg's
// warning, as djpeg decodes them.
TEST(KivjpegEngine, DamagedCmykAndBytesBeforeAMarkerWarnAndStrictFails) {
    const std::string dir = kivtest::makeTempDir();
    const auto cmyk = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-cmyk-1.jpg"));
    kivtest::writeFile(dir + "/cut.jpg", std::vector<unsigned char>(cmyk.begin(), cmyk.begin() + cmyk.size() / 2));
    auto run = runTool({"decode", dir + "/cut.jpg", "-o", dir + "/cut.png"});
    EXPECT_EQ(3, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("data ends early")) << run.err;
    run = runTool({"decode", "--strict", dir + "/cut.jpg", "-o", dir + "/strict.png"});
    EXPECT_EQ(1, run.status) << run.err;

    auto padded = kivtest::readFile(bundled("testorig.jpg"));
    const unsigned char extraneous[] = {0x01, 0x02, 0x03};
    padded.insert(padded.begin() + 2, extraneous, extraneous + 3);
    kivtest::writeFile(dir + "/padded.jpg", padded);
    run = runTool({"decode", dir + "/padded.jpg", "-o", dir + "/padded.png"});
    EXPECT_EQ(3, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("corrupt data (1 warning)")) << run.err;
    int w = 0, h = 0, fw = 0, fh = 0;
    const auto got = kivtest::readPngRgba(dir + "/padded.png", w, h);
    std::vector<unsigned char> expected;
    kivtest::turboDecode(kivtest::readFile(bundled("testorig.jpg")), TJPF_RGBA, expected, fw, fh);
    EXPECT_TRUE(got == expected);
}
