// The decoder steps over runs of APPn and COM segments itself rather than through libjpeg's
// handler for each. Whatever the bytes between and around them, the decode must come out as
// libjpeg's own reading of the same stream: the same pixels, the same warnings, the same failure,
// and APP14 (Adobe), which decides the colour space, still read.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "PXImage.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "test_files.h"

using namespace kivtest;

namespace {

struct Reading {
    bool ok = false;
    int warnings = 0;
    std::string firstWarning;
    Bytes rgb;
};

struct OracleErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int warnings;
    char first[JMSG_LENGTH_MAX];
};

void oracleExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<OracleErrors*>(cinfo->err)->jump, 1); }

void oracleMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    OracleErrors* e = reinterpret_cast<OracleErrors*>(cinfo->err);
    if (e->warnings++ == 0) cinfo->err->format_message(cinfo, e->first);
}

// libjpeg with its own marker handling, RGB out.
Reading libjpegReading(const Bytes& stream) {
    Reading r;
    jpeg_decompress_struct cinfo;
    OracleErrors err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = oracleExit;
    err.pub.emit_message = oracleMessage;
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        r.warnings = err.warnings;
        r.firstWarning = err.first;
        return r;
    }
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t row = std::size_t{cinfo.output_width} * 3;
    r.rgb.resize(row * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW at = r.rgb.data() + row * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &at, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    r.ok = true;
    r.warnings = err.warnings;
    r.firstWarning = err.first;
    return r;
}

// Byte by byte: g++ 12 misjudges the bounds of small ranges inserted into a vector.
void append(Bytes& out, const Bytes& piece) {
    for (unsigned char b : piece) out.push_back(b);
}

Bytes segment(int marker, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes out;
    out.push_back(0xFF);
    out.push_back(static_cast<unsigned char>(marker));
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.push_back(static_cast<unsigned char>(length & 0xFF));
    append(out, payload);
    return out;
}

Bytes repeated(const Bytes& piece, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) append(out, piece);
    return out;
}

Bytes joined(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& p : pieces) append(out, p);
    return out;
}

// The picture without its JFIF header, so that an Adobe segment decides its colour space.
Bytes withoutJfif(const Bytes& jpeg) {
    if (jpeg.size() < 6 || jpeg[2] != 0xFF || jpeg[3] != 0xE0) return jpeg;
    const std::size_t length = (std::size_t{jpeg[4]} << 8) | jpeg[5];
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), jpeg.begin() + 4 + static_cast<std::ptrdiff_t>(length), jpeg.end());
    return out;
}

Bytes afterSoi(const Bytes& jpeg, const Bytes& inserted) {
    Bytes out{jpeg[0], jpeg[1]};
    append(out, inserted);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

struct Case {
    const char* name;
    Bytes stream;
};

std::vector<Case> cases() {
    const Bytes picture = withoutJfif(readFile(testdataPath("ijg/testorig.jpg")));
    const Bytes empty5 = segment(0xE5, {});
    const Bytes comment = segment(0xFE, {'a', ' ', 'n', 'o', 't', 'e'});
    const Bytes app1 = segment(0xE1, Bytes(300, 0x5A));
    // Version, two flag words, transform 0: the three components are RGB, not YCbCr.
    const Bytes adobeRgb = segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0});
    const Bytes ranOn = joined({Bytes{0xFF, 0xD8}, repeated(empty5, 5), {0xFF, 0xE5, 0x03, 0xE8}, Bytes(10, 0x11)});
    return {
        {"back to back", afterSoi(picture, repeated(joined({empty5, comment, app1}), 300))},
        {"fill bytes before markers", afterSoi(picture, repeated(joined({empty5, {0xFF, 0xFF, 0xFF}, comment}), 50))},
        {"stray bytes between segments",
         afterSoi(picture, joined({repeated(empty5, 20), {0x12, 0x34, 0x56}, repeated(empty5, 20)}))},
        {"Adobe among skipped segments",
         afterSoi(picture, joined({repeated(empty5, 30), adobeRgb, repeated(comment, 30)}))},
        {"lengths below two",
         afterSoi(picture, joined({empty5, {0xFF, 0xE5, 0x00, 0x00, 0xFF, 0xE5, 0x00, 0x01}, repeated(empty5, 10)}))},
        {"a segment running past the data", ranOn},
    };
}

TEST(KivcodecSegmentSkip, DecodeReadsAsLibjpegsOwnHandlingDoes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Reading expected = libjpegReading(c.stream);
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.format = PX_FORMAT_RGB8;
        options.flags = KIVCODEC_DECODE_METADATA;
        options.threads = 1;
        kivcodec_context* ctx = kivcodec_create();
        const Decoded d = decodeWith(ctx, c.stream, options);
        kivcodec_destroy(ctx);
        EXPECT_EQ(d.status == KIVCODEC_OK, expected.ok) << d.error;
        EXPECT_EQ(d.warnings.count, expected.warnings);
        EXPECT_EQ(std::string(d.warnings.first_text), expected.firstWarning);
        if (expected.ok && d.status == KIVCODEC_OK) {
            EXPECT_TRUE(d.pixels == expected.rgb);
        }
    }
}

// The Adobe segment is not stepped over with the rest: its RGB transform shows in the pixels.
TEST(KivcodecSegmentSkip, AdobeTransformStillDecidesTheColours) {
    const Bytes picture = withoutJfif(readFile(testdataPath("ijg/testorig.jpg")));
    const Bytes filler = repeated(segment(0xE5, {}), 10);
    const Bytes adobeRgb = segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0});
    const Decoded plain = decodeAs(afterSoi(picture, filler), PX_FORMAT_RGB8);
    const Decoded rgb = decodeAs(afterSoi(picture, joined({filler, adobeRgb, filler})), PX_FORMAT_RGB8);
    ASSERT_EQ(plain.status, KIVCODEC_OK);
    ASSERT_EQ(rgb.status, KIVCODEC_OK);
    EXPECT_FALSE(plain.pixels == rgb.pixels);
}

}  // namespace
