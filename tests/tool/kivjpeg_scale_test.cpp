// Thumbnails: --fit keeps the aspect ratio and filters, as sharp as vipsthumbnail against a
// Lanczos reference, where the nearest-neighbour --resize aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>

#include "test_files.h"
#include "tool_runner.h"
#include "psnr.h"
#include "turbo.h"


using kivtest::bundled;
using kivtest::runTool;

namespace {

const std::string kPhoto = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";  // 1280x1024

// Decodes with TurboJPEG, so the size in w and h comes from the JPEG itself and not from the
// tool's own report.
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
    // The source is 227x149. For 100x100 the width limits: 149 * 100 / 227 is 65.6, rounded to 66.
    // For 1000x50 the height limits: 227 * 50 / 149 is 76.2, giving 76. The last box is exactly
    // twice the source, so --fit enlarges too.
    for (const Case c : {Case{"100x100", 100, 66}, Case{"1000x50", 76, 50}, Case{"454x298", 454, 298}}) {
        const auto run = runTool({"scale", "--fit", c.box, bundled("testorig.jpg"), "-o", dir + "/t.jpg"});
        ASSERT_EQ(0, run.status) << run.err;
        int w = 0, h = 0;
        rgbaOfJpeg(dir + "/t.jpg", w, h);
        EXPECT_EQ(c.w, w) << c.box;
        EXPECT_EQ(c.h, h) << c.box;
    }
    // The two ways to give a size exclude each other, which is a usage error (2) and not a failed
    // conversion (1).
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
            // The first and last columns are filtered by the half of the kernel that lies within
            // the picture, as ImageMagick's Lanczos does it (117 and 138 there).
            const size_t x = i / 4 % 100;
            far += std::abs(out[i] - 128) > (x == 0 || x == 99 ? 12 : 8);
        }
        const double mean = static_cast<double>(sum) / (out.size() / 4);
        if (std::string(name) == "fit.png") {
            EXPECT_EQ(0, far) << "every pixel mid grey";
        } else {
            EXPECT_TRUE(mean < 20 || mean > 235) << "nearest neighbour keeps one of the colours: " << mean;
        }
    }
}

namespace {

using Bytes = std::vector<unsigned char>;

// The pixels of a PNM file a peer wrote (comments in its header allowed), empty when none.
Bytes pnmPixels(const std::string& command, const std::string& dir, int& w, int& h) {
    const std::string path = dir + "/peer.ppm";
    if (std::system((command + " 2>/dev/null && convert '" + path + "' -strip ppm:'" + path + "'").c_str()) != 0)
        return {};
    const Bytes file = kivtest::readFile(path);
    int maxval = 0, at = 0;
    if (std::sscanf(reinterpret_cast<const char*>(file.data()), "P6 %d %d %d%n", &w, &h, &maxval, &at) != 3) return {};
    return Bytes(file.begin() + at + 1, file.end());
}

// `jpeg` with its APP1 segments replaced by an EXIF block that says the picture is turned a
// quarter (orientation 6).
Bytes turnedAQuarter(const Bytes& jpeg) {
    // SOI, then APP1 with one IFD 0 entry: Orientation (SHORT, 1) = 6.
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0,
                 0,    1,    0,    0x12, 1, 3,  0,   1,   0,   0,   0, 6, 0,   0,   0,  0, 0, 0, 0};
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]) + 2;
        if (jpeg[at + 1] != 0xE1) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + length);
        at += length;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

}  // namespace

// Shrunk while decoding to no less than twice the box, then reduced by Lanczos3: on photographs,
// within 1 dB of vipsthumbnail against ImageMagick's Lanczos of the full picture. The boxes are
// where a shrink-on-load leaves half a block in the last row (Dune, 1050 rows at 1/4; Elephants,
// 3172 at 1/8), which the reduction must place as the full picture has it, also once the picture
// is turned upright (the half block then on the left), and where the photograph shrinks most.
TEST(KivjpegScale, ThumbnailsAreAsSharpAsVipsthumbnails) {
    const std::string dir = kivtest::makeTempDir();
    struct Case {
        const char* photo;
        int box;
        bool turned = false;  // marked as turned a quarter: thumbnails are made upright
    };
    const Case cases[] = {{"nature/GreenMeadow.jpg", 400},
                          {"nature/Dune.jpg", 160},
                          {"nature/FreshFlower.jpg", 100},
                          {"nature/Storm.jpg", 400},
                          {"nature/Wood.jpg", 100},
                          {"abstract/Elephants_3840x2160.jpg", 400},
                          {"abstract/Elephants_5640x3172.jpg", 256},
                          {"nature/Dune.jpg", 160, true}};
    for (const Case& c : cases) {
        const std::string photo = std::string(c.photo) + (c.turned ? ", turned" : ""), box = std::to_string(c.box);
        std::string in = std::string("/usr/share/backgrounds/mate/") + c.photo;
        const std::string ours = dir + "/ours.png";
        if (c.turned) {
            ASSERT_TRUE(kivtest::writeFile(dir + "/turned.jpg", turnedAQuarter(kivtest::readFile(in))));
            in = dir + "/turned.jpg";
        }
        ASSERT_EQ(0, runTool({"scale", "--fit", box + "x" + box, in, "-o", ours}).status) << photo;
        int w = 0, h = 0, vw = 0, vh = 0, rw = 0, rh = 0;
        const Bytes rgba = kivtest::readPngRgba(ours, w, h);
        Bytes mine;
        for (size_t i = 0; i < rgba.size(); i += 4) mine.insert(mine.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        const Bytes vips = pnmPixels("vipsthumbnail '" + in + "' -s " + box + " -o '" + dir + "/peer.ppm'", dir, vw,
                                     vh);
        const Bytes reference = pnmPixels("djpeg -pnm '" + in + "' | convert - " + (c.turned ? "-rotate 90 " : "") +
                                              "-filter Lanczos -resize " + std::to_string(w) + "x" + std::to_string(h) +
                                              "! ppm:'" + dir + "/peer.ppm'",
                                          dir, rw, rh);
        ASSERT_EQ(vw, w) << photo;
        ASSERT_EQ(vh, h) << photo;
        ASSERT_EQ(reference.size(), mine.size()) << photo;
        const double ourPsnr = kivtest::psnr(mine.data(), reference.data(), mine.size());
        const double theirs = kivtest::psnr(vips.data(), reference.data(), mine.size());
        EXPECT_GT(ourPsnr, theirs - 1.0) << photo << " in " << box;
    }
}

// Thumbnails are turned upright unless --no-rotate; one side of the box may be left free; a name
// template writes each thumbnail beside its input.
TEST(KivjpegScale, ThumbnailsTurnUprightFitOneSideAndFollowATemplate) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/six.jpg";
    // The bundled picture (227x149) marked as turned a quarter (EXIF orientation 6).
    Bytes jpeg = kivtest::readFile(bundled("testorig.jpg"));
    const Bytes exif = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12,
                        0x01, 3,   0,   1,   0, 0, 0,   6,   0,  0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes segment = [&] {
        Bytes s = {0xFF, 0xE1, 0, static_cast<unsigned char>(exif.size() + 2)};
        s.insert(s.end(), exif.begin(), exif.end());
        return s;
    }();
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    kivtest::writeFile(in, jpeg);
    struct Case {
        std::vector<std::string> options;
        int width, height;
    };
    const Case cases[] = {
        {{"--fit", "100x100"}, 66, 100}, {{"--fit", "100x100", "--no-rotate"}, 100, 66}, {{"--fit", "50x"}, 50, 76},
        {{"--fit", "x50"}, 33, 50},      {{"--fit", "x50", "--no-rotate"}, 76, 50},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"scale"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {in, "-o", dir + "/t.png"});
        const auto run = runTool(args);
        ASSERT_EQ(0, run.status) << run.err;
        int w = 0, h = 0;
        kivtest::readPngRgba(dir + "/t.png", w, h);
        EXPECT_EQ(c.width, w) << c.options.back();
        EXPECT_EQ(c.height, h) << c.options.back();
    }
    const std::string other = dir + "/plain.jpg";
    kivtest::writeFile(other, kivtest::readFile(bundled("testorig.jpg")));
    const auto run = runTool({"scale", "--fit", "64x64", in, other, "-o", "tn_%s.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::string::npos, runTool({"info", dir + "/tn_six.jpg"}).out.find("orientation 6"));
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/tn_plain.jpg"}).out.find("JPEG 64x42"));
    for (const char* bad : {"x", "0x50", "50x0", "axb"})
        EXPECT_EQ(2, runTool({"scale", "--fit", bad, in, "-o", dir + "/x.png"}).status) << bad;
}
