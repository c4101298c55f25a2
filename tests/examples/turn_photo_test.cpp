// The README's toolkit example: the code shown there is the code of examples/turn_photo.c, and
// that program turns the bundled odd-sized picture into the PNG a reader expects.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>

#include "png.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"
#include "test_files.h"

namespace {

std::string textOf(const std::string& path) {
    const std::vector<unsigned char> bytes = kivtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(TurnPhotoExample, TheReadmeShowsTheProgramsFunction) {
    const std::string source = textOf(std::string(KIV_SOURCE_DIR) + "/examples/turn_photo.c");
    const std::string readme = textOf(std::string(KIV_SOURCE_DIR) + "/README.md");
    const size_t begin = source.find("/* NV21 keeps one chroma pair");
    const size_t end = source.find("\n}\n", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(readme.find(source.substr(begin, end + 3 - begin)), std::string::npos)
        << "README.md and examples/turn_photo.c show different code";
}

TEST(TurnPhotoExample, TurnsTheBundledPicture) {
    const std::string input = kivtest::testdataPath("ijg/testorig.jpg");
    const std::string output = kivtest::makeTempDir() + "/turned.png";
    const std::string command = std::string(KIV_TURN_PHOTO) + " '" + input + "' '" + output + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const kivtest::RgbaImage png = kivtest::pngDecodeRgba(kivtest::readFile(output));
    ASSERT_GT(png.width, 0);
    const kivtest::Bytes& turned = png.pixels;
    const int w = png.width, h = png.height;
    ASSERT_EQ(w, 148);  // the even part of 227 x 149, turned
    ASSERT_EQ(h, 226);

    // TurboJPEG's picture, cut and given the same counter-clockwise quarter turn.
    const std::vector<unsigned char> jpeg = kivtest::readFile(input);
    kivtest::Bytes picture;
    int pw = 0, ph = 0;
    ASSERT_TRUE(kivtest::turboDecode(jpeg.data(), jpeg.size(), TJPF_RGBA, picture, pw, ph));
    kivtest::Bytes expected(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                expected[(static_cast<size_t>(y) * w + x) * 4 + c] =
                    picture[(static_cast<size_t>(x) * pw + (225 - y)) * 4 + c];
    EXPECT_GE(kivtest::psnr(expected, turned, 3), 30.0);  // NV21 keeps a quarter of the chroma
}

}  // namespace
