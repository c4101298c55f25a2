// Metadata, orientation and encoder choices through the tool: APPn segments kept byte for byte,
// ICC profiles carried into PNG, EXIF orientation applied, RGB encodes as good as libjpeg's.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include "test_files.h"
#include "tool_runner.h"
#include "frames.h"
#include "psnr.h"
#include "turbo.h"

using kivtest::bundled;
using kivtest::runTool;

namespace {

// One marker segment as the tests compare it: the second marker byte (0xE1 for APP1) and the bytes
// after the length field. Equality takes in both members, so comparing two vectors of segments
// also checks their number and order.
struct Segment {
    int marker;
    std::vector<unsigned char> payload;
    bool operator==(const Segment& o) const { return marker == o.marker && payload == o.payload; }
};

// The APPn segments before the first frame header, JFIF (APP0) left out.
std::vector<Segment> appSegments(const std::vector<unsigned char>& jpeg) {
    std::vector<Segment> out;
    // Skips the two SOI bytes, which have no length field and so cannot be stepped over like the
    // segments after them.
    size_t at = 2;
    // Four bytes must be there to read 0xFF, the marker and the 16-bit length. A position that
    // does not hold 0xFF ends the walk with what has been gathered so far.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int marker = jpeg[at + 1];
        // The length is big-endian and counts its own two bytes but not the marker's. With length
        // 16 the payload is the 14 bytes from at + 4, and the next marker stands at at + 18.
        const size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        // Compressed data follows the start-of-scan segment (0xDA) and cannot be walked by
        // lengths, so the walk ends there. A segment that claims more bytes than the file has ends
        // it too, which keeps the iterators below inside the buffer.
        if (marker == 0xDA || at + 2 + length > jpeg.size()) break;
        if (marker >= 0xE1 && marker <= 0xEF)
            out.push_back({marker, std::vector<unsigned char>(jpeg.begin() + static_cast<long>(at + 4),
                                                              jpeg.begin() + static_cast<long>(at + 2 + length))});
        at += 2 + length;
    }
    return out;
}

// `jpeg` with `segments` after its SOI.
std::vector<unsigned char> withSegments(const std::vector<unsigned char>& jpeg, const std::vector<Segment>& segments) {
    // The new segments go straight after SOI, ahead of whatever the picture already carried, and
    // the remaining bytes follow unchanged. The coded picture therefore stays the same, and only
    // the metadata differs.
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& s : segments) {
        // The length written includes its own two bytes. A payload of 1038 bytes gives 1040, or
        // 0x0410, stored as 04 10. The field has 16 bits, so a payload can have at most 65533
        // bytes.
        const size_t length = s.payload.size() + 2;
        out.insert(out.end(), {0xFF, static_cast<unsigned char>(s.marker), static_cast<unsigned char>(length >> 8),
                               static_cast<unsigned char>(length)});
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A little-endian EXIF block whose IFD 0 holds only Orientation.
Segment exifWithOrientation(int value) {
    // The offset 8 in the TIFF header counts from the first 'I', not from "Exif", and leads to the
    // entry count. The single entry is tag 0x0112 of type 3 (a 16-bit number) with count 1. In
    // little-endian order its value sits in the first byte of the four-byte value field, which is
    // enough for orientations 1 to 8.
    std::vector<unsigned char> p = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,
                                    0,    8,    0,   0,   0,  // TIFF header
                                    1,    0,                  // one entry
                                    0x12, 0x01, 3,   0,   1, 0, 0,   0,   static_cast<unsigned char>(value),
                                    0,    0,    0,   0,   0, 0, 0};  // no next IFD
    return {0xE1, p};
}

Segment xmp() {
    // The zero byte that ends the identifier is added as a separate char. Inside the literal it
    // would end the C string there, and the XML after it would be lost.
    const std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                             "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    return {0xE1, std::vector<unsigned char>(text.begin(), text.end())};
}

// An ICC profile libpng accepts for RGB: a header, one private tag and its noisy data (libpng's
// reader wants a compressed profile of a sensible length).
std::vector<unsigned char> iccProfile() {
    const size_t size = 1024;
    std::vector<unsigned char> p(size, 0);
    // The profile's first four bytes hold its size, big-endian. 1024 is 0x0400, so byte 2 gets 4
    // and the others stay zero. A size that is not a multiple of 256 would need byte 3 set as
    // well.
    p[2] = size >> 8;
    // Bytes 8 and 9 hold the profile version, here 2.1.
    p[8] = 2;
    p[9] = 0x10;
    memcpy(&p[12], "mntrRGB XYZ ", 12);
    memcpy(&p[36], "acsp", 4);
    // The illuminant as three big-endian 16.16 fixed-point numbers: 0xF6D6 / 65536 is about
    // 0.9642, then exactly 1, then 0xD32D / 65536, about 0.8249.
    const unsigned char d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    memcpy(&p[68], d50, 12);
    p[131] = 1;  // one tag: signature, offset 144, length 880
    // The tag data starts at 144, after the 128-byte header, the 4-byte tag count and this 12-byte
    // entry. Its length 0x0370 is 880, and 144 + 880 ends exactly at the profile's 1024 bytes.
    // Changing the size means changing this entry too.
    const unsigned char tag[12] = {'z', 'z', 'z', 'z', 0, 0, 0, 144, 0, 0, 0x03, 0x70};
    memcpy(&p[132], tag, 12);
    unsigned state = 12345;
    // A generator with a fixed seed gives the same bytes on each call, so profiles made by
    // separate calls compare equal. The unsigned multiplication wraps around by definition, and
    // the top byte of the state is the one used.
    for (size_t i = 144; i < size; ++i) p[i] = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    return p;
}

Segment iccSegment(const std::vector<unsigned char>& profile) {
    // The identifier with its zero byte, then chunk number 1 of 1. The 14-byte prefix and the
    // 1024-byte profile fit in one segment, so no splitting is needed.
    std::vector<unsigned char> p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    p.insert(p.end(), profile.begin(), profile.end());
    return {0xE2, p};
}

// Reads the PNG's embedded profile through libpng itself instead of asking the tool. The result is
// empty if the file cannot be opened, has no profile, or makes libpng report an error.
std::vector<unsigned char> pngIcc(const std::string& path) {
    std::vector<unsigned char> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 the first time. An error inside the libpng calls below jumps back here with
    // another value, which skips the reading and goes on to the clean-up, so the structures and
    // the file are released either way.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_charp name;
        int compression;
        png_bytep profile;
        png_uint_32 length;
        // The profile pointer refers to memory owned by the info structure, so the bytes are
        // copied before that structure is destroyed.
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out.assign(profile, profile + length);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return out;
}

// A 224x144 (whole MCUs) 4:2:0 JPEG of the bundled picture's colours, encoded by TurboJPEG.
std::vector<unsigned char> alignedJpeg() {
    // 224x144 is 14 by 9 blocks of 16x16, the MCU size of 4:2:0. The lossless transforms that
    // serve as reference therefore have no partial edge blocks to deal with.
    return kivtest::turboReencodeCorner(kivtest::readFile(bundled("testorig.jpg")), 224, 144, TJSAMP_420, 95);
}

std::vector<uint8_t> rgbOfPng(const std::string& path, int& w, int& h) {
    const auto rgba = kivtest::readPngRgba(path, w, h);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

// An EXIF block written field by field, in either byte order, whose IFD 0 lists `entries`
// (tag, type, count, the four value-or-offset bytes as a number) followed by a RATIONAL's eight
// bytes that the XResolution entry points at.
struct IfdEntry {
    unsigned tag, type, count, value;
};

struct ExifBlock {
    Segment segment;
    size_t ifdStart = 0;  // of the entries, within the payload
};

ExifBlock exifBlock(bool motorola, const std::vector<IfdEntry>& entries) {
    std::vector<unsigned char> p = {'E', 'x', 'i', 'f', 0, 0};
    auto put16 = [&](unsigned v) {
        const unsigned char hi = static_cast<unsigned char>(v >> 8), lo = static_cast<unsigned char>(v);
        p.insert(p.end(), motorola ? std::initializer_list<unsigned char>{hi, lo}
                                   : std::initializer_list<unsigned char>{lo, hi});
    };
    auto put32 = [&](unsigned v) {
        if (motorola) put16(v >> 16);
        put16(v & 0xFFFF);
        if (!motorola) put16(v >> 16);
    };
    p.insert(p.end(), motorola ? std::initializer_list<unsigned char>{'M', 'M'}
                               : std::initializer_list<unsigned char>{'I', 'I'});
    put16(42);
    put32(8);
    ExifBlock block;
    put16(static_cast<unsigned>(entries.size()) + 1);
    block.ifdStart = p.size();
    const unsigned rationalAt = 8 + 2 + 12 * static_cast<unsigned>(entries.size() + 1) + 4;
    for (const auto& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // A value shorter than four bytes sits at the start of the field.
        if (e.type == 3 && e.count == 1) {
            put16(e.value);
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put16(0x011A);  // XResolution, 72/1, stored after the IFD
    put16(5);
    put32(1);
    put32(rationalAt);
    put32(0);  // no next IFD
    put32(72);
    put32(1);
    block.segment = {0xE1, p};
    return block;
}

}  // namespace

TEST(KivjpegMetadata, JpegOutputsKeepTheSegmentsByteForByte) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/in.jpg";
    const std::vector<Segment> segments = {exifWithOrientation(1), xmp(), iccSegment(iccProfile())};
    kivtest::writeFile(in, withSegments(kivtest::readFile(bundled("testorig.jpg")), segments));
    const std::vector<std::vector<std::string>> commands = {
        {"convert", in, "-o", dir + "/convert.jpg"},
        {"rotate", in, "-o", dir + "/rotate.jpg"},
        {"scale", "--resize", "100x80", in, "-o", dir + "/scale.jpg"},
        {"convert", "--backend", "sw", in, "-o", dir + "/sw.jpg"},
    };
    for (const auto& args : commands) {
        const auto run = runTool(args);
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_EQ(segments, appSegments(kivtest::readFile(args.back()))) << args.back();
    }
    const auto run = runTool({"convert", "--strip", in, "-o", dir + "/strip.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(appSegments(kivtest::readFile(dir + "/strip.jpg")).empty());
    const auto info = runTool({"info", in});
    EXPECT_NE(std::string::npos, info.out.find("orientation 1, EXIF, XMP, ICC, quality 75\n")) << info.out;
}

TEST(KivjpegMetadata, IccProfilesGoIntoPngAndBack) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/in.jpg";
    const auto profile = iccProfile();
    kivtest::writeFile(in, withSegments(kivtest::readFile(bundled("testorig.jpg")), {iccSegment(profile)}));
    auto run = runTool({"decode", in, "-o", dir + "/a.png"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(profile, pngIcc(dir + "/a.png"));
    run = runTool({"encode", dir + "/a.png", "-o", dir + "/b.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    // The PNG is the sole input of this encode, so the profile can reach the JPEG only through it.
    // It has to come back as one APP2 segment with the same prefix and bytes.
    EXPECT_EQ(std::vector<Segment>{iccSegment(profile)}, appSegments(kivtest::readFile(dir + "/b.jpg")));
    run = runTool({"decode", "--strip", in, "-o", dir + "/c.png"});
    EXPECT_TRUE(pngIcc(dir + "/c.png").empty());
}

TEST(KivjpegMetadata, AutoOrientMatchesTurboJpegsLosslessTransform) {
    const std::string dir = kivtest::makeTempDir();
    const auto source = alignedJpeg();
    // Orientation n is displayed by this transform of the stored picture.
    const int ops[9] = {0,           TJXOP_NONE,       TJXOP_HFLIP, TJXOP_ROT180, TJXOP_VFLIP, TJXOP_TRANSPOSE,
                        TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};
    // n indexes the table directly, so slot 0 is just a filler. Orientation 6, for example, takes
    // TJXOP_ROT90 and turns the stored 224x144 into 144x224.
    for (int n = 1; n <= 8; ++n) {
        const std::string in = dir + "/o" + std::to_string(n) + ".jpg";
        kivtest::writeFile(in, withSegments(source, {exifWithOrientation(n)}));
        EXPECT_NE(std::string::npos, runTool({"info", in}).out.find("orientation " + std::to_string(n)));
        const auto run = runTool({"decode", "--auto-orient", in, "-o", dir + "/o.png"});
        ASSERT_EQ(0, run.status) << run.err;
        int w = 0, h = 0, tw = 0, th = 0;
        const auto got = rgbOfPng(dir + "/o.png", w, h);
        std::vector<uint8_t> want;
        // The reference transforms the picture without the EXIF block, so its turn comes from the
        // table alone and no orientation tag can influence it.
        ASSERT_TRUE(kivtest::turboDecode(kivtest::turboTransform(source, ops[n]), TJPF_RGB, want, tw, th));
        ASSERT_EQ(tw, w) << n;
        ASSERT_EQ(th, h) << n;
        // A threshold instead of equality: turning decoded pixels and decoding turned coefficients
        // can differ slightly in rounding and chroma upsampling.
        EXPECT_GT(kivtest::psnr(got.data(), want.data(), got.size()), 38.0) << "orientation " << n;
        // Without --auto-orient the pixels stay as stored.
        ASSERT_EQ(0, runTool({"decode", in, "-o", dir + "/stored.png"}).status);
        int sw = 0, sh = 0;
        rgbOfPng(dir + "/stored.png", sw, sh);
        // For orientations 5 to 8 the displayed width would be 144, so 224 shows that the turn was
        // not applied.
        EXPECT_EQ(224, sw);
    }
    // A JPEG written upright says so.
    const auto run = runTool({"convert", "--auto-orient", dir + "/o6.jpg", "-o", dir + "/up.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    const auto info = runTool({"info", dir + "/up.jpg"});
    // This uses o6.jpg, which the loop left in the folder. Its stored 224x144 becomes 144x224, and
    // the tag has to change from 6 to 1, or a viewer that honours it would turn the picture a
    // second time.
    EXPECT_NE(std::string::npos, info.out.find("JPEG 144x224")) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("orientation 1")) << info.out;
}

// Orientation stored in ways the usual SHORT entry is not: as LONG in either byte order, or
// listed twice with a first entry libexif skips (an unknown type; a string whose data lies past
// the block). The entry libexif reads is the one reset, in its own type; every other byte stays.
TEST(KivjpegMetadata, AutoOrientResetsTheOrientationThatWasRead) {
    const std::string dir = kivtest::makeTempDir();
    const auto source = alignedJpeg();
    const IfdEntry make = {0x010F, 2, 4, 0x0076694B};  // "Kiv" and its NUL, inline
    struct Case {
        const char* name;
        bool motorola;
        std::vector<IfdEntry> entries;
        int orientation;
        size_t resetEntry;  // which of `entries` holds the value read
        std::vector<unsigned char> resetBytes;
        int turn;
    };
    const std::vector<Case> cases = {
        {"LONG, big-endian", true, {make, {0x0112, 4, 1, 6}}, 6, 1, {0, 0, 0, 1}, TJXOP_ROT90},
        {"LONG, little-endian", false, {{0x0112, 4, 1, 6}, make}, 6, 0, {1, 0, 0, 0}, TJXOP_ROT90},
        {"unknown type, then SHORT", false, {{0x0112, 0, 1, 6}, {0x0112, 3, 1, 3}}, 3, 1, {1, 0}, TJXOP_ROT180},
        {"string past the end, then SHORT",
         true,
         {{0x0112, 2, 100, 0x7FFF0000}, make, {0x0112, 3, 1, 8}},
         8,
         2,
         {0, 1},
         TJXOP_ROT270},
    };
    std::vector<uint8_t> want;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExifBlock block = exifBlock(c.motorola, c.entries);
        const std::string in = dir + "/in.jpg", out = dir + "/out.jpg";
        kivtest::writeFile(in, withSegments(source, {block.segment, xmp()}));
        ASSERT_NE(std::string::npos,
                  runTool({"info", in}).out.find("orientation " + std::to_string(c.orientation) + ","));
        const auto run = runTool({"convert", "--auto-orient", in, "-o", out});
        ASSERT_EQ(0, run.status) << run.err;
        const auto info = runTool({"info", out});
        EXPECT_NE(std::string::npos, info.out.find("orientation 1,")) << info.out;

        Segment expected = block.segment;
        const size_t value = block.ifdStart + 12 * c.resetEntry + 8;
        std::copy(c.resetBytes.begin(), c.resetBytes.end(), expected.payload.begin() + static_cast<long>(value));
        EXPECT_EQ((std::vector<Segment>{expected, xmp()}), appSegments(kivtest::readFile(out)));

        std::vector<uint8_t> got;
        int w = 0, h = 0, tw = 0, th = 0;
        ASSERT_TRUE(kivtest::turboDecode(kivtest::readFile(out), TJPF_RGB, got, w, h));
        ASSERT_TRUE(kivtest::turboDecode(kivtest::turboTransform(source, c.turn), TJPF_RGB, want, tw, th));
        ASSERT_EQ(tw, w);
        ASSERT_EQ(th, h);
        EXPECT_GT(kivtest::psnr(got.data(), want.data(), got.size()), 34.0);
    }
}

TEST(KivjpegMetadata, RgbEncodesAreAsGoodAsLibjpegsOwn) {
    KIV_REQUIRE_TESTDATA();
    const std::string dir = kivtest::makeTempDir();
    const std::string in = kivtest::testdataPath("reftest/rgb_250x167.png");
    int w = 0, h = 0;
    const auto source = rgbOfPng(in, w, h);
    ASSERT_FALSE(source.empty());
    struct Case {
        const char* sample;
        int tjSamp;
        const char* info;
    };
    for (const Case c :
         {Case{"420", TJSAMP_420, "4:2:0"}, Case{"422", TJSAMP_422, "4:2:2"}, Case{"444", TJSAMP_444, "4:4:4"}}) {
        const auto run = runTool({"encode", "-q", "90", "--sample", c.sample, in, "-o", dir + "/a.jpg"});
        ASSERT_EQ(0, run.status) << run.err;
        std::vector<uint8_t> got, ref;
        int gw, gh, rw, rh;
        kivtest::turboDecode(kivtest::readFile(dir + "/a.jpg"), TJPF_RGB, got, gw, gh);
        kivtest::turboDecode(kivtest::turboCompress(source.data(), w, h, TJPF_RGB, c.tjSamp, 90), TJPF_RGB, ref, rw,
                             rh);
        // Both results are measured against the source pixels and not against each other, so the
        // comparison is about loss and not about similarity. The test is one-sided: the tool may
        // be better by any amount but worse by at most 0.01 dB.
        const double mine = kivtest::psnr(got.data(), source.data(), source.size());
        const double theirs = kivtest::psnr(ref.data(), source.data(), source.size());
        EXPECT_GE(mine, theirs - 0.01) << c.sample;
        EXPECT_NE(std::string::npos, runTool({"info", dir + "/a.jpg"}).out.find(c.info)) << c.sample;
    }
    auto run = runTool({"encode", "--progressive", in, "-o", dir + "/p.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/p.jpg"}).out.find("progressive"));
    ASSERT_EQ(0, runTool({"encode", in, "-o", dir + "/plain.jpg"}).status);
    ASSERT_EQ(0, runTool({"encode", "--optimize", in, "-o", dir + "/opt.jpg"}).status);
    // Both files come from the same input with otherwise default settings, so the difference in
    // size is due to --optimize.
    EXPECT_LT(kivtest::readFile(dir + "/opt.jpg").size(), kivtest::readFile(dir + "/plain.jpg").size());
}

TEST(KivjpegMetadata, GreySourcesStayGrey) {
    const std::string dir = kivtest::makeTempDir();
    // testorig.png is greyscale; its JPEG and its PNG round trip have one channel.
    auto run = runTool({"encode", bundled("testorig.png"), "-o", dir + "/g.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/g.jpg"}).out.find("JPEG 227x149, ")) << "size";
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/g.jpg"}).out.find(", grey")) << "one component";
    run = runTool({"decode", dir + "/g.jpg", "-o", dir + "/g.png"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/g.png"}).out.find("grey, 8-bit"));
    run = runTool({"rotate", dir + "/g.jpg", "-o", dir + "/r.png"});
    ASSERT_EQ(0, run.status) << run.err;
    // No angle is given, and the swapped sides show that the default is a quarter turn. The check
    // after it makes sure that turning does not widen the picture to colour.
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/r.png"}).out.find("PNG 149x227, ")) << "turned";
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/r.png"}).out.find("grey, 8-bit"));
}

TEST(KivjpegMetadata, InfoDescribesTheCoding) {
    KIV_REQUIRE_TESTDATA();
    struct Case {
        const char* file;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"reftest/progressive3.jpg", {"progressive"}}, {"ijg/testimgari.jpg", {"arithmetic"}},
        {"reftest/restarts.jpg", {"restart "}},        {"reftest/ycck.jpg", {"YCCK"}},
        {"reftest/mozilla/jpg-cmyk-1.jpg", {"CMYK"}},  {"reftest/mozilla/jpg-gray.jpg", {", grey"}},
    };
    const std::string dir = kivtest::makeTempDir();
    for (const auto& c : cases) {
        const std::string path = kivtest::testdataPath(c.file);
        const auto run = runTool({"info", path});
        ASSERT_EQ(0, run.status) << c.file << ": " << run.err;
        for (const auto& word : c.words) EXPECT_NE(std::string::npos, run.out.find(word)) << run.out;
        // What info describes, decode reads.
        const auto decoded = runTool({"decode", path, "-o", dir + "/d.png"});
        EXPECT_EQ(0, decoded.status) << c.file << ": " << decoded.err;
    }
    // A 12-bit stream (the bundled picture with its frame header's precision changed): info
    // refuses it as decode does, instead of describing a picture nothing here reads.
    auto twelve = kivtest::readFile(bundled("testorig.jpg"));
    // Looks for the first baseline frame header, FF C0. Two length bytes follow the marker, so the
    // precision is the byte at offset 4, and the loop bound keeps that index inside the file. Just
    // this byte changes; the coded data stays as it was.
    for (size_t at = 2; at + 4 < twelve.size(); ++at)
        if (twelve[at] == 0xFF && twelve[at + 1] == 0xC0) {
            twelve[at + 4] = 12;
            break;
        }
    kivtest::writeFile(dir + "/twelve.jpg", twelve);
    for (const char* command : {"info", "decode"}) {
        // info gets no output path, since it writes none. Both commands must fail with status 1
        // and name the precision.
        const auto run = command == std::string("info") ? runTool({command, dir + "/twelve.jpg"})
                                                        : runTool({command, dir + "/twelve.jpg", "-o", dir + "/t.png"});
        EXPECT_EQ(1, run.status) << command;
        EXPECT_NE(std::string::npos, run.err.find("precision 12")) << command << ": " << run.err;
    }
    const auto json = runTool({"info", "--json", kivtest::testdataPath("ijg/testimgari.jpg"), bundled("testorig.png")});
    ASSERT_EQ(0, json.status);
    EXPECT_NE(std::string::npos, json.out.find("\"kind\":\"JPEG\",\"width\":227,\"height\":149,")) << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"arithmetic\":true")) << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"kind\":\"PNG\",\"width\":227,\"height\":149,")) << json.out;
    // One object per line: two inputs give two newlines, so an object spread over several lines
    // would fail here.
    EXPECT_EQ(2, std::count(json.out.begin(), json.out.end(), '\n'));
}

namespace {

// What libpng reads of a PNG's EXIF and XMP: the eXIf chunk, and the text of the iTXt chunk
// under XMP's keyword with its compression.
struct PngMetadata {
    bool read = false;
    int width = 0, height = 0;
    std::vector<unsigned char> exif;
    std::string xmp;
    int xmpCompression = -99;
};

PngMetadata pngMetadata(const std::string& path) {
    PngMetadata m;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return m;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        m.width = static_cast<int>(png_get_image_width(png, info));
        m.height = static_cast<int>(png_get_image_height(png, info));
        png_uint_32 length = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png, info, &length, &exif)) m.exif.assign(exif, exif + length);
        png_textp texts = nullptr;
        int count = 0;
        png_get_text(png, info, &texts, &count);
        for (int i = 0; i < count; ++i)
            if (strcmp(texts[i].key, "XML:com.adobe.xmp") == 0) {
                m.xmp.assign(texts[i].text, texts[i].itxt_length);
                m.xmpCompression = texts[i].compression;
            }
        m.read = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return m;
}

// A 16x8 grey PNG written by libpng with an eXIf chunk (before the image data, or after it as
// ImageMagick writes it) and the XMP packet in a compressed iTXt.
std::vector<unsigned char> pngWithCompressedXmp(const std::vector<unsigned char>& tiff, const std::string& packet,
                                                const std::string& path, bool exifAfterImage = false) {
    FILE* f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, 16, 8, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!exifAfterImage)
            png_set_eXIf_1(png, info, static_cast<png_uint_32>(tiff.size()), const_cast<png_bytep>(tiff.data()));
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_zTXt;
        text.key = const_cast<char*>("XML:com.adobe.xmp");
        text.text = const_cast<char*>(packet.c_str());
        text.itxt_length = packet.size();
        png_set_text(png, info, &text, 1);
        png_write_info(png, info);
        std::vector<unsigned char> row(16);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) row[x] = static_cast<unsigned char>(x * 16 + y);
            png_write_row(png, row.data());
        }
        if (exifAfterImage)
            png_set_eXIf_1(png, info, static_cast<png_uint_32>(tiff.size()), const_cast<png_bytep>(tiff.data()));
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return kivtest::readFile(path);
}

std::vector<unsigned char> withoutTag(const Segment& s, size_t tagBytes) {
    return std::vector<unsigned char>(s.payload.begin() + static_cast<long>(tagBytes), s.payload.end());
}

std::string xmpPacketOf(const Segment& s) {
    const auto packet = withoutTag(s, 29);
    return std::string(packet.begin(), packet.end());
}

// A longer packet than xmp()'s, of the size cameras write.
Segment longXmp() {
    std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                       "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    for (int i = 0; i < 200; ++i) text += "<rdf:li>keyword " + std::to_string(i) + "</rdf:li>\n";
    text += "</x:xmpmeta><?xpacket end='w'?>";
    return {0xE1, std::vector<unsigned char>(text.begin(), text.end())};
}

}  // namespace

// JPEG -> PNG -> JPEG: the EXIF block and the XMP packet are libpng's eXIf and iTXt, and come back
// as the same segments; the orientation stays in the PNG's EXIF for a viewer to apply.
TEST(KivjpegMetadata, ExifAndXmpGoIntoPngAndBackByteForByte) {
    const std::string dir = kivtest::makeTempDir();
    const Segment exif = exifBlock(false, {{0x0112, 3, 1, 6}, {0x010F, 2, 4, 0x006E6F43}}).segment;  // Make "Con"
    for (const Segment& packet : {xmp(), longXmp()}) {
        const std::vector<Segment> segments = {exif, packet, iccSegment(iccProfile())};
        ASSERT_TRUE(kivtest::writeFile(dir + "/in.jpg", withSegments(alignedJpeg(), segments)));
        auto run = runTool({"convert", dir + "/in.jpg", "-o", dir + "/mid.png"});
        ASSERT_EQ(0, run.status) << run.err;
        const PngMetadata png = pngMetadata(dir + "/mid.png");
        ASSERT_TRUE(png.read);
        EXPECT_EQ(224, png.width);  // not turned: the orientation stays in the eXIf
        EXPECT_EQ(withoutTag(exif, 6), png.exif);
        EXPECT_EQ(xmpPacketOf(packet), png.xmp);
        EXPECT_EQ(PNG_ITXT_COMPRESSION_NONE, png.xmpCompression);
        EXPECT_EQ(iccProfile(), pngIcc(dir + "/mid.png"));

        run = runTool({"convert", dir + "/mid.png", "-o", dir + "/back.jpg"});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_EQ(segments, appSegments(kivtest::readFile(dir + "/back.jpg")));
        // PNG to PNG keeps them too.
        run = runTool({"convert", dir + "/mid.png", "-o", dir + "/again.png"});
        ASSERT_EQ(0, run.status) << run.err;
        const PngMetadata again = pngMetadata(dir + "/again.png");
        EXPECT_EQ(png.exif, again.exif);
        EXPECT_EQ(png.xmp, again.xmp);
    }
}

TEST(KivjpegMetadata, PngOrientationIsAppliedAndReset) {
    const std::string dir = kivtest::makeTempDir();
    const ExifBlock block = exifBlock(true, {{0x0112, 3, 1, 6}});
    const size_t orientationAt = block.ifdStart + 8 - 6;  // the value, within the eXIf chunk
    ASSERT_TRUE(kivtest::writeFile(dir + "/in.jpg", withSegments(alignedJpeg(), {block.segment})));
    auto run = runTool({"convert", "--auto-orient", dir + "/in.jpg", "-o", dir + "/upright.png"});
    ASSERT_EQ(0, run.status) << run.err;
    PngMetadata png = pngMetadata(dir + "/upright.png");
    EXPECT_EQ(144, png.width);
    EXPECT_EQ(224, png.height);
    ASSERT_GT(png.exif.size(), orientationAt + 1);
    EXPECT_EQ(1, (png.exif[orientationAt] << 8) | png.exif[orientationAt + 1]);  // big-endian SHORT

    // A PNG whose eXIf says 6 is turned upright by --auto-orient like a JPEG.
    ASSERT_EQ(0, runTool({"convert", dir + "/in.jpg", "-o", dir + "/lying.png"}).status);
    ASSERT_EQ(224, pngMetadata(dir + "/lying.png").width);
    run = runTool({"convert", "--auto-orient", dir + "/lying.png", "-o", dir + "/turned.png"});
    ASSERT_EQ(0, run.status) << run.err;
    png = pngMetadata(dir + "/turned.png");
    EXPECT_EQ(144, png.width);
    EXPECT_EQ(1, (png.exif[orientationAt] << 8) | png.exif[orientationAt + 1]);
    int w = 0, h = 0, tw = 0, th = 0;
    EXPECT_EQ(rgbOfPng(dir + "/upright.png", w, h), rgbOfPng(dir + "/turned.png", tw, th));
}

// A PNG from another writer: libpng's compressed iTXt comes into the JPEG as the plain packet;
// --strip leaves both out of PNG and JPEG output.
TEST(KivjpegMetadata, CompressedXmpOfAPngComesIntoJpeg) {
    const std::string dir = kivtest::makeTempDir();
    const Segment exif = exifWithOrientation(1), packet = longXmp();
    pngWithCompressedXmp(withoutTag(exif, 6), xmpPacketOf(packet), dir + "/in.png");
    ASSERT_EQ(PNG_ITXT_COMPRESSION_zTXt, pngMetadata(dir + "/in.png").xmpCompression);
    auto run = runTool({"encode", dir + "/in.png", "-o", dir + "/out.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ((std::vector<Segment>{exif, packet}), appSegments(kivtest::readFile(dir + "/out.jpg")));

    // An eXIf after the image data is found as well, and its orientation applied.
    const std::vector<unsigned char> late = pngWithCompressedXmp(withoutTag(exifWithOrientation(6), 6),
                                                                 xmpPacketOf(packet), dir + "/late.png", true);
    const std::string idatType = "IDAT", exifType = "eXIf";
    const auto idat = std::search(late.begin(), late.end(), idatType.begin(), idatType.end());
    const auto exifChunk = std::search(late.begin(), late.end(), exifType.begin(), exifType.end());
    ASSERT_TRUE(idat < exifChunk && exifChunk != late.end());
    run = runTool({"convert", "--auto-orient", dir + "/late.png", "-o", dir + "/late.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    const auto lateSegments = appSegments(kivtest::readFile(dir + "/late.jpg"));
    // In the order of the chunks; the EXIF turned upright, so its orientation reset to 1.
    EXPECT_EQ((std::vector<Segment>{packet, exifWithOrientation(1)}), lateSegments);
    EXPECT_NE(std::string::npos, runTool({"info", dir + "/late.jpg"}).out.find("JPEG 8x16"));

    run = runTool({"convert", "--strip", dir + "/in.png", "-o", dir + "/bare.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(appSegments(kivtest::readFile(dir + "/bare.jpg")).empty());
    run = runTool({"convert", "--strip", dir + "/out.jpg", "-o", dir + "/bare.png"});
    ASSERT_EQ(0, run.status) << run.err;
    const PngMetadata bare = pngMetadata(dir + "/bare.png");
    EXPECT_TRUE(bare.read);
    EXPECT_TRUE(bare.exif.empty());
    EXPECT_TRUE(bare.xmp.empty());
}

// ImageMagick's PNG of a JPEG (its eXIf after the image data, its XMP as a "Raw profile type xmp"
// zTXt) comes back into JPEG with the same XMP packet and EXIF block.
TEST(KivjpegMetadata, ImageMagicksPngMetadataComesIntoJpeg) {
    if (system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string dir = kivtest::makeTempDir();
    const Segment exif = exifBlock(false, {{0x0112, 3, 1, 1}, {0x010F, 2, 4, 0x006E6F43}}).segment, packet = longXmp();
    ASSERT_TRUE(kivtest::writeFile(dir + "/in.jpg", withSegments(alignedJpeg(), {exif, packet})));
    ASSERT_EQ(0, system(("convert '" + dir + "/in.jpg' '" + dir + "/magick.png'").c_str()));
    const auto run = runTool({"convert", dir + "/magick.png", "-o", dir + "/back.jpg"});
    ASSERT_EQ(0, run.status) << run.err;
    const auto segments = appSegments(kivtest::readFile(dir + "/back.jpg"));
    EXPECT_NE(segments.end(), std::find(segments.begin(), segments.end(), packet));
    EXPECT_NE(segments.end(), std::find(segments.begin(), segments.end(), exif));
}

namespace {

// A profile as ImageMagick writes it into a PNG text chunk: "\nNAME\n", the length in eight
// columns, then the bytes in hexadecimal, 36 to a line.
std::string rawProfileText(const std::string& name, const std::vector<unsigned char>& bytes) {
    char length[16];
    std::snprintf(length, sizeof length, "%8zu\n", bytes.size());
    std::string text = "\n" + name + "\n" + length;
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
        if (i % 36 == 35 || i + 1 == bytes.size()) text += '\n';
    }
    return text;
}

// A grey 16x8 PNG whose only metadata are `texts` (keyword, text) in chunks of `compression`.
void pngWithTexts(const std::vector<std::pair<std::string, std::string>>& texts, int compression,
                  const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, 16, 8, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_text> chunks(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            chunks[i].compression = compression;
            chunks[i].key = const_cast<char*>(texts[i].first.c_str());
            chunks[i].text = const_cast<char*>(texts[i].second.c_str());
            chunks[i].text_length = chunks[i].itxt_length = texts[i].second.size();
        }
        png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
        png_write_info(png, info);
        std::vector<unsigned char> row(16);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) row[x] = static_cast<unsigned char>(x * 16 + y);
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

}  // namespace

// ImageMagick's versions that write no eXIf keep EXIF as a "Raw profile type exif" text (tEXt,
// zTXt or iTXt, with or without the APP1 tag): it comes into JPEG as the EXIF segment, after an
// XMP raw profile that stands before it, and its orientation is applied.
TEST(KivjpegMetadata, ImageMagicksRawExifProfileComesIntoJpeg) {
    const std::string dir = kivtest::makeTempDir();
    const Segment exif = exifWithOrientation(6), packet = xmp();
    struct Case {
        const char* what;
        int compression;
        bool tagged;
    };
    const Case cases[] = {{"tEXt", PNG_TEXT_COMPRESSION_NONE, true},
                          {"zTXt", PNG_TEXT_COMPRESSION_zTXt, true},
                          {"iTXt without the APP1 tag", PNG_ITXT_COMPRESSION_NONE, false},
                          {"compressed iTXt", PNG_ITXT_COMPRESSION_zTXt, true}};
    for (const Case& c : cases) {
        const auto profile = c.tagged ? exif.payload : withoutTag(exif, 6);
        pngWithTexts({{"Raw profile type xmp", rawProfileText("xmp", withoutTag(packet, 29))},
                      {"Raw profile type exif", rawProfileText("exif", profile)}},
                     c.compression, dir + "/in.png");
        auto run = runTool({"convert", dir + "/in.png", "-o", dir + "/out.jpg"});
        ASSERT_EQ(0, run.status) << c.what << ": " << run.err;
        EXPECT_EQ((std::vector<Segment>{packet, exif}), appSegments(kivtest::readFile(dir + "/out.jpg"))) << c.what;
        run = runTool({"convert", "--auto-orient", dir + "/in.png", "-o", dir + "/upright.jpg"});
        ASSERT_EQ(0, run.status) << c.what << ": " << run.err;
        EXPECT_EQ((std::vector<Segment>{packet, exifWithOrientation(1)}),
                  appSegments(kivtest::readFile(dir + "/upright.jpg")))
            << c.what;
        EXPECT_NE(std::string::npos, runTool({"info", dir + "/upright.jpg"}).out.find("JPEG 8x16")) << c.what;
    }
}
