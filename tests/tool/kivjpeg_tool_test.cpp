// The command-line tool on real pictures: every subcommand, its exit statuses, its one-line
// errors, and no partial output left behind by a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <iconv.h>

#include <cmath>
#include <fstream>

#include "test_files.h"
#include "tool_runner.h"
#include "psnr.h"
#include "turbo.h"

using kivtest::bundled;
using kivtest::listFolder;
using kivtest::runTool;

namespace {

// These names feed both the EncodeWithBackend suite and the loop at the end of
// RawPixelsGoOutAndComeBack, so a name added here is exercised by all of those tests.
const char* const kBackends[] = {"auto", "hw", "sw", "arcsoft", "quram"};

// RawPixelsGoOutAndComeBack writes this picture's size into its --size arguments and its byte
// count; another picture here needs those numbers changed too.
std::string photo() { return kivtest::debianPhoto("nature/GreenMeadow.jpg"); }  // 1280x1024

// A failed stat of whatever cause counts as absent, so a path whose parent folder is missing gives
// false as well.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// RGBA pixels -> RGB, for comparison with TurboJPEG's RGB decode or the PPM source.
std::vector<uint8_t> dropAlpha(const std::vector<uint8_t>& rgba) {
    // Four bytes in give three out, so 8 bytes of RGBA become 6 of RGB. The loop reads a whole
    // pixel at each step, so the input length must be a multiple of four.
    std::vector<uint8_t> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

// TurboJPEG's decode serves as the independent reference: it reads the JPEGs the tool wrote, and
// also supplies what the tool's own decoding is compared with.
std::vector<uint8_t> turboRgb(const std::string& jpegPath, int& w, int& h) {
    std::vector<uint8_t> rgb;
    kivtest::turboDecode(kivtest::readFile(jpegPath), TJPF_RGB, rgb, w, h);
    return rgb;
}

// The bundled PNG's own pixels (a greyscale picture), as RGB.
std::vector<uint8_t> sourceRgb(int& w, int& h) {
    return dropAlpha(kivtest::readPngRgba(bundled("testorig.png"), w, h));
}

// Differing or empty buffers score 0, which fails the tests' dB floors instead of reading past the
// shorter buffer. Equal byte counts do not prove equal shapes: 227x149 and 149x227 both hold
// 101469 bytes, so callers that care about the shape check width and height as well.
double psnrOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    return kivtest::psnr(a.data(), b.data(), a.size());
}

// One line, naming the file first.
void expectErrorLine(const kivtest::Run& run, const std::string& file, const std::string& reason) {
    // The actual text is passed on unchanged when its first newline is also its end. Otherwise it
    // gets the "(several lines) " prefix, which makes the comparison fail while still printing
    // everything. Text without a newline fails too: npos + 1 wraps to 0, so the piece compared is
    // empty.
    EXPECT_EQ("kivjpeg: " + file + ": " + reason + "\n",
              run.err.substr(0, run.err.find('\n') + 1) == run.err ? run.err : "(several lines) " + run.err);
}

// glibc's converter as the judge of well-formed UTF-8.
bool isUtf8(const std::string& text) {
    // Converting UTF-8 to UTF-8 makes iconv validate each sequence. The input is copied because
    // iconv wants a pointer to non-const characters. Valid text keeps its length, so the 16 spare
    // bytes mean that lack of room cannot be mistaken for bad text.
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    std::string in = text, out(text.size() + 16, '\0');
    char* from = &in[0];
    char* to = &out[0];
    size_t left = in.size(), room = out.size();
    // A return of -1 reports a malformed or cut-off sequence, such as 0xE9 followed by '-'; other
    // values are a count of conversions, not an error. Nothing may be left unread either.
    const bool ok = iconv(cd, &from, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
    iconv_close(cd);
    return ok;
}

}  // namespace

TEST(KivjpegTool, EveryCommandHasHelpListingOnlyItsOptions) {
    struct Case {
        const char* command;
        // Both lists are searched for as literal text in the help. An entry with its argument,
        // such as "--crop WxH", matches the option's own listing and not a bare mention of --crop.
        std::vector<std::string> has, lacks;
    };
    const std::vector<Case> cases = {
        {"info", {"--json", "--size"}, {"-o PATH", "--quality", "--backend", "--angle"}},
        {"encode", {"--quality", "--backend", "--sample"}, {"--json", "--angle", "--png-level", "--even"}},
        {"decode", {"--png-level", "--even", "--strict"}, {"--quality", "--angle", "--json"}},
        {"convert", {"--quality", "--png-level", "--type"}, {"--angle", "--crop WxH", "--json"}},
        {"rotate", {"--angle"}, {"--resize", "--crop WxH"}},
        {"scale", {"--resize"}, {"--angle", "--crop WxH"}},
        {"crop", {"--crop WxH"}, {"--angle", "--resize"}},
    };
    for (const auto& c : cases) {
        const auto run = runTool({c.command, "--help"});
        EXPECT_EQ(0, run.status) << c.command;
        // Position 0 means the help begins with the usage line; a warning or blank line printed
        // before it would fail.
        EXPECT_EQ(0u, run.out.find(std::string("usage: kivjpeg ") + c.command)) << run.out;
        for (const auto& o : c.has) EXPECT_NE(std::string::npos, run.out.find(o)) << c.command << " " << o;
        for (const auto& o : c.lacks) EXPECT_EQ(std::string::npos, run.out.find(o)) << c.command << " " << o;
    }
    const auto top = runTool({"--help"});
    EXPECT_EQ(0, top.status);
    EXPECT_NE(std::string::npos, top.out.find("rotate"));
    EXPECT_NE(std::string::npos, top.out.find("3 done with warnings"));
    const auto version = runTool({"--version"});
    EXPECT_EQ(0, version.status);
    // The major number alone is pinned, so a change of minor version passes.
    EXPECT_EQ(0u, version.out.find("kivjpeg 1."));
}

// Status 2 marks a command line that cannot be carried out as written; a file that fails during
// the work gives 1, as FailuresNameTheFileAndLeaveNothingBehind checks.
TEST(KivjpegTool, UsageErrorsExitWithTwoAndOneLine) {
    const std::string in = bundled("testorig.jpg");
    // Each entry is a full argument list, and the empty one runs the tool with no arguments. Most
    // hold a single mistake: a value just outside its range (quality 0 and 101, level 10), half of
    // a pair (--size without --format), or an option that belongs to another command (--quality
    // for decode, -q for info).
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"squash", in},
        {"encode", in, "-o", "x.jpg", "--frobnicate"},
        {"encode", in, "-o", "x.jpg", "-q", "0"},
        {"encode", in, "-o", "x.jpg", "-q", "101"},
        {"encode", in, "-o", "x.jpg", "--size", "640", "--format", "NV21"},
        {"encode", in, "-o", "x.jpg", "--size", "0x480", "--format", "NV21"},
        {"encode", in, "-o", "x.jpg", "--size", "640x480"},
        {"encode", in, "-o", "x.jpg", "--size", "640x480", "--format", "NV99"},
        {"decode", in, "-o", "x.png", "--backend", "gpu"},
        {"decode", in},
        {"decode", "-o", "x.png"},
        {"rotate", in, "-o", "x.png", "--angle", "45"},
        {"rotate", in, "-o", "x.png", "--angle", "0"},
        {"encode", in, "-o", "x.jpg", "--quality", "0"},
        {"decode", in, "-o", "x.png", "--quality", "90"},
        {"decode", in, "-o", "x.png", "--png-level", "10"},
        {"encode", in, "-o", "x.jpg", "--sample", "411"},
        {"encode", in, "-o", "x.jpg", "--progressive=yes"},
        {"info", "--json", "-", "-"},
        {"decode", in, in, "-o", "-"},
        {"scale", in, "-o", "x.png"},
        {"crop", in, "-o", "x.png", "--crop", "10x10"},
        {"info", in, "-q"},
    };
    for (const auto& args : cases) {
        const auto run = runTool(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(2, run.status) << joined;
        EXPECT_EQ(0u, run.err.find("kivjpeg: ")) << joined << run.err;
        // The first newline must be the last character. Empty text would meet this as well, since
        // 0 - 1 wraps round to npos; the prefix check before it is what rules that out.
        EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << "one line: " << run.err;
        // The output names are relative, and this looks in the test's own working directory, so an
        // x.jpg or x.png already lying there makes the check fail.
        EXPECT_FALSE(exists("x.jpg") || exists("x.png"));
    }
}

// Every file named gets one JSON line, in order: a failure as its reason in "error", a name that
// is not UTF-8 as U+FFFD (the line stays UTF-8) with its bytes in hexadecimal beside it.
TEST(KivjpegTool, InfoJsonGivesEveryFileOneWellFormedLine) {
    const std::string dir = kivtest::makeTempDir();
    // In the first name neither 0xE9 before '-' nor 0xFF can be part of valid UTF-8, so each
    // becomes one U+FFFD. The second spells the same accented letter correctly as C3 A9. The '-'
    // and '.' also end the hexadecimal escapes; a hex digit in their place would be taken into the
    // escape.
    const std::string latin1 = dir + "/caf\xe9-\xff.jpg", utf8 = dir + "/caf\xc3\xa9.jpg";
    const std::string notImage = dir + "/notes.jpg", missing = dir + "/missing.jpg";
    const auto jpeg = kivtest::readFile(bundled("testorig.jpg"));
    kivtest::writeFile(latin1, jpeg);
    kivtest::writeFile(utf8, jpeg);
    kivtest::writeFile(notImage, {'h', 'i', '\n'});
    const auto run = runTool({"info", "--json", latin1, notImage, utf8, missing});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(isUtf8(run.out)) << run.out;
    std::vector<std::string> lines;
    // A piece is collected when its newline is found, so a last line without one is dropped and
    // the count of four below then fails.
    for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.out.substr(at, end - at));
    std::string hex;
    // The loop variable is unsigned so that the shift gives an index from 0 to 15: 0xE9 adds 'e',
    // then '9'. With a signed char the index could be negative. The whole path is encoded, folder
    // included, not just the file's own name.
    for (unsigned char c : latin1) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    // This must be an ASSERT, since the checks after it index lines[0] to lines[3].
    ASSERT_EQ(4u, lines.size()) << run.out;
    // The doubled backslash stands for the six ASCII characters of a JSON escape, not for the
    // replacement character itself. Matching at position 0 fixes the order of the first fields and
    // leaves the rest of the line open.
    EXPECT_EQ(0u, lines[0].find("{\"file\":\"" + dir + "/caf\\ufffd-\\ufffd.jpg\",\"file_bytes\":\"" + hex +
                                "\",\"kind\":\"JPEG\",\"width\":227,"))
        << lines[0];
    EXPECT_EQ("{\"file\":\"" + notImage +
                  "\",\"error\":\"not a JPEG, PNG, PNM or BMP file (give --size WxH and --format for raw pixels)\"}",
              lines[1]);
    // A valid name is passed through as it is, and "kind" follows it directly, which shows that no
    // "file_bytes" field was added.
    EXPECT_EQ(0u, lines[2].find("{\"file\":\"" + utf8 + "\",\"kind\":\"JPEG\"")) << lines[2];
    EXPECT_EQ("{\"file\":\"" + missing + "\",\"error\":\"No such file or directory\"}", lines[3]);
    // Standard error names the failures as without --json.
    EXPECT_NE(std::string::npos, run.err.find("kivjpeg: " + missing + ": No such file or directory\n")) << run.err;
}

TEST(KivjpegTool, InfoNamesKindAndDimensions) {
    const auto run = runTool(
        {"info", bundled("testorig.jpg"), bundled("testorig.png"), kivtest::testdataPath("reftest/progressive3.jpg")});
    EXPECT_EQ(0, run.status) << run.err;
    // The newline inside the expected text means nothing may follow the last property. Sizes in
    // bytes are those of the bundled files, so replacing a file means changing its line here.
    EXPECT_NE(std::string::npos, run.out.find("testorig.jpg: JPEG 227x149, 5770 bytes, YCbCr 4:2:0, quality 75\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("testorig.png: PNG 227x149, 16631 bytes, grey, 8-bit\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("progressive3.jpg: JPEG 650x470")) << run.out;
    EXPECT_TRUE(run.err.empty()) << "quiet by default: " << run.err;
}

// The parameter is a --backend value. The decoding test shares this fixture with the encoding one,
// so both run once for each entry of kBackends.
class EncodeWithBackend : public ::testing::TestWithParam<const char*> {};

TEST_P(EncodeWithBackend, PngBecomesAFaithfulJpeg) {
    const std::string dir = kivtest::makeTempDir(), out = dir + "/a.jpg";
    const auto run = runTool({"encode", bundled("testorig.png"), "-q", "95", "--backend", GetParam(), "-o", out});
    ASSERT_EQ(0, run.status) << run.err;
    int w, h, sw, sh;
    const auto got = turboRgb(out, w, h);
    const auto want = sourceRgb(sw, sh);
    EXPECT_EQ(227, w);
    EXPECT_EQ(149, h);
    EXPECT_GT(psnrOf(got, want), 30.0);
    // Comparing the whole listing shows both that the output has its name and that no temporary
    // file stayed beside it.
    EXPECT_EQ(std::vector<std::string>{"a.jpg"}, listFolder(dir));
}

TEST_P(EncodeWithBackend, JpegDecodesToWhatTurboJpegSees) {
    const std::string photoPath = photo();
    const std::string dir = kivtest::makeTempDir(), out = dir + "/a.png";
    const auto run = runTool({"decode", photoPath, "--backend", GetParam(), "-o", out});
    ASSERT_EQ(0, run.status) << run.err;
    int w, h, tw, th;
    const auto got = dropAlpha(kivtest::readPngRgba(out, w, h));
    const auto want = turboRgb(photoPath, tw, th);
    EXPECT_EQ(tw, w);
    EXPECT_EQ(th, h);
    // Similarity is measured, not equality, because JPEG decoders may differ in rounding and in
    // how they enlarge the chroma planes.
    EXPECT_GT(psnrOf(got, want), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Backends, EncodeWithBackend, ::testing::ValuesIn(kBackends));

TEST(KivjpegTool, RawPixelsGoOutAndComeBack) {
    const std::string photoPath = photo();
    const std::string dir = kivtest::makeTempDir();
    auto run = runTool({"decode", photoPath, "--format", "NV21", "-o", dir + "/m.nv21"});
    ASSERT_EQ(0, run.status) << run.err;
    // NV21 holds one byte of luma per pixel and a V/U pair for each 2x2 block: 1310720 + 655360 =
    // 1966080 bytes. The exact match also rules out row padding and a header.
    EXPECT_EQ(1280u * 1024 * 3 / 2, kivtest::readFile(dir + "/m.nv21").size());
    // The raw file says nothing about itself, so each command that reads it must be given the size
    // and format again.
    run = runTool({"convert", dir + "/m.nv21", "--size", "1280x1024", "--format", "NV21", "-o", dir + "/m.png"});
    ASSERT_EQ(0, run.status) << run.err;
    int w, h, tw, th;
    const auto got = dropAlpha(kivtest::readPngRgba(dir + "/m.png", w, h));
    // The floor is 28 dB, against 30 for the direct decode, since these pixels have also been
    // through 4:2:0 and back; the loop below adds a second JPEG compression on top.
    EXPECT_GT(psnrOf(got, turboRgb(photoPath, tw, th)), 28.0);
    run = runTool({"info", dir + "/m.nv21", "--size", "1280x1024", "--format", "NV21"});
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.out.find("raw 1280x1024 NV21"));
    for (const char* backend : kBackends) {
        run = runTool({"encode", dir + "/m.nv21", "--size", "1280x1024", "--format", "NV21", "--backend", backend, "-o",
                       dir + "/m.jpg"});
        ASSERT_EQ(0, run.status) << backend << ": " << run.err;
        EXPECT_GT(psnrOf(turboRgb(dir + "/m.jpg", w, h), turboRgb(photoPath, tw, th)), 28.0) << backend;
    }
}

// A 4:2:2 frame may have an odd height, which no 4:2:0 layout takes: it is still encoded, with or
// without the plug-in libraries, at its own size.
TEST(KivjpegTool, RawYuyvOfOddHeightBecomesAJpegOfItsSize) {
    const int w = 64, h = 47;
    // 4:2:2 takes two bytes per pixel with no padding, so the file is 64 * 47 * 2 = 6016 bytes.
    std::vector<uint8_t> yuyv(static_cast<size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // Four bytes describe two neighbouring pixels in the order Y, U, Y, V, which is why x
            // advances by two. The ramps stay within a byte: the last pair of a row has luma 226
            // and 227, and on the last row U is 146 and V is 104.
            uint8_t* p = &yuyv[(static_cast<size_t>(y) * w + x) * 2];
            p[0] = static_cast<uint8_t>(40 + 3 * x);
            p[1] = static_cast<uint8_t>(100 + y);
            p[2] = static_cast<uint8_t>(41 + 3 * x);
            p[3] = static_cast<uint8_t>(150 - y);
        }
    const std::string dir = kivtest::makeTempDir();
    kivtest::writeFile(dir + "/f.yuyv", yuyv);
    auto run = runTool({"convert", dir + "/f.yuyv", "--size", "64x47", "--format", "YUYV", "-o", dir + "/f.png"});
    ASSERT_EQ(0, run.status) << run.err;
    int pw, ph;
    // The reference is the tool's own conversion to PNG, so the comparison below measures what
    // JPEG coding changes and says nothing about the YUV to RGB conversion they share.
    const auto expected = dropAlpha(kivtest::readPngRgba(dir + "/f.png", pw, ph));
    for (bool standins : {false, true}) {
        SCOPED_TRACE(standins ? "with the plug-ins" : "without the plug-ins");
        run = runTool({"encode", dir + "/f.yuyv", "--size", "64x47", "--format", "YUYV", "-o", dir + "/f.jpg"},
                      standins);
        ASSERT_EQ(0, run.status) << run.err;
        int jw = 0, jh = 0;
        const auto got = turboRgb(dir + "/f.jpg", jw, jh);
        EXPECT_EQ(jw, w);
        EXPECT_EQ(jh, h);
        EXPECT_GT(psnrOf(got, expected), 30.0);
    }
}

TEST(KivjpegTool, RotateTurnsClockwise) {
    const std::string dir = kivtest::makeTempDir();
    for (int angle : {90, 180, 270}) {
        const std::string out = dir + "/r" + std::to_string(angle) + ".png";
        const auto run = runTool({"rotate", "--angle", std::to_string(angle), bundled("testorig.png"), "-o", out});
        ASSERT_EQ(0, run.status) << run.err;
        int w, h, sw, sh;
        const auto got = dropAlpha(kivtest::readPngRgba(out, w, h));
        const auto src = sourceRgb(sw, sh);
        // A quarter turn swaps the sides, 227x149 becoming 149x227. These are ASSERTs because the
        // loop uses w and h to index both buffers.
        ASSERT_EQ(angle == 180 ? sw : sh, w);
        ASSERT_EQ(angle == 180 ? sh : sw, h);
        std::vector<uint8_t> want(got.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sx, sy;  // source pixel that lands on (x, y)
                if (angle == 90) {
                    // For 90 degrees, output (0, 0) comes from source (0, 148), the bottom left
                    // corner, and the source's top left lands at (148, 0), the top right.
                    sx = y;
                    sy = sh - 1 - x;
                } else if (angle == 180) {
                    sx = sw - 1 - x;
                    sy = sh - 1 - y;
                } else {
                    // For 270 degrees, output (0, 0) comes from source (226, 0), the top right
                    // corner.
                    sx = sw - 1 - y;
                    sy = x;
                }
                memcpy(&want[(static_cast<size_t>(y) * w + x) * 3], &src[(static_cast<size_t>(sy) * sw + sx) * 3], 3);
            }
        // Both files are PNG and a turn just moves pixels, so the match has to be exact.
        EXPECT_EQ(want, got) << "angle " << angle;
    }
    // The library's angles turn the other way; both helps say so.
    for (const auto& help : {runTool({"--help"}).out, runTool({"rotate", "--help"}).out})
        EXPECT_NE(std::string::npos, help.find("PXImage_rotate(img, 90) turns counter-clockwise")) << help;
}

TEST(KivjpegTool, ScaleAndCrop) {
    const std::string dir = kivtest::makeTempDir();
    // This is exactly double 227x149, so output (41, 37) must equal source (20, 18). The sampling
    // steps of 37 and 41 further down are odd, which makes them fall on both even and odd rows and
    // columns of the 2x2 blocks.
    auto run = runTool({"scale", "--resize", "454x298", bundled("testorig.png"), "-o", dir + "/s.png"});
    ASSERT_EQ(0, run.status) << run.err;
    int w, h, sw, sh;
    const auto scaled = dropAlpha(kivtest::readPngRgba(dir + "/s.png", w, h));
    const auto src = sourceRgb(sw, sh);
    EXPECT_EQ(454, w);
    EXPECT_EQ(298, h);
    // Twice the size, nearest neighbour: every 2x2 block is one source pixel.
    for (int y = 0; y < h; y += 37)
        for (int x = 0; x < w; x += 41)
            ASSERT_EQ(0, memcmp(&scaled[(static_cast<size_t>(y) * w + x) * 3],
                                &src[(static_cast<size_t>(y / 2) * sw + x / 2) * 3], 3))
                << x << "," << y;

    // The geometry is WxH+X+Y: output row y is source row y + 20, starting 10 pixels in, and can
    // be compared as one run of 300 bytes.
    run = runTool({"crop", "--crop", "100x50+10+20", bundled("testorig.png"), "-o", dir + "/c.png"});
    ASSERT_EQ(0, run.status) << run.err;
    const auto cropped = dropAlpha(kivtest::readPngRgba(dir + "/c.png", w, h));
    ASSERT_EQ(100, w);
    ASSERT_EQ(50, h);
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, memcmp(&cropped[static_cast<size_t>(y) * w * 3], &src[(static_cast<size_t>(y + 20) * sw + 10) * 3],
                            w * 3))
            << y;

    // The picture is 227 wide, so a 300 wide crop is refused, not clipped. The command line itself
    // is well formed, hence status 1 and not 2.
    run = runTool({"crop", "--crop", "300x50+0+0", bundled("testorig.png"), "-o", dir + "/big.png"});
    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(exists(dir + "/big.png"));
}

TEST(KivjpegTool, ManyInputsGoToAFolder) {
    const std::string dir = kivtest::makeTempDir();
    const auto run = runTool({"convert", "--type", "jpg", bundled("testorig.png"),
                              kivtest::testdataPath("reftest/progressive3.png"),
                              kivtest::testdataPath("reftest/rgb.png"), "-o", dir});
    ASSERT_EQ(0, run.status) << run.err;
    // The expected names are in alphabetical order, not in the order of the inputs. Each keeps its
    // base name and takes its extension from --type.
    EXPECT_EQ((std::vector<std::string>{"progressive3.jpg", "rgb.jpg", "testorig.jpg"}), listFolder(dir));
    EXPECT_TRUE(run.err.empty()) << "no progress line off a terminal: " << run.err;
}

TEST(KivjpegTool, ShowsProgressOnATerminal) {
    // script(1) supplies the pseudo-terminal that the progress line depends on; without it the
    // test is skipped.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    const std::string dir = kivtest::makeTempDir();
    // The command is built by hand to run under script(1), so it sets the library path itself. The
    // -e option passes the tool's exit status on, which gives the check of std::system its
    // meaning. The log is named dir + ".log", beside the folder and not in it, so the listing at
    // the end holds nothing but the converted pictures.
    const std::string cmd = "env LD_LIBRARY_PATH='" + std::string(KIV_STANDIN_DIR) + "' script -qec \"'" +
                            kivtest::binaryPath("bin/kivjpeg") + "' convert --type png '" + bundled("testorig.jpg") +
                            "' '" + kivtest::testdataPath("reftest/progressive3.jpg") + "' -o '" + dir +
                            "'\" /dev/null >'" + dir + ".log' 2>&1";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    const auto log = kivtest::readFile(dir + ".log");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(std::string::npos, text.find("[1/2] testorig.jpg")) << text;
    EXPECT_NE(std::string::npos, text.find("[2/2] progressive3.jpg")) << text;
    EXPECT_EQ((std::vector<std::string>{"progressive3.png", "testorig.png"}), listFolder(dir));
}

TEST(KivjpegTool, FailuresNameTheFileAndLeaveNothingBehind) {
    const std::string dir = kivtest::makeTempDir(), out = dir + "/out";
    // The inputs lie in dir and the outputs go to this folder inside it, so whatever is listed
    // here was left by the tool.
    mkdir(out.c_str(), 0755);
    const std::string missing = dir + "/missing.jpg";
    const std::string corrupt = dir + "/corrupt.jpg";
    {
        std::ofstream f(corrupt, std::ios::binary);
        // The file opens like a JPEG, with SOI and an APP0 marker, so it is taken for one and
        // fails in decoding. The filler then reads as a segment length of 0x5A5A, 23130 bytes, far
        // beyond the 200 present. The braces close the stream, so the data is on disk before the
        // tool runs.
        f << "\xFF\xD8\xFF\xE0" << std::string(200, '\x5A');
    }
    const std::string shortRaw = dir + "/short.nv21";
    {
        std::ofstream f(shortRaw, std::ios::binary);
        // NV21 at 64x48 needs 64 * 48 * 3 / 2 = 4608 bytes, the figure the error message has to
        // quote beside the 1000 found.
        f << std::string(1000, '\x10');
    }
    const std::string plainFile = dir + "/plain";
    {
        // An ordinary file used as a parent folder further down makes the system report "Not a
        // directory".
        std::ofstream f(plainFile);
        f << "x";
    }

    struct Case {
        std::vector<std::string> args;
        // The name expected first in the message is the input when reading or decoding fails, and
        // the output when it cannot be written or no encoder accepts the picture.
        std::string file, reason;
        bool standins;
    };
    const std::vector<Case> cases = {
        {{"decode", missing, "-o", out + "/a.png"}, missing, "No such file or directory", true},
        {{"decode", corrupt, "-o", out + "/a.png"}, corrupt, "cannot decode: JPEG datastream contains no image", true},
        {{"encode", shortRaw, "--size", "64x48", "--format", "NV21", "-o", out + "/a.jpg"},
         shortRaw,
         "is 1000 bytes, but --size 64x48 --format NV21 needs 4608",
         true},
        {{"encode", bundled("testorig.png"), "-o", plainFile + "/a.jpg"},
         plainFile + "/a.jpg",
         "cannot write into " + plainFile + ": Not a directory",
         true},
        {{"encode", bundled("testorig.png"), "-o", dir + "/nowhere/a.jpg"},
         dir + "/nowhere/a.jpg",
         "cannot write into " + dir + "/nowhere: No such file or directory",
         true},
        // Fails after the temporary output file exists: no hardware codec without the stand-ins.
        {{"encode", bundled("testorig.png"), "--backend", "hw", "-o", out + "/a.jpg"},
         out + "/a.jpg",
         "no hw encoder takes 227x149 BGRA",
         false},
    };
    for (const auto& c : cases) {
        const auto run = runTool(c.args, c.standins);
        EXPECT_EQ(1, run.status) << c.reason;
        expectErrorLine(run, c.file, c.reason);
        // The folder is shared by all the cases, so a file left by one would also fail those after
        // it.
        EXPECT_TRUE(listFolder(out).empty()) << c.reason;
    }
    // Two inputs that would share one output name: the second is refused, not written over the first.
    const auto twice = runTool(
        {"convert", "--type", "png", bundled("testorig.jpg"), bundled("testorig.png"), "-o", out});
    EXPECT_EQ(1, twice.status);
    expectErrorLine(twice, bundled("testorig.png"),
                    "its output " + out + "/testorig.png is also the output of " + bundled("testorig.jpg"));
    // The first input's result stays: refusing the second neither removes nor replaces it.
    EXPECT_EQ(std::vector<std::string>{"testorig.png"}, listFolder(out));
    // Cleared so that the listing after the batch below shows that run's output alone.
    unlink((out + "/testorig.png").c_str());

    // In a batch, the good file is still written and the status still says failure.
    const auto run = runTool({"encode", missing, bundled("testorig.png"), "-o", out});
    EXPECT_EQ(1, run.status);
    expectErrorLine(run, missing, "No such file or directory");
    // The missing file comes first in the arguments, so this also shows that the batch carries on
    // after a failure.
    EXPECT_EQ(std::vector<std::string>{"testorig.jpg"}, listFolder(out));
}

TEST(KivjpegTool, VerboseShowsTheLibrarysLog) {
    const std::string dir = kivtest::makeTempDir();
    const auto quiet = runTool({"decode", bundled("testorig.jpg"), "--backend", "sw", "-o", dir + "/a.png"});
    // The runs differ just in -v and in the output name, so the extra text on standard error comes
    // from that option, and equal statuses show that logging does not alter the result.
    const auto loud = runTool({"decode", bundled("testorig.jpg"), "--backend", "sw", "-v", "-o", dir + "/b.png"});
    EXPECT_EQ(quiet.status, loud.status);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    EXPECT_NE(std::string::npos, loud.err.find("/KivJpeg")) << loud.err;
}
