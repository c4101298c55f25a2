// What the tool makes of damaged, hostile and awkward inputs, and what it will not write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "test_files.h"
#include "tool_runner.h"
#include "frames.h"
#include "psnr.h"
#include "turbo.h"

using kivtest::bundled;
using kivtest::listFolder;
using kivtest::runTool;

namespace {

// The values of --backend that a damaged stream is tried with; each has to fail in the same way.
const char* const kBackends[] = {"auto", "hw", "sw", "arcsoft", "quram"};
const std::string kPhoto = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";     // progressive, 1280x1024
const std::string kBaselinePhoto = "/usr/share/backgrounds/mate/nature/Garden.jpg";  // baseline, 2560x1600

// False for whatever reason stat fails, and a link counts only if its target is there.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// `n` is clamped to the size, so asking for more than there is gives the whole vector instead of
// reading past its end.
std::vector<unsigned char> prefix(const std::vector<unsigned char>& bytes, size_t n) {
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

// Appends one PNG chunk: the data length as four big-endian bytes, the four-letter type, the data
// and a CRC. A length of 13 is written as 0, 0, 0, 13; an empty `data` gives a valid chunk such as
// IEND.
void appendChunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
    const size_t n = data.size();
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<unsigned char>(n >> shift));
    // Taken after the length has been written, because the CRC covers the type and the data but
    // not the length.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<unsigned char>(crc >> shift));
}

// Builds an 8-bit grey PNG of zero samples row by row, so only the compressed stream and one row
// are ever held in memory, not the w x h picture.
std::vector<unsigned char> zeroPng(unsigned w, unsigned h) {
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 13 bytes of IHDR: width and height in big-endian order, bit depth 8, colour type 0 for
    // grey, then the standard compression and filter methods and no interlacing.
    appendChunk(png, "IHDR",
                {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                 static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w), static_cast<unsigned char>(h >> 24),
                 static_cast<unsigned char>(h >> 16), static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h),
                 8, 0, 0, 0, 0});
    z_stream z{};
    deflateInit(&z, 1);
    // One row is a filter byte, 0 for no filter, and `w` samples. Since all rows are alike, the
    // same buffer is fed to deflate for each of them.
    std::vector<unsigned char> row(w + 1, 0), out(1 << 16), idat;
    for (unsigned y = 0; y < h; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        // Only the last row may finish the stream; finishing earlier would end it before the
        // remaining rows were in.
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room. By then it has taken the whole row and, on the last one,
        // written the end of the stream.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    appendChunk(png, "IDAT", idat);
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace

// Short streams whose segment lengths run past their end: every command fails cleanly.
TEST(KivjpegDecode, LengthsPastTheEndFailCleanly) {
    const std::string dir = kivtest::makeTempDir();
    struct Stream {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // The segment lengths claimed are 65535 for APP1, 17 for the frame header and 65520 for the
    // quantisation tables.
    std::vector<Stream> streams = {
        {"app1-ffff", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF}},
        {"sof-short", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00}},
        {"dqt-long", {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xF0, 0x00}},
    };
    // Zeros pad each stream to 32 bytes. The APP1 and table lengths still reach far past the end,
    // while the 17 bytes of the frame header now fit and give a width, height and component count
    // of zero.
    for (auto& s : streams) s.bytes.resize(32, 0);  // the 32-byte file of the report
    for (const auto& s : streams) {
        const std::string in = dir + "/" + s.name + ".jpg";
        kivtest::writeFile(in, s.bytes);
        auto run = runTool({"info", in});
        EXPECT_EQ(1, run.status) << s.name << ": " << run.err;
        // A position of 0 means that the message starts with the tool's name and the input's path.
        EXPECT_EQ(0u, run.err.find("kivjpeg: " + in + ": ")) << run.err;
        for (const char* backend : kBackends) {
            for (const char* command : {"decode", "rotate"}) {
                run = runTool({command, "--backend", backend, in, "-o", dir + "/out.png"});
                EXPECT_EQ(1, run.status) << s.name << " " << command << " " << backend << ": " << run.err;
                // Checked after every run, because all ten runs of a stream name the same output
                // and a file left by one would otherwise be blamed on another.
                EXPECT_FALSE(exists(dir + "/out.png"));
            }
        }
    }
}

// The bundled picture with a frame header that claims 60000x60000: refused by its header, before
// anything of that size is allocated, on every path that reads it.
TEST(KivjpegDecode, HugeClaimsAreRefusedByTheirHeader) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/huge.jpg";
    auto bytes = kivtest::readFile(bundled("testorig.jpg"));
    // Looks for the baseline frame marker FF C0 from just behind the start-of-image marker. The
    // bound keeps at + 8, the last byte patched, inside the file.
    for (size_t at = 2; at + 9 < bytes.size(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xC0) {
            // After the marker come two bytes of length and one of precision, so the height lies
            // at offsets 5 and 6 and the width at 7 and 8. The high bytes are set here and the low
            // ones next.
            bytes[at + 5] = bytes[at + 7] = 0xEA;  // 0xEA60 = 60000
            bytes[at + 6] = bytes[at + 8] = 0x60;
            break;
        }
    kivtest::writeFile(in, bytes);
    // info still reports the claimed size; only the commands that need pixels refuse it.
    EXPECT_NE(std::string::npos, runTool({"info", in}).out.find("JPEG 60000x60000"));
    // Different commands, so that whole decodes, lossless candidates, crops and scaled outputs all
    // meet the limit. They can share output names because none of them may write anything.
    const std::vector<std::vector<std::string>> cases = {
        {"decode", in, "-o", dir + "/a.png"},
        {"rotate", in, "-o", dir + "/a.jpg"},
        {"crop", "--crop", "16x16+0+0", in, "-o", dir + "/a.jpg"},
        {"scale", "--fit", "100x100", in, "-o", dir + "/a.jpg"},
        {"convert", "--backend", "sw", in, "-o", dir + "/a.png"},
    };
    for (const auto& args : cases) {
        const auto run = runTool(args);
        EXPECT_EQ(1, run.status) << args[0] << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find("60000x60000 is more pixels than the limit"))
            << args[0] << ": " << run.err;
    }
    // Only the input is left: no refused command leaves an empty or partial output.
    EXPECT_EQ(std::vector<std::string>{"huge.jpg"}, listFolder(dir));
}

TEST(KivjpegDecode, TruncatedJpegWarnsAndStrictFails) {
    const std::string dir = kivtest::makeTempDir(), cut = dir + "/cut.jpg";
    const auto whole = kivtest::readFile(kBaselinePhoto);
    // The first 40 percent of the file. The photo has to be baseline: its rows are stored from top
    // to bottom, so a cut leaves the upper part complete, where a progressive file would lose
    // detail everywhere.
    kivtest::writeFile(cut, prefix(whole, whole.size() * 4 / 10));
    auto run = runTool({"decode", cut, "-o", dir + "/cut.png"});
    // Status 3 means that the output was written, but with a warning.
    EXPECT_EQ(3, run.status) << run.err;
    EXPECT_EQ(0u, run.err.find("kivjpeg: warning: " + cut + ": data ends early (")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("the rest is grey\n")) << run.err;
    // What was there is decoded as libjpeg decodes the whole file; the rest is grey.
    int w = 0, h = 0, fw = 0, fh = 0;
    const auto got = kivtest::readPngRgba(dir + "/cut.png", w, h);
    std::vector<uint8_t> full;
    kivtest::turboDecode(whole, TJPF_RGBA, full, fw, fh);
    // The sizes must match before the memcmp below, which reads both buffers with the row length
    // of one of them.
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Only the first 64 rows are compared, 2560 * 4 * 64 = 655360 bytes, which lie well above the
    // cut.
    EXPECT_EQ(0, memcmp(got.data(), full.data(), rowBytes * 64)) << "the top rows";
    // The last four bytes are the R, G, B and A of the bottom right pixel, so size() - 2 is its
    // blue. The final byte would be alpha and say nothing about grey.
    EXPECT_EQ(0x80, got[got.size() - 2]) << "the bottom is grey";

    run = runTool({"decode", "--strict", cut, "-o", dir + "/strict.png"});
    EXPECT_EQ(1, run.status);
    // Pins the start of the message and takes the text after the bracket from the message itself,
    // so the details in it are left open. The word "warning" must be gone, as this is now an
    // error.
    EXPECT_EQ("kivjpeg: " + cut + ": data ends early (" + run.err.substr(run.err.find('(') + 1), run.err);
    EXPECT_FALSE(exists(dir + "/strict.png"));

    // In a batch with a good file the status still says warnings, not success.
    mkdir((dir + "/out").c_str(), 0755);
    run = runTool({"convert", "--type", "png", cut, bundled("testorig.jpg"), "-o", dir + "/out"});
    EXPECT_EQ(3, run.status);
    // The damaged file still gets its output next to the good one.
    EXPECT_EQ((std::vector<std::string>{"cut.png", "testorig.png"}), listFolder(dir + "/out"));
}

TEST(KivjpegDecode, CorruptEntropyDataWarns) {
    const std::string dir = kivtest::makeTempDir(), bad = dir + "/bad.jpg";
    auto bytes = kivtest::readFile(kBaselinePhoto);
    // Markers in the middle of the scan: libjpeg resynchronises and says so.
    for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 400; at += 40) {
        // FF D3 is a restart marker. Ten of them, 40 bytes apart, overwrite scan data from the
        // middle of the file on.
        bytes[at] = 0xFF;
        bytes[at + 1] = 0xD3;
    }
    kivtest::writeFile(bad, bytes);
    const auto run = runTool({"decode", bad, "-o", dir + "/bad.png"});
    EXPECT_EQ(3, run.status) << run.err;
    // The wording differs from that for a truncated file: here the data is all there but damaged,
    // and the picture is still written.
    EXPECT_EQ(0u, run.err.find("kivjpeg: warning: " + bad + ": corrupt data (")) << run.err;
    EXPECT_TRUE(exists(dir + "/bad.png"));
}

// Raw pixels in each RGB order are libjpeg-turbo's decode in that order, byte for byte: on the
// bands of a baseline photo, at odd sides, and from a grey stream.
TEST(KivjpegDecode, RawRgbOrdersAreTurboJpegsPixels) {
    const std::string dir = kivtest::makeTempDir(), out = dir + "/x.raw";
    const std::string grey = dir + "/grey.jpg";
    // The JPEG stream itself, not pixels: it is decoded to grey below and compressed again as a
    // single-component file.
    const kivtest::Bytes rgb = kivtest::readFile(bundled("testorig.jpg"));
    int w = 0, h = 0;
    kivtest::Bytes pixels;
    ASSERT_TRUE(kivtest::turboDecode(rgb, TJPF_GRAY, pixels, w, h));
    kivtest::writeFile(grey, kivtest::turboCompress(pixels.data(), w, h, TJPF_GRAY, TJSAMP_GRAY, 90));
    // Pairs the tool's name for each order with TurboJPEG's constant. A wrong pair would show as
    // swapped channels or a misplaced alpha.
    const struct {
        const char* name;
        int turbo;
    } orders[] = {{"RGB8", TJPF_RGB},  {"BGR8", TJPF_BGR},  {"RGBA", TJPF_RGBA},
                  {"BGRA", TJPF_BGRA}, {"ARGB", TJPF_ARGB}, {"ABGR", TJPF_ABGR}};
    for (const std::string& jpeg : {kBaselinePhoto, bundled("testorig.jpg"), grey}) {
        for (const auto& order : orders) {
            const auto run = runTool({"decode", jpeg, "--type", "raw", "--format", order.name, "-o", out});
            // Has to stop the test: every round writes the same file, so after a failed run the
            // comparison would read the pixels of the round before.
            ASSERT_EQ(0, run.status) << run.err;
            ASSERT_TRUE(kivtest::turboDecode(kivtest::readFile(jpeg), order.turbo, pixels, w, h));
            EXPECT_TRUE(kivtest::readFile(out) == pixels) << jpeg << " " << order.name;
        }
    }
}

TEST(KivjpegDecode, OutputNamesTheToolCannotWriteAreRefused) {
    const std::string dir = kivtest::makeTempDir();
    const std::string in = bundled("testorig.jpg");
    struct Case {
        std::vector<std::string> args;
        const char* output;
    };
    // Covers endings unknown to the command, no ending at all, and endings that are pictures but
    // not for this command, such as .jpg for decode and .png for encode.
    const std::vector<Case> cases = {
        {{"convert", in, "-o", dir + "/x.tif"}, "x.tif"},
        {{"convert", in, "-o", dir + "/x.gif"}, "x.gif"},
        {{"decode", in, "-o", dir + "/x.webp"}, "x.webp"},
        {{"decode", in, "-o", dir + "/x"}, "x"},
        {{"decode", in, "-o", dir + "/x.jpg"}, "x.jpg"},
        {{"encode", bundled("testorig.png"), "-o", dir + "/a.webp"}, "a.webp"},
        {{"encode", bundled("testorig.png"), "-o", dir + "/a.png"}, "a.png"},
    };
    for (const auto& c : cases) {
        const auto run = runTool(c.args);
        // Refused as a command line, hence 2 and not the 1 of a failed picture.
        EXPECT_EQ(2, run.status) << c.output;
        EXPECT_NE(std::string::npos, run.err.find("give --type")) << run.err;
        // The endings offered are ones the command writes, never the one just refused.
        const std::string offered = run.err.substr(run.err.find("name it"));
        const std::string name = c.output;
        // The name "x" has no ending to look for. For "x.tif" the text from "name it" on must not
        // contain ".tif".
        if (name.find('.') != std::string::npos) {
            EXPECT_EQ(std::string::npos, offered.find(name.substr(name.find('.')))) << run.err;
        }
        // The folder is shared by all cases, so a single file written by any of them fails this
        // check.
        EXPECT_TRUE(listFolder(dir).empty()) << c.output;
    }
    // --type says what to write whatever the name.
    auto run = runTool({"convert", in, "--type", "png", "-o", dir + "/x.ppm"});
    EXPECT_EQ(0, run.status) << run.err;
    // Holds when the file is longer than the 8 bytes of a PNG signature.
    EXPECT_EQ(0u, kivtest::readFile(dir + "/x.ppm").size() > 8 ? 0u : 1u);
    // The first byte of a PNG signature: --type wins over the .ppm in the name.
    EXPECT_EQ(0x89, kivtest::readFile(dir + "/x.ppm")[0]);
    // Raw outputs named by their layout.
    run = runTool({"decode", in, "--even", "-o", dir + "/x.nv12"});
    EXPECT_EQ(0, run.status) << run.err;
    // --even trims 227x149 to 226x148. One luma byte per pixel plus two chroma planes of a quarter
    // each make 33448 * 3 / 2 = 50172 bytes.
    EXPECT_EQ(226u * 148 * 3 / 2, kivtest::readFile(dir + "/x.nv12").size());
}

TEST(KivjpegDecode, OddSidesFor420LayoutsNeedEven) {
    const std::string dir = kivtest::makeTempDir();
    const std::string in = bundled("testorig.jpg");  // 227x149
    // All four share chroma between blocks of 2x2 pixels, so an odd side would leave half a block.
    // They also have the same size, which lets one expected value serve them all.
    for (const char* format : {"NV21", "NV12", "YV12", "YUVP"}) {
        auto run = runTool({"decode", in, "--format", format, "-o", dir + "/x.raw"});
        EXPECT_EQ(1, run.status) << format;
        EXPECT_EQ(
            "kivjpeg: " + dir + "/x.raw: " + format +
                " needs an even width and height, and the picture is 227x149 (--even drops the last row or column)\n",
            run.err);
        EXPECT_TRUE(listFolder(dir).empty());
        run = runTool({"decode", in, "--format", format, "--even", "-o", dir + "/x.raw"});
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(226u * 148 * 3 / 2, kivtest::readFile(dir + "/x.raw").size());
        // Removed so that the next format starts from an empty folder; the check after its refused
        // run relies on that.
        unlink((dir + "/x.raw").c_str());
    }
    // GREY and the packed layouts take odd sides as they are.
    const auto run = runTool({"decode", in, "--format", "GREY", "-o", dir + "/x.grey"});
    EXPECT_EQ(0, run.status) << run.err;
    // One byte per pixel with no padding: 227 * 149 = 33823.
    EXPECT_EQ(227u * 149, kivtest::readFile(dir + "/x.grey").size());
    // A 1x1 picture has no even part.
    ASSERT_EQ(0, runTool({"crop", "--crop", "1x1+0+0", in, "-o", dir + "/one.png"}).status);
    const auto one = runTool({"decode", dir + "/one.png", "--format", "NV21", "--even", "-o", dir + "/one.nv21"});
    EXPECT_EQ(1, one.status);
}

TEST(KivjpegDecode, InfoReadsHeadersOnly) {
    const std::string dir = kivtest::makeTempDir();
    // A zero-filled 16384x16384 grey PNG: a quarter of a megabyte that decodes to 256 MiB.
    kivtest::writeFile(dir + "/huge.png", zeroPng(16384, 16384));
    auto run = runTool({"info", dir + "/huge.png"});
    EXPECT_EQ(0, run.status) << run.err;
    // The line has to start with the path and the size from the header, which zeroPng wrote as
    // 16384 each way.
    EXPECT_EQ(0u, run.out.find(dir + "/huge.png: PNG 16384x16384, ")) << run.out;
    // Grey and 8-bit come from the colour type 0 and the bit depth 8 that zeroPng put into IHDR.
    EXPECT_NE(std::string::npos, run.out.find(" bytes, grey, 8-bit\n")) << run.out;
}
