// Thumbnails: --fit keeps the aspect ratio and averages, close to a box-filtered reference made
// from TurboJPEG's full decode, where the nearest-neighbour --resize aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "test_files.h"
#include "tool_runner.h"
#include "psnr.h"
#include "turbo.h"

#include <libyuv/scale_argb.h>

using kivtest::bundled;
using kivtest::runTool;

namespace {

const std::string kPhoto = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";  // 1280x1024

std::vector<uint8_t> rgbaOfJpeg(const std::string& path, int& w, int& h) {
    std::vector<uint8_t> rgba;
    kivtest::turboDecode(kivtest::readFile(path), TJPF_RGBA, rgba, w, h);
    return rgba;
}

}  // namespace

TEST(KivjpegScale, FitKeepsTheAspectRatio) {
    const std::string dir = kivtest::makeTempDir();
    struct Case {
        const char* box;
        int w, h;
    };
    for (const Case c : {Case{"100x100", 100, 66}, Case{"1000x50", 76, 50}, Case{"454x298", 454, 298}}) {
        const auto run = runTool({"scale", "--fit", c.box, bundled("testorig.jpg"), "-o", dir + "/t.jpg"});
        ASSERT_EQ(0, run.status) << run.err;
        int w = 0, h = 0;
        rgbaOfJpeg(dir + "/t.jpg", w, h);
        EXPECT_EQ(c.w, w) << c.box;
        EXPECT_EQ(c.h, h) << c.box;
    }
    EXPECT_EQ(2,
              runTool({"scale", "--fit", "10x10", "--resize", "10x10", bundled("testorig.jpg"), "-o", dir + "/x.jpg"})
                  .status);
}

TEST(KivjpegScale, FitAveragesFineDetailThatResizeAliases) {
    // One-pixel black and white columns: averaged they are mid grey, point-sampled all one colour.
    const std::string dir = kivtest::makeTempDir(), in = dir + "/stripes.png";
    std::vector<unsigned char> pixels(400 * 400 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 3) % 2 ? 255 : 0;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 400;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, in.c_str(), 0, pixels.data(), 0, nullptr));
    ASSERT_EQ(0, runTool({"scale", "--fit", "100x100", in, "-o", dir + "/fit.png"}).status);
    ASSERT_EQ(0, runTool({"scale", "--resize", "100x100", in, "-o", dir + "/nearest.png"}).status);
    int w = 0, h = 0;
    for (const char* name : {"fit.png", "nearest.png"}) {
        const auto out = kivtest::readPngRgba(dir + "/" + name, w, h);
        ASSERT_EQ(100, w);
        long long sum = 0;
        int far = 0;
        for (size_t i = 0; i < out.size(); i += 4) {
            sum += out[i];
            far += std::abs(out[i] - 128) > 8;
        }
        const double mean = static_cast<double>(sum) / (out.size() / 4);
        if (std::string(name) == "fit.png") {
            EXPECT_EQ(0, far) << "every pixel mid grey";
        } else {
            EXPECT_TRUE(mean < 20 || mean > 235) << "nearest neighbour keeps one of the colours: " << mean;
        }
    }
}

// The thumbnail path of a JPEG is TurboJPEG's scaled decode followed by a box filter.
TEST(KivjpegScale, FitOfAJpegShrinksWhileDecodingThenAverages) {
    const std::string dir = kivtest::makeTempDir();
    // 1280x1024 into 200x200: libjpeg's 1/4 scale (320x256) is the last size above 200x160.
    const auto jpeg = kivtest::readFile(kPhoto);
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> quarter(320 * 256 * 4);
    ASSERT_EQ(0, tjDecompress2(tj, jpeg.data(), jpeg.size(), quarter.data(), 320, 0, 256, TJPF_RGBA, 0));
    tjDestroy(tj);
    std::vector<uint8_t> reference(200 * 160 * 4);
    ASSERT_EQ(0, libyuv::ARGBScale(quarter.data(), 320 * 4, 320, 256, reference.data(), 200 * 4, 200, 160,
                                   libyuv::kFilterBox));
    ASSERT_EQ(0, runTool({"scale", "--fit", "200x200", kPhoto, "-o", dir + "/fit.png"}).status);
    int w = 0, h = 0;
    const auto fit = kivtest::readPngRgba(dir + "/fit.png", w, h);
    ASSERT_EQ(200, w);
    ASSERT_EQ(160, h);
    EXPECT_GT(kivtest::psnr(fit.data(), reference.data(), reference.size()), 45.0);
}
