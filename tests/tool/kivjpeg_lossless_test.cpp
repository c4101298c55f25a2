// Rotate and crop of a JPEG into a JPEG without re-encoding: byte for byte what TurboJPEG's
// lossless transform makes, and a re-encode with a note where the block grid forbids it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>

#include "test_files.h"
#include "tool_runner.h"
#include "frames.h"
#include "psnr.h"
#include "turbo.h"

using kivtest::bundled;
using kivtest::runTool;

namespace {

const std::string kPhoto = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";  // 1280x1024, 4:2:0

// The bundled picture's colours, 224x144 (whole blocks), encoded by TurboJPEG at q100 4:2:2.
std::vector<unsigned char> q100Of422() {
    return kivtest::turboReencodeCorner(kivtest::readFile(bundled("testorig.jpg")), 224, 144, TJSAMP_422, 100);
}

}  // namespace

TEST(KivjpegLossless, QuarterTurnsAreTurboJpegsTransformByteForByte) {
    const std::string dir = kivtest::makeTempDir(), source = dir + "/q100.jpg";
    kivtest::writeFile(source, q100Of422());
    struct Case {
        const char* angle;
        int op;
    };
    for (const std::string& in : {source, kPhoto}) {
        const auto bytes = kivtest::readFile(in);
        for (const Case c : {Case{"90", TJXOP_ROT90}, Case{"180", TJXOP_ROT180}, Case{"270", TJXOP_ROT270}}) {
            const auto run = runTool({"rotate", "--angle", c.angle, in, "-o", dir + "/r.jpg"});
            ASSERT_EQ(0, run.status) << run.err;
            EXPECT_TRUE(run.err.empty()) << run.err;
            EXPECT_EQ(kivtest::turboTransform(bytes, c.op, TJXOPT_PERFECT), kivtest::readFile(dir + "/r.jpg"))
                << in << " " << c.angle;
        }
    }
    // The q100 4:2:2 source stays q100 4:2:2 through a half turn (no re-encode at q90 4:2:0).
    ASSERT_EQ(0, runTool({"rotate", "--angle", "180", source, "-o", dir + "/half.jpg"}).status);
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/half.jpg"}).out.find("YCbCr 4:2:2"));
    // --strip: the same transform without the markers.
    ASSERT_EQ(0, runTool({"rotate", "--strip", kPhoto, "-o", dir + "/s.jpg"}).status);
    EXPECT_EQ(kivtest::turboTransform(kivtest::readFile(kPhoto), TJXOP_ROT90, TJXOPT_PERFECT | TJXOPT_COPYNONE),
              kivtest::readFile(dir + "/s.jpg"));
}

TEST(KivjpegLossless, PartialBlocksNeedTrimOrAReEncode) {
    const std::string dir = kivtest::makeTempDir(), in = bundled("testorig.jpg");  // 227x149
    auto run = runTool({"rotate", in, "-o", dir + "/r.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("kivjpeg: note: " + in +
                  ": re-encoded, since its 227x149 size is not a whole number of 16x16 "
                  "blocks (--trim drops the partial edge blocks instead)\n",
              run.err);
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/r.jpg"}).out.find("JPEG 149x227"));
    run = runTool({"rotate", "--trim", in, "-o", dir + "/t.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_EQ(kivtest::turboTransform(kivtest::readFile(in), TJXOP_ROT90, TJXOPT_TRIM),
              kivtest::readFile(dir + "/t.jpg"));
}

TEST(KivjpegLossless, CropsOnTheBlockGridAreLossless) {
    const std::string dir = kivtest::makeTempDir();
    const auto bytes = kivtest::readFile(kPhoto);
    auto run = runTool({"crop", "--crop", "300x200+32+48", kPhoto, "-o", dir + "/c.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_EQ(kivtest::turboTransform(bytes, TJXOP_NONE, TJXOPT_CROP, kivtest::Region{32, 48, 300, 200}),
              kivtest::readFile(dir + "/c.jpg"));
    // Off the grid: re-encoded, and the pixels are the ones asked for.
    run = runTool({"crop", "--crop", "300x200+33+48", kPhoto, "-o", dir + "/off.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("re-encoded, since the crop does not start on the 16x16 block grid"));
    std::vector<uint8_t> got, full;
    int w, h, fw, fh;
    kivtest::turboDecode(kivtest::readFile(dir + "/off.jpg"), TJPF_RGB, got, w, h);
    kivtest::turboDecode(bytes, TJPF_RGB, full, fw, fh);
    ASSERT_EQ(300, w);
    ASSERT_EQ(200, h);
    std::vector<uint8_t> want;
    for (int y = 0; y < 200; ++y)
        want.insert(want.end(), full.begin() + ((y + 48) * fw + 33) * 3, full.begin() + ((y + 48) * fw + 333) * 3);
    EXPECT_GT(kivtest::psnr(got.data(), want.data(), want.size()), 35.0);
    // Outside the picture, on the grid or off it: one error line and no note that it would be
    // re-encoded, nothing written.
    for (const char* origin : {"+1024+1024", "+1025+1023"}) {
        run = runTool({"crop", "--crop", std::string("300x200") + origin, kPhoto, "-o", dir + "/out.jpg"});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find("kivjpeg: " + std::string(kPhoto) + ": crop rectangle lies outside the "))
            << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        struct stat st;
        EXPECT_NE(0, stat((dir + "/out.jpg").c_str(), &st));
    }
}
