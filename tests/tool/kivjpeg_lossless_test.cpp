// Rotate and crop of a JPEG into a JPEG without re-encoding: byte for byte what TurboJPEG's
// lossless transform makes, and a re-encode with a note where the block grid forbids it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "test_files.h"
#include "tool_runner.h"
#include "frames.h"
#include "psnr.h"
#include "turbo.h"

using kivtest::bundled;
using kivtest::runTool;

namespace {

// Both sides are whole 16x16 blocks (80 by 64 of them), so no turn or flip of this photo meets a
// partial block and a perfect transform exists for each one.
const std::string kPhoto = "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg";  // 1280x1024, 4:2:0

// The bundled picture's colours, 224x144 (whole blocks), encoded by TurboJPEG at q100 4:2:2.
std::vector<unsigned char> q100Of422() {
    // At 4:2:2 a block group is 16x8 pixels, so 224x144 is 14 by 18 whole groups. A quarter turn
    // makes the group 8x16, which the turned 144x224 picture also fills exactly.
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
            // The same r.jpg is written on each pass, so the status has to be asserted before the
            // file is read, or the previous pass's output could be compared instead.
            const auto run = runTool({"rotate", "--angle", c.angle, in, "-o", dir + "/r.jpg"});
            ASSERT_EQ(0, run.status) << run.err;
            // A silent run matters as much as the bytes, since the tool announces a fallback to
            // re-encoding on standard error.
            EXPECT_TRUE(run.err.empty()) << run.err;
            // With TJXOPT_PERFECT TurboJPEG fails on partial blocks rather than trimming them, so
            // the reference is the complete picture.
            EXPECT_EQ(kivtest::turboTransform(bytes, c.op, TJXOPT_PERFECT), kivtest::readFile(dir + "/r.jpg"))
                << in << " " << c.angle;
        }
    }
    // The q100 4:2:2 source stays q100 4:2:2 through a half turn (no re-encode at q90 4:2:0).
    ASSERT_EQ(0, runTool({"rotate", "--angle", "180", source, "-o", dir + "/half.jpg"}).status);
    // The half turn is used here because a quarter turn swaps the horizontal and vertical sampling
    // factors, and the result would no longer be 4:2:2 even when lossless.
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/half.jpg"}).out.find("YCbCr 4:2:2"));
    // --strip: the same transform without the markers.
    ASSERT_EQ(0, runTool({"rotate", "--strip", kPhoto, "-o", dir + "/s.jpg"}).status);
    // No --angle is given, so this also pins the default turn of rotate to 90 degrees.
    EXPECT_EQ(kivtest::turboTransform(kivtest::readFile(kPhoto), TJXOP_ROT90, TJXOPT_PERFECT | TJXOPT_COPYNONE),
              kivtest::readFile(dir + "/s.jpg"));
}

// 227 is 14 blocks of 16 and 3 pixels, 149 is 9 blocks and 5 pixels, so both edges hold partial
// blocks. The default answer is a re-encode with a note; --trim takes the lossless path quietly.
TEST(KivjpegLossless, PartialBlocksNeedTrimOrAReEncode) {
    const std::string dir = kivtest::makeTempDir(), in = bundled("testorig.jpg");  // 227x149
    auto run = runTool({"rotate", in, "-o", dir + "/r.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    // The whole of standard error is compared, so a second message would fail too. The size in the
    // note is that of the source, before the turn.
    EXPECT_EQ("kivjpeg: note: " + in +
                  ": re-encoded, since its 227x149 size is not a whole number of 16x16 "
                  "blocks (--trim drops the partial edge blocks instead)\n",
              run.err);
    // The full 149x227 shows that the re-encode turned the picture without losing the partial edge
    // blocks.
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
    // Only the origin has to lie on the grid: 32 and 48 are 2 and 3 blocks, while the width of 300
    // ends 12 pixels into a block and the crop is lossless all the same.
    auto run = runTool({"crop", "--crop", "300x200+32+48", kPhoto, "-o", dir + "/c.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    // The region is x, y, width, height, whereas the command line puts the size first.
    EXPECT_EQ(kivtest::turboTransform(bytes, TJXOP_NONE, TJXOPT_CROP, kivtest::Region{32, 48, 300, 200}),
              kivtest::readFile(dir + "/c.jpg"));
    // Off the grid: re-encoded, and the pixels are the ones asked for.
    run = runTool({"crop", "--crop", "300x200+33+48", kPhoto, "-o", dir + "/off.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    // The origin moved by one pixel, to x 33, is enough to rule the lossless crop out.
    EXPECT_NE(std::string::npos, run.err.find("re-encoded, since the crop does not start on the 16x16 block grid"));
    std::vector<uint8_t> got, full;
    int w, h, fw, fh;
    kivtest::turboDecode(kivtest::readFile(dir + "/off.jpg"), TJPF_RGB, got, w, h);
    kivtest::turboDecode(bytes, TJPF_RGB, full, fw, fh);
    // The sizes are asserted before the comparison because psnr is given the length of `want` for
    // both buffers, so a smaller decoded picture would be read past its end.
    ASSERT_EQ(300, w);
    ASSERT_EQ(200, h);
    std::vector<uint8_t> want;
    // Cuts the same rectangle out of the decoded photo, three bytes a pixel: each row runs from x
    // 33 up to but not including 333, which is 300 pixels or 900 bytes.
    for (int y = 0; y < 200; ++y)
        want.insert(want.end(), full.begin() + ((y + 48) * fw + 33) * 3, full.begin() + ((y + 48) * fw + 333) * 3);
    // The crop has been through a second lossy encode, so it is compared by PSNR and not byte for
    // byte.
    EXPECT_GT(kivtest::psnr(got.data(), want.data(), want.size()), 35.0);
    // Outside the picture, on the grid or off it: one error line and no note that it would be
    // re-encoded, nothing written.
    for (const char* origin : {"+1024+1024", "+1025+1023"}) {
        // The second origin does start inside the 1280x1024 photo, but 1025 + 300 passes the right
        // edge and 1023 + 200 the bottom one, so a rectangle that overlaps the picture in part is
        // refused as well.
        run = runTool({"crop", "--crop", std::string("300x200") + origin, kPhoto, "-o", dir + "/out.jpg"});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(0u, run.err.find("kivjpeg: " + std::string(kPhoto) + ": crop rectangle lies outside the "))
            << run.err;
        // Exactly one newline means that the error came without the re-encode note before or after
        // it.
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        struct stat st;
        // The directory is new and nothing else writes out.jpg, so stat failing means that neither
        // run left a file behind.
        EXPECT_NE(0, stat((dir + "/out.jpg").c_str(), &st));
    }
}

namespace {

using Bytes = std::vector<unsigned char>;

// What a peer program wrote to standard output, run through the shell on paths of our own.
Bytes peerOutput(const std::string& command, const std::string& dir) {
    const std::string out = dir + "/peer.jpg";
    // Each call overwrites the same peer.jpg, so a caller must be done with its earlier content.
    // Failure comes back as an empty vector, which callers have to check for. When the command is
    // a pipeline, the redirection and the exit status are those of its last program.
    if (std::system((command + " > '" + out + "'").c_str()) != 0) return {};
    return kivtest::readFile(out);
}

// Low byte first; the casts drop whatever lies above 16 bits.
void put16(Bytes& b, unsigned v) {
    b.insert(b.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
}
void put32(Bytes& b, unsigned v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// A little-endian IFD of SHORT/LONG entries of one value each, then the next IFD's offset.
void putIfd(Bytes& b, const std::vector<std::array<unsigned, 3>>& entries, unsigned next) {
    put16(b, static_cast<unsigned>(entries.size()));
    for (const auto& e : entries) {
        put16(b, e[0]), put16(b, e[1]), put32(b, 1);
        // A SHORT sits at the start of the four-byte value field, so it is followed by two zero
        // bytes; a LONG fills the field. Each entry therefore takes 12 bytes, and an IFD of n
        // entries takes 2 + 12n + 4.
        e[1] == 3 ? (put16(b, e[2]), put16(b, 0)) : put32(b, e[2]);
    }
    put32(b, next);
}

// TIFF offsets count from the byte order mark, which follows the six bytes of "Exif" and its two
// NULs. The first IFD starts at 8 and its two entries make it 30 bytes long, hence 38 for the EXIF
// IFD.
constexpr size_t kExifIfdAt = 38, kTiffStart = 6;  // in the EXIF block built below

// An EXIF block as cameras write it: Orientation, ExifImageWidth (SHORT) and ExifImageHeight
// (LONG), and a JPEG thumbnail at its end.
Bytes exifBlock(int orientation, int width, int height, const Bytes& thumbnail) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    put32(b, 8);
    // The three IFDs have two entries each, so they start at 8, 38 and 68, and the thumbnail at
    // 98. Adding an entry moves everything after it, along with the fixed offsets that the tests
    // below read.
    putIfd(b, {{0x0112, 3, static_cast<unsigned>(orientation)}, {0x8769, 4, kExifIfdAt}}, 68);
    putIfd(b, {{0xA002, 3, static_cast<unsigned>(width)}, {0xA003, 4, static_cast<unsigned>(height)}}, 0);
    // The thumbnail's offset and length. For an empty thumbnail the entries stay, with length 0,
    // so the layout is the same either way.
    putIfd(b, {{0x0201, 4, 98}, {0x0202, 4, static_cast<unsigned>(thumbnail.size())}}, 0);
    b.insert(b.end(), thumbnail.begin(), thumbnail.end());
    return b;
}

void putSegment(Bytes& jpeg, size_t& at, unsigned char marker, const Bytes& payload) {
    // The length is big-endian and counts its own two bytes but not the marker: a payload of 6
    // gives a length of 8 and a segment of 10 bytes. A payload may thus have at most 65533 bytes.
    Bytes s = {0xFF, marker, static_cast<unsigned char>((payload.size() + 2) >> 8),
               static_cast<unsigned char>(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    jpeg.insert(jpeg.begin() + static_cast<long>(at), s.begin(), s.end());
    // Moving `at` past the new segment makes successive calls add segments in the order of the
    // calls.
    at += s.size();
}

// `jpeg` with an EXIF block, an ICC chunk and a comment after its JFIF header.
Bytes withMarkers(Bytes jpeg, const Bytes& exif) {
    // Skips the SOI and the first segment, which must be the JFIF header. Its length at bytes 4
    // and 5 counts from byte 4, so a 16-byte header gives 20.
    size_t at = 4 + (size_t{jpeg[4]} << 8 | jpeg[5]);
    putSegment(jpeg, at, 0xE1, exif);
    // The profile tag, then chunk 1 of 1; the 40 bytes added next are filler, not a real profile.
    Bytes icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    icc.insert(icc.end(), 40, 0x5A);
    putSegment(jpeg, at, 0xE2, icc);
    putSegment(jpeg, at, 0xFE, Bytes{'a', ' ', 'n', 'o', 't', 'e'});
    return jpeg;
}

// The payload of the first APP1 segment, and everything from the first scan on.
Bytes app1Of(const Bytes& jpeg, Bytes* fromScan = nullptr) {
    Bytes found;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        // Entropy-coded data follows the scan header and has no length to step over, so the walk
        // ends here. `fromScan` gets the rest of the file, this marker included; if no scan is
        // reached it is left as it was.
        if (jpeg[at + 1] == 0xDA) {
            if (fromScan) fromScan->assign(jpeg.begin() + static_cast<long>(at), jpeg.end());
            break;
        }
        const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1 && found.empty())
            found.assign(jpeg.begin() + static_cast<long>(at + 4), jpeg.begin() + static_cast<long>(at + 2 + length));
        at += 2 + length;
    }
    return found;
}

// There is no bounds check, so the caller must have made sure that at + 1 lies inside the block.
unsigned le16(const Bytes& b, size_t at) { return b[at] | unsigned{b[at + 1]} << 8; }

// jpegtran keeps the EXIF block as it is; the tool also records the picture's new size in it.
void recordSize(Bytes& jpeg, unsigned width, unsigned height) {
    // If no APP1 comes before the first scan, nothing is changed, so this can be called on outputs
    // whose EXIF was dropped.
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
        if (jpeg[at + 1] == 0xE1) {
            // Holds only for blocks laid out by exifBlock(). From the start of the EXIF IFD, the
            // width's value is at 2 + 8 = 10 and the height's one entry later, at 22. The height
            // is a LONG, but its upper half is already zero for sizes below 65536.
            const size_t exifIfd = at + 4 + kTiffStart + kExifIfdAt;
            jpeg[exifIfd + 10] = static_cast<unsigned char>(width),
                           jpeg[exifIfd + 11] = static_cast<unsigned char>(width >> 8);
            jpeg[exifIfd + 22] = static_cast<unsigned char>(height),
                           jpeg[exifIfd + 23] = static_cast<unsigned char>(height >> 8);
            return;
        }
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
}

// Orientation 1 leaves nothing to turn upright, and the recorded size is the photo's own.
Bytes photoWithMarkers() { return withMarkers(kivtest::readFile(kPhoto), exifBlock(1, 1280, 1024, Bytes())); }

}  // namespace

// Every option of a JPEG re-written as JPEG is jpegtran's with the same option, byte for byte;
// the markers are kept unless said, and the EXIF block records the new size.
TEST(KivjpegLossless, OptionsAreJpegtransByteForByte) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/in.jpg", testorig = bundled("testorig.jpg");
    kivtest::writeFile(in, photoWithMarkers());
    struct Case {
        std::vector<std::string> ours;
        const char* jpegtran;
        std::string source;
        // The size expected in the EXIF block after the command. It has no effect where the
        // options drop that block, which is why the turned case with --copy comments can keep the
        // defaults.
        unsigned width = 1280, height = 1024;
    };
    const Case cases[] = {
        {{"convert"}, "-copy all", in},
        {{"convert", "--optimize"}, "-copy all -optimize", in},
        {{"convert", "--progressive"}, "-copy all -progressive", in},
        {{"convert", "--restart", "2"}, "-copy all -restart 2", in},
        {{"convert", "--strip"}, "-copy none", in},
        {{"convert", "--copy", "none"}, "-copy none", in},
        {{"convert", "--copy", "comments"}, "-copy comments", in},
        {{"convert", "--copy", "icc"}, "-copy icc", in},
        {{"convert", "--grey"}, "-copy all -grayscale", in},
        {{"rotate", "--flip", "horizontal"}, "-copy all -perfect -flip horizontal", in},
        {{"rotate", "--flip", "vertical"}, "-copy all -perfect -flip vertical", in},
        {{"rotate", "--transpose"}, "-copy all -perfect -transpose", in, 1024, 1280},
        {{"rotate", "--transverse", "--optimize", "--progressive"},
         "-copy all -perfect -transverse -optimize -progressive",
         in,
         1024,
         1280},
        {{"rotate", "--angle", "270", "--copy", "comments", "--grey"}, "-copy comments -rotate 270 -grayscale", in},
        {{"rotate", "--angle", "270", "--restart", "1"}, "-copy all -rotate 270 -restart 1", in, 1024, 1280},
        {{"rotate", "--flip", "horizontal", "--trim"}, "-copy all -trim -flip horizontal", testorig},
        {{"rotate", "--transverse", "--trim"}, "-copy all -trim -transverse", testorig},
        {{"crop", "--crop", "96x64+16+32", "--progressive"}, "-copy all -crop 96x64+16+32 -progressive", in, 96, 64},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.ours;
        args.insert(args.end(), {c.source, "-o", dir + "/ours.jpg"});
        const auto run = runTool(args);
        ASSERT_EQ(0, run.status) << c.jpegtran << ": " << run.err;
        EXPECT_TRUE(run.err.empty()) << c.jpegtran << ": " << run.err;
        Bytes want = peerOutput("jpegtran " + std::string(c.jpegtran) + " '" + c.source + "'", dir);
        // Keeps a jpegtran that is not installed or that failed from being reported as a
        // difference in the tool's output.
        ASSERT_FALSE(want.empty()) << c.jpegtran;
        // Only the reference is patched. The tool's file is compared as written, so it must have
        // recorded the size itself.
        recordSize(want, c.width, c.height);
        EXPECT_EQ(want, kivtest::readFile(dir + "/ours.jpg")) << c.jpegtran;
    }
}

TEST(KivjpegLossless, PerfectRefusesWhatOnlyTrimOrAReEncodeCouldDo) {
    const std::string dir = kivtest::makeTempDir(), in = bundled("testorig.jpg");  // 227x149
    // The flip would have to move the 3-pixel partial column at the right edge, and the crop
    // starts at x 3, inside a block.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"rotate", "--flip", "horizontal", "--perfect"},
          std::vector<std::string>{"crop", "--crop", "32x32+3+0", "--perfect"}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {in, "-o", dir + "/out.jpg"});
        const auto run = runTool(all);
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(": no lossless transform: ")) << run.err;
        struct stat st;
        EXPECT_NE(0, stat((dir + "/out.jpg").c_str(), &st));
    }
    // A new quality is a re-encode, which convert does without a note.
    const auto run = runTool({"convert", "-q", "50", in, "-o", dir + "/q.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_LT(kivtest::readFile(dir + "/q.jpg").size(), kivtest::readFile(in).size());
    // Contradictory or unknown options exit with 2, apart from the 1 of a picture that cannot be
    // processed as asked.
    EXPECT_EQ(2, runTool({"rotate", "--angle", "90", "--transpose", in, "-o", dir + "/x.jpg"}).status);
    EXPECT_EQ(2, runTool({"rotate", "--flip", "sideways", in, "-o", dir + "/x.jpg"}).status);
    EXPECT_EQ(2, runTool({"convert", "--copy", "some", in, "-o", dir + "/x.jpg"}).status);
}

// --auto-orient of a JPEG into a JPEG is lossless where the block grid allows, as exiftran -a:
// the same scans, orientation 1, the recorded pixel size swapped, the thumbnail turned too.
TEST(KivjpegLossless, AutoOrientTurnsLosslesslyWithItsThumbnail) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/in.jpg";
    const Bytes picture = kivtest::turboReencodeCorner(kivtest::readFile(bundled("testorig.jpg")), 96, 64, TJSAMP_420,
                                                       85);
    // 24 pixels are one and a half 16-pixel blocks, so some turns of the thumbnail have a partial
    // column to deal with, while the 96x64 picture itself is whole blocks.
    const Bytes thumbnail = kivtest::turboReencodeCorner(picture, 24, 16, TJSAMP_420, 75);
    ASSERT_FALSE(thumbnail.empty());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        kivtest::writeFile(in, withMarkers(picture, exifBlock(orientation, 96, 64, thumbnail)));
        const auto run = runTool({"convert", "--auto-orient", in, "-o", dir + "/ours.jpg"});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        const Bytes ours = kivtest::readFile(dir + "/ours.jpg");
        // exiftran -i edits the file in place, so it is given a copy and `in` stays as the tool
        // read it.
        ASSERT_EQ(0, std::system(("cp '" + in + "' '" + dir + "/peer.jpg' && exiftran -a -i '" + dir +
                                  "/peer.jpg' >/dev/null 2>&1")
                                     .c_str()));
        Bytes ourScans, peerScans;
        const Bytes exif = app1Of(ours, &ourScans);
        // Must come before the peerOutput() call below, which overwrites peer.jpg. Comparing from
        // the first scan on leaves the two programs' headers out.
        app1Of(kivtest::readFile(dir + "/peer.jpg"), &peerScans);
        EXPECT_EQ(peerScans, ourScans) << orientation;
        ASSERT_GT(exif.size(), 98u + kTiffStart);
        // Offsets here are the block's tag (6), the TIFF header (8), the entry count (2) and the
        // entry's tag, type and count (8), which gives byte 24.
        EXPECT_EQ(1u, le16(exif, kTiffStart + 8 + 2 + 8)) << orientation;
        // Orientations 5 to 8 exchange rows and columns, so 96x64 becomes 64x96.
        const bool swapped = orientation >= 5;
        EXPECT_EQ(swapped ? 64u : 96u, le16(exif, kTiffStart + kExifIfdAt + 2 + 8)) << orientation;
        EXPECT_EQ(swapped ? 96u : 64u, le16(exif, kTiffStart + kExifIfdAt + 2 + 12 + 8)) << orientation;
        // The thumbnail is the last thing in the block, so it can change length without moving the
        // IFDs before it.
        const Bytes turnedThumbnail(exif.begin() + static_cast<long>(kTiffStart + 98), exif.end());
        const char* jpegtranTurn[] = {"",           "",           "-flip horizontal", "-rotate 180", "-flip vertical",
                                      "-transpose", "-rotate 90", "-transverse",      "-rotate 270"};
        kivtest::writeFile(dir + "/thumb.jpg", thumbnail);
        // Orientation 1 must leave the thumbnail untouched. In the others -trim drops the partial
        // column where the turn cannot keep it: a horizontal flip makes the 24-pixel width 16.
        EXPECT_EQ(orientation == 1 ? thumbnail
                                   : peerOutput("jpegtran -copy none -trim " + std::string(jpegtranTurn[orientation]) +
                                                    " '" + dir + "/thumb.jpg'",
                                                dir),
                  turnedThumbnail)
            << orientation;
    }
}

// A turn asked for on top of --auto-orient is made after the upright turn, in one lossless step:
// the scans of jpegtran's two steps.
TEST(KivjpegLossless, AutoOrientThenATurnIsOneTransform) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/in.jpg";
    const Bytes picture = kivtest::turboReencodeCorner(kivtest::readFile(bundled("testorig.jpg")), 96, 64, TJSAMP_420,
                                                       85);
    // Indexed by the orientation value; entry 0 is filler and entry 1 needs no turn.
    const char* uprightTurn[] = {"",           "",           "-flip horizontal", "-rotate 180", "-flip vertical",
                                 "-transpose", "-rotate 90", "-transverse",      "-rotate 270"};
    struct Then {
        std::vector<std::string> ours;
        const char* jpegtran;
    };
    const Then thens[] = {{{"--flip", "horizontal"}, "-flip horizontal"},
                          {{"--angle", "90"}, "-rotate 90"},
                          {{"--transpose"}, "-transpose"}};
    // Starts at 2, since orientation 1 has no first turn to combine. As an example, orientation 6
    // and then a horizontal flip come to a plain transpose.
    for (int orientation = 2; orientation <= 8; ++orientation) {
        kivtest::writeFile(in, withMarkers(picture, exifBlock(orientation, 96, 64, Bytes())));
        for (const Then& then : thens) {
            std::vector<std::string> args = {"rotate", "--auto-orient"};
            args.insert(args.end(), then.ours.begin(), then.ours.end());
            args.insert(args.end(), {in, "-o", dir + "/ours.jpg"});
            const auto run = runTool(args);
            ASSERT_EQ(0, run.status) << run.err;
            Bytes ours, theirs;
            app1Of(kivtest::readFile(dir + "/ours.jpg"), &ours);
            app1Of(peerOutput("jpegtran -perfect " + std::string(uprightTurn[orientation]) + " '" + in +
                                  "' | jpegtran -perfect " + then.jpegtran,
                              dir),
                   &theirs);
            // Without this, two results with no scan in them would compare as equal.
            EXPECT_FALSE(theirs.empty());
            EXPECT_EQ(theirs, ours) << orientation << " then " << then.jpegtran;
        }
    }
}
