// PNM and BMP, the formats of the pipe between djpeg, the tool and cjpeg: what the tool writes is
// djpeg's file byte for byte, and what it encodes from them is cjpeg's stream byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "test_files.h"
#include "tool_runner.h"

using kivtest::bundled;
using kivtest::runTool;

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kPhoto = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";  // 1280x1024, 4:2:0

// What a peer program wrote to standard output, run through the shell on paths of our own.
Bytes peer(const std::string& command, const std::string& dir) {
    const std::string out = dir + "/peer.out";
    if (std::system((command + " > '" + out + "' 2>/dev/null").c_str()) != 0) return {};
    return kivtest::readFile(out);
}

// The bundled picture as grey, a JPEG of one component.
std::string greyJpeg(const std::string& dir) {
    const std::string path = dir + "/grey.jpg";
    kivtest::writeFile(path, peer("djpeg -grayscale -pnm '" + bundled("testorig.jpg") + "' | cjpeg", dir));
    return path;
}

// A BMP of the bundled picture that states its density (2835 pixels a metre, 72 dots per inch),
// which cjpeg keeps in the JFIF header in dots per cm.
std::string denseBmp(const std::string& dir) {
    const std::string path = dir + "/dense.bmp";
    Bytes b = peer("djpeg -bmp '" + bundled("testorig.jpg") + "'", dir);
    for (const size_t at : {38, 42}) b.at(at) = 0x13, b.at(at + 1) = 0x0B;
    kivtest::writeFile(path, b);
    return path;
}

void put(Bytes& b, unsigned v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A BMP of 32 bits a pixel (the fourth byte not alpha, as uncompressed BMP defines it) of the
// P6 file's pixels.
Bytes bmp32Of(const Bytes& ppm, int w, int h) {
    const size_t start = ppm.size() - static_cast<size_t>(w) * h * 3;
    Bytes b = {'B', 'M'};
    put(b, 54 + w * h * 4, 4), put(b, 0, 4), put(b, 54, 4), put(b, 40, 4), put(b, w, 4), put(b, h, 4);
    put(b, 1, 2), put(b, 32, 2);
    for (int i = 0; i < 6; ++i) put(b, 0, 4);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &ppm[start + (static_cast<size_t>(y) * w + x) * 3];
            b.insert(b.end(), {p[2], p[1], p[0], 0x80});
        }
    return b;
}

}  // namespace

TEST(KivjpegPnmBmp, DecodesAreDjpegsFilesByteForByte) {
    const std::string dir = kivtest::makeTempDir(), grey = greyJpeg(dir);
    // A JPEG whose JFIF density is in dots per cm, which djpeg writes into a BMP.
    const std::string perCm = dir + "/per-cm.jpg";
    kivtest::writeFile(perCm, peer("cjpeg '" + denseBmp(dir) + "'", dir));
    struct Case {
        std::string jpeg, name, djpeg;
    };
    const Case cases[] = {
        {kPhoto, "out.ppm", "-pnm"}, {bundled("testorig.jpg"), "out.pnm", "-pnm"}, {grey, "out.pgm", "-pnm"},
        {kPhoto, "out.bmp", "-bmp"}, {bundled("testorig.jpg"), "out.bmp", "-bmp"}, {grey, "out.bmp", "-bmp"},
        {perCm, "out.bmp", "-bmp"},
    };
    for (const Case& c : cases) {
        const auto run = runTool({"decode", c.jpeg, "-o", dir + "/" + c.name});
        ASSERT_EQ(0, run.status) << run.err;
        const Bytes want = peer("djpeg " + c.djpeg + " '" + c.jpeg + "'", dir);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(want, kivtest::readFile(dir + "/" + c.name)) << c.jpeg << " " << c.name;
    }
    // Standard output, the kind given by --type: into a file the shell opened, and through a pipe.
    const auto run = kivtest::runToolWith({"decode", kPhoto, "-o", "-", "--type", "pnm"}, "/dev/null",
                                          dir + "/stdout.ppm");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(peer("djpeg -pnm '" + kPhoto + "'", dir), kivtest::readFile(dir + "/stdout.ppm"));
    const std::string tool = "env LD_LIBRARY_PATH='" + std::string(KIV_STANDIN_DIR) + "' '" +
                             kivtest::binaryPath("bin/kivjpeg") + "'";
    const Case piped[] = {
        {kPhoto, "pnm", "-pnm"}, {grey, "pnm", "-pnm"},
        {kPhoto, "bmp", "-bmp"}, {bundled("testorig.jpg"), "bmp", "-bmp"},  // rows of 681 bytes, padded to 684
        {grey, "bmp", "-bmp"},
    };
    for (const Case& c : piped) {
        const Bytes got = peer(tool + " decode '" + c.jpeg + "' --type " + c.name + " -o - | cat", dir);
        ASSERT_FALSE(got.empty()) << c.jpeg << " " << c.name;
        EXPECT_EQ(peer("djpeg " + c.djpeg + " '" + c.jpeg + "'", dir), got) << c.jpeg << " " << c.name;
    }
}

TEST(KivjpegPnmBmp, EncodesAreCjpegsStreamsByteForByte) {
    const std::string dir = kivtest::makeTempDir();
    const std::string ppm = dir + "/in.ppm", pgm = dir + "/in.pgm", ppm16 = dir + "/in16.ppm", bmp = dir + "/in.bmp",
                      bmp32 = dir + "/in32.bmp", odd = dir + "/odd.ppm", bmp8 = dir + "/grey.bmp";
    const Bytes colour = peer("djpeg -pnm '" + bundled("testorig.jpg") + "'", dir);
    kivtest::writeFile(ppm, colour);
    kivtest::writeFile(pgm, peer("djpeg -grayscale -pnm '" + bundled("testorig.jpg") + "'", dir));
    kivtest::writeFile(bmp, peer("djpeg -bmp '" + kPhoto + "'", dir));
    kivtest::writeFile(bmp32, bmp32Of(colour, 227, 149));
    // What the tool and djpeg write for a grey picture: 8 bits a pixel through a grey palette.
    kivtest::writeFile(bmp8, peer("djpeg -grayscale -bmp '" + bundled("testorig.jpg") + "'", dir));
    const std::string bmpDense = denseBmp(dir);
    // 16 bits a sample, big-endian, the low byte telling apart values 8 bits would merge.
    Bytes wide = {'P', '6', '\n', '2', '2', '7', ' ', '1', '4', '9', '\n', '6', '5', '5', '3', '5', '\n'};
    for (size_t i = colour.size() - 227 * 149 * 3; i < colour.size(); ++i) wide.insert(wide.end(), {colour[i], 0x7F});
    kivtest::writeFile(ppm16, wide);
    // Another maximum than 255, and a comment in the header.
    kivtest::writeFile(odd, Bytes{'P', '6',  ' ', '#', ' ', 'c',  '\n', '2',  ' ', '1', '\n', '1', '0', '0',
                                  '0', '\n', 0,   0,   1,   0xF4, 3,    0xE8, 0,   1,   2,    0,   3,   0xE7});
    for (const std::string& in : {ppm, pgm, ppm16, odd, bmp, bmp32, bmp8, bmpDense}) {
        const auto run = runTool({"encode", "--restart", "0", in, "-o", dir + "/ours.jpg"});
        ASSERT_EQ(0, run.status) << in << ": " << run.err;
        const Bytes want = peer("cjpeg -quality 90 '" + in + "'", dir);
        ASSERT_FALSE(want.empty()) << in;
        EXPECT_EQ(want, kivtest::readFile(dir + "/ours.jpg")) << in;
    }
    // From standard input to standard output, as in djpeg | kivjpeg | ...
    const auto run = kivtest::runToolWith({"encode", "--restart", "0", "-", "-o", "-"}, ppm, dir + "/stdout.jpg");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(peer("cjpeg -quality 90 '" + ppm + "'", dir), kivtest::readFile(dir + "/stdout.jpg"));
}

// Headers that claim more than the file holds, or more pixels than the limit, are refused before
// anything is allocated; nothing is written.
TEST(KivjpegPnmBmp, LyingHeadersAreRefused) {
    const std::string dir = kivtest::makeTempDir();
    Bytes bmpHeader = {'B', 'M'};
    put(bmpHeader, 0, 4), put(bmpHeader, 0, 4), put(bmpHeader, 54, 4), put(bmpHeader, 40, 4);
    put(bmpHeader, 60000, 4), put(bmpHeader, static_cast<unsigned>(-60000), 4), put(bmpHeader, 1, 2);
    Bytes bmp24 = bmpHeader, bmp16 = bmpHeader;
    put(bmp24, 24, 2), put(bmp16, 16, 2);
    for (Bytes* b : {&bmp24, &bmp16})
        for (int i = 0; i < 6; ++i) put(*b, 0, 4);
    struct Case {
        std::string bytes, error;
    };
    const Case cases[] = {
        {"P6\n65535 65535\n255\n", "65535x65535 is more pixels than the limit of"},
        {"P6\n4 4\n255\nabc", "the PNM data ends before its 4x4 pixels do"},
        {"P5\n4 4\n0\n", "PNM maximum value 0 is not 1 to 65535"},
        {"P6\n4 4", "not a complete PNM header"},
        {"P6\n99999999999 4\n255\n", "not a complete PNM header"},
        {std::string(bmp24.begin(), bmp24.end()), "is more pixels than the limit of"},
        {std::string(bmp16.begin(), bmp16.end()), "only uncompressed BMP of 8, 24 or 32 bits a pixel is read"},
        {"BM\x10", "not a complete BMP header"},
    };
    for (const Case& c : cases) {
        const std::string in = dir + "/in.pnm";
        kivtest::writeFile(in, Bytes(c.bytes.begin(), c.bytes.end()));
        const auto run = runTool({"encode", in, "-o", dir + "/out.jpg"});
        EXPECT_EQ(1, run.status) << c.error;
        EXPECT_NE(std::string::npos, run.err.find(c.error)) << run.err;
        struct stat st;
        EXPECT_NE(0, stat((dir + "/out.jpg").c_str(), &st)) << c.error;
    }
}

// The decode controls of djpeg: DCT scaling (libjpeg's pick of k/8 for any M/N) and grey output.
TEST(KivjpegPnmBmp, DecodeControlsAreDjpegs) {
    const std::string dir = kivtest::makeTempDir(), small = bundled("testorig.jpg");
    struct Case {
        std::vector<std::string> ours;
        std::string djpeg, jpeg;
    };
    std::vector<Case> cases;
    for (const char* s : {"1/8", "3/8", "1/2", "7/8", "9/8", "3/2", "2/1", "1/3", "2/3"})
        cases.push_back({{"--scale", s}, std::string("-scale ") + s, small});
    cases.push_back({{"--scale", "1/4"}, "-scale 1/4", kPhoto});
    cases.push_back({{"--grey"}, "-grayscale", kPhoto});
    cases.push_back({{"--grey", "--scale", "5/8"}, "-grayscale -scale 5/8", small});
    cases.push_back({{"--dct", "fast"}, "-dct fast", kPhoto});
    cases.push_back({{"--dct", "float", "--scale", "1/2"}, "-dct float -scale 1/2", small});
    for (const Case& c : cases) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.ours.begin(), c.ours.end());
        args.insert(args.end(), {c.jpeg, "-o", dir + "/ours.pnm"});
        const auto run = runTool(args);
        ASSERT_EQ(0, run.status) << c.djpeg << ": " << run.err;
        EXPECT_EQ(peer("djpeg -pnm " + c.djpeg + " '" + c.jpeg + "'", dir), kivtest::readFile(dir + "/ours.pnm"))
            << c.djpeg;
    }
    for (const char* bad : {"0/1", "1/0", "5/2", "1/2/3", "half"})
        EXPECT_EQ(2, runTool({"decode", "--scale", bad, small, "-o", dir + "/x.ppm"}).status) << bad;
}

// The encode controls of cjpeg, and a comment where wrjpgcom's reader finds it.
TEST(KivjpegPnmBmp, EncodeControlsAreCjpegs) {
    const std::string dir = kivtest::makeTempDir(), ppm = dir + "/in.ppm";
    kivtest::writeFile(ppm, peer("djpeg -pnm '" + kPhoto + "'", dir));
    struct Case {
        std::vector<std::string> ours;
        const char* cjpeg;
    };
    const Case cases[] = {
        {{"--grey", "--restart", "0"}, "-grayscale"},
        {{"--restart", "2"}, "-restart 2"},
        {{"--restart", "0", "--progressive", "--optimize"}, "-progressive -optimize"},
        {{"--restart", "0", "--sample", "444", "-q", "80"}, "-sample 1x1 -quality 80"},
        {{"--dct", "fast"}, "-dct fast -restart 1"},
        {{"--restart", "0", "--dct", "float"}, "-dct float"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.ours.begin(), c.ours.end());
        args.insert(args.end(), {ppm, "-o", dir + "/ours.jpg"});
        const auto run = runTool(args);
        ASSERT_EQ(0, run.status) << c.cjpeg << ": " << run.err;
        EXPECT_EQ(peer("cjpeg -quality 90 " + std::string(c.cjpeg) + " '" + ppm + "'", dir),
                  kivtest::readFile(dir + "/ours.jpg"))
            << c.cjpeg;
    }
    // The comment follows the JFIF header; without it the stream is cjpeg's.
    const std::string text = "dawn, 5:40 \"east\"";
    ASSERT_EQ(0, runTool({"encode", "--restart", "0", "--comment", text, ppm, "-o", dir + "/c.jpg"}).status);
    const Bytes withComment = kivtest::readFile(dir + "/c.jpg");
    const Bytes read = peer("rdjpgcom '" + dir + "/c.jpg'", dir);
    EXPECT_EQ(text + "\n", std::string(read.begin(), read.end()));
    Bytes without = withComment;
    without.erase(without.begin() + 20, without.begin() + 20 + 4 + static_cast<long>(text.size()));
    EXPECT_EQ(peer("cjpeg -quality 90 '" + ppm + "'", dir), without);
    // A JPEG re-written with a comment stays lossless: jpegtran's stream with the comment added.
    ASSERT_EQ(0, runTool({"convert", "--comment", text, kPhoto, "-o", dir + "/l.jpg"}).status);
    const Bytes b = peer("rdjpgcom '" + dir + "/l.jpg'", dir);
    EXPECT_EQ(text + "\n", std::string(b.begin(), b.end()));
    EXPECT_EQ(peer("jpegtran -copy all '" + kPhoto + "'", dir).size() + 4 + text.size(),
              kivtest::readFile(dir + "/l.jpg").size());
}
