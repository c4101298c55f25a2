// PNM and BMP through the codec interface. What is read is what libjpeg's cjpeg reads (the same
// file encoded here and by cjpeg gives the same stream), what is written is djpeg's file byte
// for byte, and headers that lie are refused with a status and a reason before any pixel is
// allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PXImage.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "test_files.h"

using kivtest::Bytes;

namespace {

// What a peer program of libjpeg-turbo wrote to standard output for one input file.
Bytes peer(const std::string& command, const Bytes& input) {
    const std::string dir = kivtest::makeTempDir(), in = dir + "/in", out = dir + "/out";
    kivtest::writeFile(in, input);
    if (std::system((command + " '" + in + "' > '" + out + "' 2>/dev/null").c_str()) != 0) return {};
    return kivtest::readFile(out);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void put(Bytes& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A sample of a picture with gradients, edges and noise, so that every block codes to something.
unsigned sampleAt(int x, int y, int c, unsigned most) {
    const unsigned noise = (x * 7919u + y * 104729u + c * 31u) % 23u;
    const unsigned v = (c == 0 ? x * 9u : c == 1 ? y * 11u : (x + y) * 5u) + ((x / 7 + y / 5) % 2) * 60u + noise;
    return v * most / 400u % (most + 1);
}

// A binary PNM of w x h: P5 when `channels` is 1, else P6; 2-byte samples over 255.
Bytes pnm(int w, int h, int channels, unsigned most, const std::string& gap = "\n") {
    Bytes b = text(std::string(channels == 1 ? "P5" : "P6") + gap + std::to_string(w) + " " + std::to_string(h) + gap +
                   std::to_string(most) + "\n");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = sampleAt(x, y, c, most);
                if (most > 255) b.push_back(static_cast<unsigned char>(v >> 8));
                b.push_back(static_cast<unsigned char>(v));
            }
    return b;
}

// A BMP with the 40-byte header, rows padded to four bytes, bottom-up unless `topDown`. At 8 bits
// a pixel the palette has `colours` entries, grey ones or a few hues, the pixels cycling over
// them.
Bytes bmp(int w, int h, int bits, bool topDown, uint32_t compression = 0, int planes = 1, int colours = 0,
          bool greyPalette = true, uint32_t pixelsPerMetre = 0) {
    const int pixelBytes = bits / 8, rowBytes = (w * pixelBytes + 3) & ~3, offset = 54 + 4 * colours;
    Bytes b = {'B', 'M'};
    put(b, offset + rowBytes * h, 4), put(b, 0, 4), put(b, offset, 4), put(b, 40, 4), put(b, w, 4);
    put(b, topDown ? static_cast<uint32_t>(-h) : h, 4), put(b, planes, 2), put(b, bits, 2), put(b, compression, 4);
    put(b, 0, 4), put(b, pixelsPerMetre, 4), put(b, pixelsPerMetre, 4), put(b, colours == 256 ? 0 : colours, 4);
    put(b, 0, 4);
    for (int i = 0; i < colours; ++i) {
        const unsigned v = static_cast<unsigned>(i * 255 / (colours - 1));
        b.insert(b.end(), {static_cast<unsigned char>(greyPalette ? v : 255 - v), static_cast<unsigned char>(v),
                           static_cast<unsigned char>(greyPalette ? v : (v * 7) & 255), 0});
    }
    for (int row = 0; row < h; ++row) {
        const int y = topDown ? row : h - 1 - row;
        for (int x = 0; x < w; ++x) {
            if (pixelBytes == 1) {
                b.push_back(static_cast<unsigned char>(sampleAt(x, y, 0, 255) % colours));
                continue;
            }
            for (int c = 2; c >= 0; --c) b.push_back(static_cast<unsigned char>(sampleAt(x, y, c, 255)));
            if (pixelBytes == 4) b.push_back(0x5A);  // not alpha: uncompressed BMP does not read it
        }
        b.insert(b.end(), static_cast<size_t>(rowBytes - w * pixelBytes), 0);
    }
    return b;
}

struct Context {
    kivcodec_context* ctx = kivcodec_create();
    ~Context() { kivcodec_destroy(ctx); }
};

// The JPEG cjpeg makes at its defaults (quality 90, no restart markers), from pixels read here.
Bytes encodeAsCjpeg(const Bytes& file) {
    Context c;
    kivcodec_planes image{};
    if (kivcodec_decode(c.ctx, file.data(), file.size(), nullptr, &image) != KIVCODEC_OK) return {};
    kivcodec_header header{};
    header.size = sizeof header;
    if (kivcodec_read_header(c.ctx, file.data(), file.size(), nullptr, &header) != KIVCODEC_OK) return {};
    kivcodec_encode_options o;
    kivcodec_encode_options_init(&o);
    o.restart_rows = 0;
    // cjpeg keeps the density a BMP states.
    o.density_unit = header.density_unit;
    o.x_density = header.x_density;
    o.y_density = header.y_density;
    if (image.format == PX_FORMAT_GREY) o.flags |= KIVCODEC_ENCODE_GREY;
    void* jpeg = nullptr;
    size_t size = 0;
    const int status = kivcodec_encode(c.ctx, &image, &o, &jpeg, &size);
    kivcodec_free(image.data[0]);
    if (status != KIVCODEC_OK) return {};
    Bytes out(static_cast<unsigned char*>(jpeg), static_cast<unsigned char*>(jpeg) + size);
    kivcodec_free(jpeg);
    return out;
}

Bytes encodeRaster(const kivcodec_planes& image, uint32_t kind, uint32_t flags, int* status = nullptr,
                   int32_t pixelsPerMetre = 0) {
    Context c;
    kivcodec_raster_options o;
    kivcodec_raster_options_init(&o);
    o.kind = kind;
    o.flags = flags;
    o.x_pixels_per_metre = o.y_pixels_per_metre = pixelsPerMetre;
    void* file = nullptr;
    size_t size = 0;
    const int s = kivcodec_encode_raster(c.ctx, &image, &o, &file, &size);
    if (status) *status = s;
    if (s != KIVCODEC_OK) return {};
    Bytes out(static_cast<unsigned char*>(file), static_cast<unsigned char*>(file) + size);
    kivcodec_free(file);
    return out;
}

}  // namespace

TEST(KivcodecRaster, ReadsThePixelsCjpegReads) {
    struct Case {
        const char* name;
        Bytes file;
        Bytes forCjpeg = {};  // the same pixels as cjpeg reads them, when it does not read this file
    };
    const Case cases[] = {
        {"P6 8-bit", pnm(61, 37, 3, 255)},
        {"P5 8-bit", pnm(61, 37, 1, 255)},
        {"P6 maximum 1000", pnm(33, 20, 3, 1000)},
        {"P5 maximum 100", pnm(33, 20, 1, 100)},
        {"P6 16-bit", pnm(40, 24, 3, 65535)},
        {"P5 16-bit", pnm(40, 24, 1, 65535)},
        {"P6 with comments", pnm(17, 9, 3, 255, " # made by hand\n# two lines\r\n\t")},
        {"BMP 24 bottom-up, odd width", bmp(61, 37, 24, false)},
        {"BMP 24 top-down", bmp(30, 21, 24, true), bmp(30, 21, 24, false)},
        {"BMP 32 bottom-up", bmp(29, 16, 32, false)},
        {"BMP 8, grey palette", bmp(45, 19, 8, false, 0, 1, 256)},
        {"BMP 8, 16 grey colours", bmp(45, 19, 8, false, 0, 1, 16)},
        {"BMP 8, 16 hues", bmp(33, 17, 8, false, 0, 1, 16, false)},
        {"BMP 24 at 72 dots per inch", bmp(30, 21, 24, false, 0, 1, 0, true, 2835)},
    };
    for (const Case& c : cases) {
        const Bytes want = peer("cjpeg -quality 90", c.forCjpeg.empty() ? c.file : c.forCjpeg);
        ASSERT_FALSE(want.empty()) << c.name << ": cjpeg refused the file";
        EXPECT_EQ(want, encodeAsCjpeg(c.file)) << c.name;
    }
}

TEST(KivcodecRaster, WritesTheFilesDjpegWrites) {
    const Bytes colour = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    const Bytes grey = peer("djpeg -grayscale -pnm", colour);
    const Bytes greyJpeg = peer("cjpeg", grey);
    ASSERT_FALSE(greyJpeg.empty());
    // A JPEG whose JFIF header gives dots per cm (cjpeg's of a BMP stating 72 dots per inch):
    // djpeg writes them into the BMP as pixels per metre.
    const Bytes perCm = peer("cjpeg", bmp(30, 21, 24, false, 0, 1, 0, true, 2835));
    ASSERT_FALSE(perCm.empty());
    struct Case {
        const char* name;
        const Bytes& jpeg;
        uint32_t kind;
        const char* djpeg;
    };
    const Case cases[] = {
        {"colour PNM", colour, KIVCODEC_KIND_PNM, "djpeg -pnm"},
        {"grey PNM", greyJpeg, KIVCODEC_KIND_PNM, "djpeg -pnm"},
        {"colour BMP", colour, KIVCODEC_KIND_BMP, "djpeg -bmp"},
        {"grey BMP", greyJpeg, KIVCODEC_KIND_BMP, "djpeg -bmp"},
        {"BMP of a density in dots per cm", perCm, KIVCODEC_KIND_BMP, "djpeg -bmp"},
    };
    for (const Case& c : cases) {
        const kivtest::Decoded d = kivtest::decodeAs(c.jpeg, 0);
        ASSERT_EQ(KIVCODEC_OK, d.status) << c.name;
        kivcodec_planes image{};
        image.format = d.format;
        image.width = d.width;
        image.height = d.height;
        image.stride[0] = PXImage_requiredSize(d.width, 1, d.format);
        image.data[0] = const_cast<unsigned char*>(d.pixels.data());
        const Bytes want = peer(c.djpeg, c.jpeg);
        ASSERT_FALSE(want.empty()) << c.name;
        kivcodec_header h{};
        h.size = sizeof h;
        Context ctx;
        ASSERT_EQ(KIVCODEC_OK, kivcodec_read_header(ctx.ctx, c.jpeg.data(), c.jpeg.size(), nullptr, &h));
        const int32_t perMetre = h.density_unit == 2 ? h.x_density * 100 : 0;
        EXPECT_EQ(c.jpeg == perCm ? 2800 : 0, perMetre) << c.name;
        EXPECT_EQ(want, encodeRaster(image, c.kind, 0, nullptr, perMetre)) << c.name;
        // The header alone, then the rows as they lie, is the same file.
        if (c.kind == KIVCODEC_KIND_PNM) {
            Bytes joined = encodeRaster(image, c.kind, KIVCODEC_RASTER_HEADER_ONLY);
            joined.insert(joined.end(), d.pixels.begin(), d.pixels.end());
            EXPECT_EQ(want, joined) << c.name;
        }
    }
}

// Any RGB order, and grey taken from the first byte of each pixel, give the same file as RGB8.
TEST(KivcodecRaster, WritesEveryRgbOrder) {
    const Bytes ppm = pnm(13, 7, 3, 255);
    for (const uint32_t kind : {KIVCODEC_KIND_PNM, KIVCODEC_KIND_BMP}) {
        const kivtest::Decoded rgb = kivtest::decodeAs(ppm, PX_FORMAT_RGB8);
        kivcodec_planes image{PX_FORMAT_RGB8, 13, 7, {39, 0, 0}, {const_cast<unsigned char*>(rgb.pixels.data())}};
        const Bytes want = encodeRaster(image, kind, 0), wantGrey = encodeRaster(image, kind, KIVCODEC_RASTER_GREY);
        ASSERT_FALSE(want.empty());
        for (const uint32_t format : {PX_FORMAT_BGR8, PX_FORMAT_RGBA, PX_FORMAT_BGRA, PX_FORMAT_ARGB, PX_FORMAT_ABGR}) {
            const kivtest::Decoded d = kivtest::decodeAs(ppm, format);
            ASSERT_EQ(KIVCODEC_OK, d.status);
            // A stride wider than the row: the bytes past it are not written.
            const int rowBytes = PXImage_requiredSize(13, 1, format), stride = rowBytes + 5;
            Bytes padded(static_cast<size_t>(stride) * 7, 0xEE);
            for (int y = 0; y < 7; ++y)
                std::memcpy(&padded[static_cast<size_t>(y) * stride], &d.pixels[static_cast<size_t>(y) * rowBytes],
                            static_cast<size_t>(rowBytes));
            kivcodec_planes p{format, 13, 7, {stride, 0, 0}, {padded.data()}};
            EXPECT_EQ(want, encodeRaster(p, kind, 0)) << kivtest::fourccName(format);
            // Grey is the first byte of each pixel: R for the orders that start with it.
            if (format == PX_FORMAT_RGBA) {
                EXPECT_EQ(wantGrey, encodeRaster(p, kind, KIVCODEC_RASTER_GREY));
            }
        }
    }
}

TEST(KivcodecRaster, RefusesWhatItCannotWrite) {
    unsigned char pixels[64] = {};
    struct Case {
        kivcodec_planes image;
        uint32_t kind, flags;
        int status;
    };
    const Case cases[] = {
        {{PX_FORMAT_NV21, 4, 4, {4, 4, 0}, {pixels, pixels + 16}}, KIVCODEC_KIND_PNM, 0, KIVCODEC_ERROR_UNSUPPORTED},
        {{PX_FORMAT_YUYV, 4, 4, {8, 0, 0}, {pixels}}, KIVCODEC_KIND_BMP, 0, KIVCODEC_ERROR_UNSUPPORTED},
        {{PX_FORMAT_RGB8, 4, 4, {12, 0, 0}, {pixels}}, KIVCODEC_KIND_JPEG, 0, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {{PX_FORMAT_RGB8, 4, 4, {12, 0, 0}, {pixels}}, KIVCODEC_KIND_PNM, 0x80, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {{PX_FORMAT_RGB8, 4, 4, {11, 0, 0}, {pixels}}, KIVCODEC_KIND_PNM, 0, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {{PX_FORMAT_RGB8, 0, 4, {12, 0, 0}, {pixels}}, KIVCODEC_KIND_BMP, 0, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {{PX_FORMAT_GREY, 4, 4, {4, 0, 0}, {nullptr}}, KIVCODEC_KIND_BMP, 0, KIVCODEC_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        int status = 0;
        EXPECT_TRUE(encodeRaster(c.image, c.kind, c.flags, &status).empty());
        EXPECT_EQ(c.status, status) << kivtest::fourccName(c.image.format) << " kind " << c.kind;
    }
    Context c;
    void* file = &c;
    size_t size = 1;
    EXPECT_EQ(KIVCODEC_ERROR_INVALID_ARGUMENT, kivcodec_encode_raster(c.ctx, nullptr, nullptr, &file, &size));
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(0u, size);
}

// The header's facts, without the pixel data (a header read may be given the file's start only).
TEST(KivcodecRaster, HeaderFacts) {
    struct Case {
        Bytes file;
        uint32_t kind, colour, format;
        int components, precision, maxValue;
    };
    Bytes cut = pnm(40, 30, 3, 1000);
    cut.resize(20);
    const Case cases[] = {
        {pnm(40, 30, 1, 255), KIVCODEC_KIND_PNM, KIVCODEC_COLOUR_GREY, PX_FORMAT_GREY, 1, 8, 255},
        {cut, KIVCODEC_KIND_PNM, KIVCODEC_COLOUR_RGB, PX_FORMAT_RGB8, 3, 16, 1000},
        {bmp(40, 30, 24, true), KIVCODEC_KIND_BMP, KIVCODEC_COLOUR_RGB, PX_FORMAT_RGB8, 3, 8, 0},
        {bmp(40, 30, 32, false), KIVCODEC_KIND_BMP, KIVCODEC_COLOUR_RGB, PX_FORMAT_RGB8, 4, 8, 0},
    };
    for (const Case& c : cases) {
        Context ctx;
        kivcodec_header h{};
        h.size = sizeof h;
        ASSERT_EQ(KIVCODEC_OK, kivcodec_read_header(ctx.ctx, c.file.data(), c.file.size(), nullptr, &h))
            << kivcodec_last_error(ctx.ctx);
        EXPECT_EQ(c.kind, h.kind);
        EXPECT_EQ(40, h.width);
        EXPECT_EQ(30, h.height);
        EXPECT_EQ(c.colour, h.colour_space);
        EXPECT_EQ(c.components, h.components);
        EXPECT_EQ(c.precision, h.precision);
        EXPECT_EQ(c.maxValue, h.max_value);
        EXPECT_EQ(c.format, h.output_format);
        EXPECT_EQ(40, h.output_width);
    }
}

// Headers that claim what cannot be, more than the data holds or more than the pixel limit:
// refused with a status and a reason, the output record left all zero.
TEST(KivcodecRaster, RefusesLyingHeaders) {
    const auto withField = [](Bytes b, size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    const Bytes good = bmp(8, 4, 24, false), palette = bmp(8, 4, 8, false, 0, 1, 16);
    Bytes cutPnm = pnm(8, 4, 3, 255), cutBmp = good, cut16 = pnm(8, 4, 1, 65535);
    cutPnm.pop_back();
    cutBmp.resize(cutBmp.size() - 4);  // the last row's own bytes stay whole without its padding: cut into them
    cut16.resize(cut16.size() - 1);
    struct Case {
        const char* name;
        Bytes file;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"PNM over the pixel limit", text("P6\n65535 65535\n255\n"), KIVCODEC_ERROR_LIMIT, "decode limit"},
        {"PNM sides over 65535", text("P6\n70000 2\n255\n"), KIVCODEC_ERROR_UNSUPPORTED, "is not possible"},
        {"PNM of no columns", text("P5\n0 2\n255\n\0\0"), KIVCODEC_ERROR_CORRUPT_DATA, "0x2 picture"},
        {"PNM number too long", text("P6\n99999999999 4\n255\n"), KIVCODEC_ERROR_CORRUPT_DATA, "not a complete"},
        {"PNM maximum 0", text("P5\n4 4\n0\n"), KIVCODEC_ERROR_CORRUPT_DATA, "maximum value 0 is not 1 to 65535"},
        {"PNM maximum 65536", text("P5\n4 4\n65536\n"), KIVCODEC_ERROR_CORRUPT_DATA, "maximum value 65536"},
        {"PNM header cut", text("P6\n4 4"), KIVCODEC_ERROR_TRUNCATED, "not a complete PNM header"},
        {"PNM header letters", text("P6\n4 x\n255\n"), KIVCODEC_ERROR_CORRUPT_DATA, "not a complete PNM header"},
        {"PNM comment to the end", text("P6\n4 4 # 255\n"), KIVCODEC_ERROR_TRUNCATED, "not a complete"},
        {"PNM data cut", cutPnm, KIVCODEC_ERROR_TRUNCATED, "the PNM data ends before its 8x4 pixels do"},
        {"PNM 16-bit data cut", cut16, KIVCODEC_ERROR_TRUNCATED, "the PNM data ends before"},
        {"BMP data cut", cutBmp, KIVCODEC_ERROR_TRUNCATED, "the BMP data ends before its 8x4 pixels do"},
        {"BMP header cut", Bytes(good.begin(), good.begin() + 40), KIVCODEC_ERROR_TRUNCATED, "not a complete BMP"},
        {"BMP core header", withField(good, 14, 12, 4), KIVCODEC_ERROR_UNSUPPORTED, "40-byte and later headers"},
        {"BMP negative width", withField(good, 18, static_cast<uint32_t>(-8), 4), KIVCODEC_ERROR_CORRUPT_DATA,
         "-8x4 picture"},
        {"BMP height of INT32_MIN", withField(good, 22, 0x80000000u, 4), KIVCODEC_ERROR_UNSUPPORTED, "is not possible"},
        {"BMP over the pixel limit", withField(withField(good, 18, 60000, 4), 22, static_cast<uint32_t>(-60000), 4),
         KIVCODEC_ERROR_LIMIT, "decode limit"},
        {"BMP run-length coded", withField(withField(good, 28, 8, 2), 30, 1, 4), KIVCODEC_ERROR_UNSUPPORTED,
         "only uncompressed BMP"},
        {"BMP 24-bit with bit fields", withField(good, 30, 3, 4), KIVCODEC_ERROR_UNSUPPORTED, "compression 3"},
        {"BMP JPEG-coded", withField(good, 30, 4, 4), KIVCODEC_ERROR_UNSUPPORTED, "compression 4"},
        {"BMP 16-bit", withField(good, 28, 16, 2), KIVCODEC_ERROR_UNSUPPORTED, "16 bits"},
        {"BMP 4-bit", withField(palette, 28, 4, 2), KIVCODEC_ERROR_UNSUPPORTED, "4 bits"},
        {"BMP two planes", withField(good, 26, 2, 2), KIVCODEC_ERROR_CORRUPT_DATA, "2 planes"},
        {"BMP pixels inside the header", withField(good, 10, 20, 4), KIVCODEC_ERROR_CORRUPT_DATA, "inside its header"},
        {"BMP pixels past the end", withField(good, 10, 0xFFFFFFF0u, 4), KIVCODEC_ERROR_TRUNCATED, "data ends"},
        {"BMP palette of 257", withField(palette, 46, 257, 4), KIVCODEC_ERROR_CORRUPT_DATA, "palette of 257"},
        {"BMP palette over the pixels", withField(palette, 10, 54 + 4 * 15, 4), KIVCODEC_ERROR_CORRUPT_DATA,
         "palette runs into"},
        {"BMP cut in its palette", Bytes(palette.begin(), palette.begin() + 60), KIVCODEC_ERROR_TRUNCATED,
         "inside its palette"},
        // A palette that would end at 2^32: 0 in 32-bit arithmetic.
        {"BMP palette at the end of 32 bits", withField(withField(palette, 14, 0xFFFFFFB2u, 4), 10, 0xFFFFFFFFu, 4),
         KIVCODEC_ERROR_CORRUPT_DATA, "palette runs into"},
    };
    for (const Case& c : cases) {
        Context ctx;
        kivcodec_planes image{};
        image.width = 99;
        EXPECT_EQ(c.status, kivcodec_decode(ctx.ctx, c.file.data(), c.file.size(), nullptr, &image)) << c.name;
        EXPECT_NE(nullptr, std::strstr(kivcodec_last_error(ctx.ctx), c.reason))
            << c.name << ": " << kivcodec_last_error(ctx.ctx);
        EXPECT_EQ(nullptr, image.data[0]) << c.name;
        EXPECT_EQ(0, image.width) << c.name;
        // The caller's planes are refused alike, and left as they were.
        Bytes out(8 * 4 * 3, 0xA5);
        kivcodec_planes into{PX_FORMAT_RGB8, 8, 4, {24, 0, 0}, {out.data()}};
        EXPECT_NE(KIVCODEC_OK, kivcodec_decode_into(ctx.ctx, c.file.data(), c.file.size(), nullptr, &into)) << c.name;
        EXPECT_EQ(Bytes(out.size(), 0xA5), out) << c.name;
    }
}

// Samples over the header's maximum are taken as the maximum, with a warning that strict mode
// makes a failure.
TEST(KivcodecRaster, SamplesOverTheMaximumAreWarnedAbout) {
    const Bytes file = {'P', '5', '\n', '3', ' ', '1', '\n', '1', '0', '0', '\n', 0, 100, 250};
    const kivtest::Decoded lenient = kivtest::decodeAs(file, 0);
    ASSERT_EQ(KIVCODEC_OK, lenient.status);
    EXPECT_EQ((Bytes{0, 255, 255}), lenient.pixels);
    EXPECT_EQ(1, lenient.warnings.count);
    EXPECT_EQ(KIVCODEC_WARNING_CORRUPT, lenient.warnings.first_kind);
    EXPECT_EQ(KIVCODEC_ERROR_STRICT, kivtest::decodeAs(file, 0, KIVCODEC_DECODE_STRICT).status);
    EXPECT_EQ(0, kivtest::decodeAs(pnm(5, 5, 1, 100), 0).warnings.count);
    // A palette index past the palette is black.
    Bytes beyond = bmp(4, 1, 8, false, 0, 1, 2);
    beyond[beyond.size() - 4] = 1, beyond[beyond.size() - 3] = 2, beyond[beyond.size() - 2] = 0;
    beyond[beyond.size() - 1] = 1;
    const kivtest::Decoded black = kivtest::decodeAs(beyond, 0);
    ASSERT_EQ(KIVCODEC_OK, black.status) << black.error;
    EXPECT_EQ((Bytes{255, 0, 0, 255}), black.pixels);
    EXPECT_EQ(1, black.warnings.count);
    EXPECT_NE(nullptr, std::strstr(black.warnings.first_text, "colour 2 of a palette of 2"));
    EXPECT_EQ(KIVCODEC_ERROR_STRICT, kivtest::decodeAs(beyond, 0, KIVCODEC_DECODE_STRICT).status);
}

// A region and any layout, as for the other formats: the same pixels as the whole picture's
// RGB8 converted and cut by the library's own JPEG path would give.
TEST(KivcodecRaster, RegionsAndLayouts) {
    for (const Bytes& file : {pnm(21, 14, 3, 255), bmp(21, 14, 32, false), pnm(21, 14, 1, 4095)}) {
        const kivtest::Decoded whole = kivtest::decodeAs(file, PX_FORMAT_RGBA);
        ASSERT_EQ(KIVCODEC_OK, whole.status);
        kivcodec_decode_options o;
        kivcodec_decode_options_init(&o);
        o.format = PX_FORMAT_BGRA;
        o.region_x = 4, o.region_y = 2, o.region_width = 9, o.region_height = 11;
        Context c;
        const kivtest::Decoded part = kivtest::decodeWith(c.ctx, file, o);
        ASSERT_EQ(KIVCODEC_OK, part.status) << part.error;
        ASSERT_EQ(9, part.width);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 9; ++x) {
                const unsigned char* w = &whole.pixels[((y + 2) * 21 + x + 4) * 4];
                const unsigned char* p = &part.pixels[(y * 9 + x) * 4];
                ASSERT_EQ(w[0], p[2]);
                ASSERT_EQ(w[1], p[1]);
                ASSERT_EQ(w[2], p[0]);
                ASSERT_EQ(255, p[3]);
            }
        // YUV layouts go the way of any RGB source: the same as the PNG of the same pixels.
        const kivtest::Decoded nv21 = kivtest::decodeAs(file, PX_FORMAT_NV21);
        ASSERT_EQ(KIVCODEC_OK, nv21.status) << nv21.error;
        kivcodec_planes rgba{PX_FORMAT_RGBA, 21, 14, {84, 0, 0}, {const_cast<unsigned char*>(whole.pixels.data())}};
        Context pc;
        void* png = nullptr;
        size_t size = 0;
        ASSERT_EQ(KIVCODEC_OK, kivcodec_encode_png(pc.ctx, &rgba, nullptr, &png, &size));
        const Bytes pngFile(static_cast<unsigned char*>(png), static_cast<unsigned char*>(png) + size);
        kivcodec_free(png);
        EXPECT_EQ(kivtest::decodeAs(pngFile, PX_FORMAT_NV21).pixels, nv21.pixels);
    }
}

// 8-bit samples of maximum 255 are the output as they lie: a view of them, no copy. Anything
// else must be decoded.
TEST(KivcodecRaster, ViewsPixelsWhereTheyLie) {
    const Bytes ppm = pnm(12, 5, 3, 255), pgm = pnm(12, 5, 1, 255);
    for (const Bytes* file : {&ppm, &pgm}) {
        Context c;
        kivcodec_planes view{};
        ASSERT_EQ(KIVCODEC_OK, kivcodec_view_pixels(c.ctx, file->data(), file->size(), nullptr, &view));
        const size_t bytes = file == &ppm ? 12 * 5 * 3 : 12 * 5;
        EXPECT_EQ(file->data() + file->size() - bytes, view.data[0]);
        EXPECT_EQ(file == &ppm ? PX_FORMAT_RGB8 : PX_FORMAT_GREY, view.format);
        EXPECT_EQ(12, view.width);
        EXPECT_EQ(5, view.height);
        EXPECT_EQ(static_cast<int>(bytes / 5), view.stride[0]);
    }
    kivcodec_decode_options region, other;
    kivcodec_decode_options_init(&region);
    region.region_width = region.region_height = 2;
    kivcodec_decode_options_init(&other);
    other.format = PX_FORMAT_RGBA;
    Bytes cut = ppm;
    cut.pop_back();
    struct Case {
        const char* name;
        Bytes file;
        const kivcodec_decode_options* options;
        int status;
    };
    const Case cases[] = {
        {"BMP", bmp(4, 4, 24, false), nullptr, KIVCODEC_ERROR_UNSUPPORTED},
        {"maximum 254", pnm(4, 4, 3, 254), nullptr, KIVCODEC_ERROR_UNSUPPORTED},
        {"16-bit", pnm(4, 4, 3, 65535), nullptr, KIVCODEC_ERROR_UNSUPPORTED},
        {"a region", ppm, &region, KIVCODEC_ERROR_UNSUPPORTED},
        {"another layout", ppm, &other, KIVCODEC_ERROR_UNSUPPORTED},
        {"JPEG", kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg")), nullptr, KIVCODEC_ERROR_UNSUPPORTED},
        {"cut", cut, nullptr, KIVCODEC_ERROR_TRUNCATED},
        {"over the limit", text("P6\n65535 65535\n255\n"), nullptr, KIVCODEC_ERROR_LIMIT},
    };
    for (const Case& c : cases) {
        Context ctx;
        kivcodec_planes view{};
        view.width = 7;
        EXPECT_EQ(c.status, kivcodec_view_pixels(ctx.ctx, c.file.data(), c.file.size(), c.options, &view)) << c.name;
        EXPECT_EQ(nullptr, view.data[0]) << c.name;
        EXPECT_EQ(0, view.width) << c.name;
    }
}
