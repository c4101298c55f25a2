// kivjpeg info as identify and exiftool answer it: the quality a JPEG was made with, its
// quantization tables, its comments and the camera's facts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_files.h"
#include "tool_runner.h"

using kivtest::bundled;
using kivtest::runTool;

namespace {

using Bytes = std::vector<unsigned char>;

// What a peer program printed, run through the shell on paths of our own.
std::string peerText(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// The number after "key": in a JSON line, -1 when absent.
int jsonNumber(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 3);
}

}  // namespace

// cjpeg's -quality is read back exactly, colour or grey, with 8-bit tables and with the 16-bit
// tables of the lowest qualities.
TEST(KivjpegInfo, QualityIsTheOneCjpegWasGiven) {
    const std::string dir = kivtest::makeTempDir(), ppm = dir + "/in.ppm";
    ASSERT_EQ(0, std::system(("djpeg -pnm '" + bundled("testorig.jpg") + "' > '" + ppm + "'").c_str()));
    for (int quality : {5, 20, 50, 75, 90, 95, 100})
        for (const std::string grey : {"", "-grayscale"}) {
            const std::string jpeg = dir + "/q.jpg";
            ASSERT_EQ(0, std::system(("cjpeg -quality " + std::to_string(quality) + " " + grey + " '" + ppm + "' > '" +
                                      jpeg + "' 2>/dev/null")
                                         .c_str()));
            const auto run = runTool({"info", "--json", jpeg});
            ASSERT_EQ(0, run.status) << run.err;
            EXPECT_EQ(quality, jsonNumber(run.out, "quality")) << grey << " " << run.out;
        }
}

// Cameras' own tables: within 1 of ImageMagick's estimate on the photographs.
TEST(KivjpegInfo, QualityOfPhotographsIsImageMagicks) {
    const std::string list = peerText("find /usr/share/backgrounds/mate -name '*.jpg'");
    size_t photos = 0;
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string photo = list.substr(at, end - at);
        const std::string theirs = peerText("identify -format %Q '" + photo + "'");
        ASSERT_FALSE(theirs.empty()) << photo;
        const auto run = runTool({"info", "--json", photo});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_NEAR(std::atoi(theirs.c_str()), jsonNumber(run.out, "quality"), 1) << photo;
        ++photos;
    }
    EXPECT_GE(photos, 10u);
}

TEST(KivjpegInfo, QuantTablesInRowOrder) {
    const std::string dir = kivtest::makeTempDir(), jpeg = dir + "/q50.jpg";
    ASSERT_EQ(0, std::system(
                     ("djpeg -pnm '" + bundled("testorig.jpg") + "' | cjpeg -quality 50 > '" + jpeg + "'").c_str()));
    // At quality 50 the tables are libjpeg's standard ones.
    const std::string luma =
        "16,11,10,16,24,40,51,61,12,12,14,19,26,58,60,55,14,13,16,24,40,57,69,56,14,17,22,29,51,87,80,62,18,22,37,"
        "56,68,109,103,77,24,35,55,64,81,104,113,92,49,64,78,87,103,121,120,101,72,92,95,98,112,100,103,99";
    auto run = runTool({"info", "--json", "--quant", jpeg});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("\"quant_tables\":[{\"slot\":0,\"values\":[" + luma + "]},{\"slot\":1,"))
        << run.out;
    run = runTool({"info", "--quant", jpeg});
    EXPECT_NE(std::string::npos, run.out.find("\n  quantization table 0:\n    16 11 10 16 24 40 51 61\n    12 12 14"))
        << run.out;
    EXPECT_EQ(std::string::npos, runTool({"info", jpeg}).out.find("quantization")) << "only on request";
}

TEST(KivjpegInfo, CommentsAndCameraFacts) {
    const std::string storm = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    auto run = runTool({"info", "--json", storm});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos,
              run.out.find(
                  "\"comments\":[],\"make\":\"Canon\",\"model\":\"Canon EOS 400D DIGITAL\",\"taken\":\"2008:04:20 "
                  "19:12:06\",\"exposure\":\"0.4 s\",\"aperture\":\"f/3.5\",\"iso\":\"100\",\"focal_length\":"
                  "\"18 mm\"}"))
        << run.out;
    EXPECT_EQ(peerText("identify -format '%[EXIF:Make]' '" + storm + "'"), "Canon");
    // A comment with a quote and a byte that is not UTF-8, in text and in JSON.
    const std::string dir = kivtest::makeTempDir(), jpeg = dir + "/c.jpg";
    ASSERT_EQ(0, runTool({"convert", "--comment", "say \"hi\" \xff", bundled("testorig.jpg"), "-o", jpeg}).status);
    run = runTool({"info", "--json", jpeg});
    EXPECT_NE(std::string::npos, run.out.find("\"comments\":[\"say \\\"hi\\\" \\ufffd\"]")) << run.out;
    run = runTool({"info", jpeg});
    EXPECT_NE(std::string::npos, run.out.find(", comment \"say \\\"hi\\\" \\ufffd\"\n")) << run.out;
    // A re-encode keeps the comment, and adds another after it.
    ASSERT_EQ(0, runTool({"convert", "-q", "50", "--comment", "two", jpeg, "-o", dir + "/d.jpg"}).status);
    run = runTool({"info", "--json", dir + "/d.jpg"});
    EXPECT_NE(std::string::npos, run.out.find("\"comments\":[\"say \\\"hi\\\" \\ufffd\",\"two\"]")) << run.out;
}

// A GPS position in the EXIF block is reported as present; a block without one says nothing.
TEST(KivjpegInfo, GpsPresent) {
    const std::string dir = kivtest::makeTempDir(), jpeg = dir + "/gps.jpg";
    // Little-endian TIFF: IFD 0 points to a GPS IFD holding a latitude of three rationals.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0,  0, 1, 0, 0x25, 0x88, 4, 0, 1,
                  0,   0,   0,   26,  0, 0, 0,   0,   0,  0, 0, 2, 0,  1, 0, 2, 0,    2,    0, 0, 0,
                  'N', 0,   0,   0,   2, 0, 5,   0,   3,  0, 0, 0, 56, 0, 0, 0, 0,    0,    0, 0};
    for (unsigned v : {48u, 1u, 30u, 1u, 0u, 1u}) exif.insert(exif.end(), {static_cast<unsigned char>(v), 0, 0, 0});
    Bytes file = kivtest::readFile(bundled("testorig.jpg"));
    Bytes segment = {0xFF, 0xE1, 0, static_cast<unsigned char>(exif.size() + 2)};
    segment.insert(segment.end(), exif.begin(), exif.end());
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    kivtest::writeFile(jpeg, file);
    auto run = runTool({"info", "--json", jpeg});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("\"gps\":\"yes\"")) << run.out;
    run = runTool({"info", "--json", "/usr/share/backgrounds/mate/nature/Storm.jpg"});
    EXPECT_EQ(std::string::npos, run.out.find("\"gps\"")) << run.out;
}

// PNM and BMP from djpeg, and a PNM header alone (info reads no pixels): size, channels and the
// PNM's maximum value, in text and JSON.
TEST(KivjpegInfo, PnmAndBmpHeaders) {
    const std::string dir = kivtest::makeTempDir(), jpeg = bundled("testorig.jpg");
    ASSERT_EQ(0, std::system(("djpeg -pnm '" + jpeg + "' > '" + dir + "/c.ppm'").c_str()));
    ASSERT_EQ(0, std::system(("djpeg -grayscale -pnm '" + jpeg + "' > '" + dir + "/g.pgm'").c_str()));
    ASSERT_EQ(0, std::system(("djpeg -bmp '" + jpeg + "' > '" + dir + "/c.bmp'").c_str()));
    ASSERT_EQ(0, std::system(("djpeg -bmp -colors 16 '" + jpeg + "' > '" + dir + "/p.bmp'").c_str()));
    const std::string wide = "P5\n# only the header\n4000 3000\n65535\n";
    kivtest::writeFile(dir + "/wide.pgm", Bytes(wide.begin(), wide.end()));
    struct Case {
        std::string file, text, json;
    };
    const Case cases[] = {
        {"c.ppm", "PNM 227x149, 101484 bytes, RGB, maxval 255",
         "\"kind\":\"PNM\",\"width\":227,\"height\":149,\"bytes\":101484,\"colour\":\"RGB\",\"channels\":3,"
         "\"max_value\":255}"},
        {"g.pgm", "PNM 227x149, 33838 bytes, grey, maxval 255",
         "\"colour\":\"grey\",\"channels\":1,\"max_value\":255}"},
        {"c.bmp", "BMP 227x149, 101970 bytes, RGB, 24 bits a pixel",
         "\"kind\":\"BMP\",\"width\":227,\"height\":149,\"bytes\":101970,\"colour\":\"RGB\",\"channels\":3,\"bits\":"
         "24}"},
        {"p.bmp", "BMP 227x149, 35050 bytes, palette, 8 bits a pixel",
         "\"colour\":\"palette\",\"channels\":3,\"bits\":8}"},
        {"wide.pgm", "PNM 4000x3000, 37 bytes, grey, maxval 65535", "\"max_value\":65535}"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.file;
        const auto text = runTool({"info", path});
        ASSERT_EQ(0, text.status) << text.err;
        EXPECT_EQ(path + ": " + c.text + "\n", text.out);
        const auto json = runTool({"info", "--json", path});
        ASSERT_EQ(0, json.status) << json.err;
        EXPECT_NE(std::string::npos, json.out.find(c.json)) << json.out;
    }
}
