// JPEG and PNG encode and decode of the 2D layer, checked against TurboJPEG and libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "djpeg.h"
#include "libjpeg_streams.h"
#include "png.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkCanvas.h"
#include "platform/skia/SkImageDecoder.h"
#include "platform/skia/SkImageEncoder.h"
#include "platform/skia/SkStream.h"
#include "test_files.h"

namespace {

using kiv::skia::SkBitmap;
using kiv::skia::SkCanvas;
using kiv::skia::SkImageDecoder;
using kiv::skia::SkImageEncoder;
using kiv::skia::SkMemoryWStream;
using kivtest::RgbaImage;

// A bitmap wrapping an RgbaImage's pixels.
SkBitmap wrap(RgbaImage& image) {
    // The bitmap borrows the vector's memory: what is written through it lands in the image. The
    // image must therefore outlive the bitmap, and its vector must not be resized while the bitmap
    // is in use.
    SkBitmap bitmap;
    bitmap.setConfig(SkBitmap::kARGB_8888_Config, image.width, image.height);
    bitmap.setPixels(image.pixels.data());
    return bitmap;
}

// A failed copy is only recorded by EXPECT_TRUE and does not stop the test, so the caller then
// goes on with zero-filled pixels of the right size.
RgbaImage pixelsOf(const SkBitmap& bitmap) {
    RgbaImage image;
    image.width = bitmap.width();
    image.height = bitmap.height();
    image.pixels.resize(bitmap.getSize());
    EXPECT_TRUE(bitmap.copyPixelsTo(image.pixels.data(), image.pixels.size()));
    return image;
}

std::vector<uint8_t> encodeToMemory(const SkBitmap& bitmap, SkImageEncoder::Type type, int quality) {
    // Twice the raw pixels leaves room for data that does not compress, and the 4096 bytes carry
    // the headers of tiny pictures, where they outweigh the pixels. A 4x4 bitmap has 64 bytes of
    // pixels and gets 64 * 2 + 4096 = 4224.
    std::vector<uint8_t> buffer(bitmap.getSize() * 2 + 4096);
    SkMemoryWStream stream(buffer.data(), buffer.size());
    // A failed encode comes back as an empty vector, so callers must check for emptiness or size
    // before they index into the result.
    if (!SkImageEncoder::EncodeStream(&stream, bitmap, type, quality)) return {};
    // Cut to what was written, so that size() is the length of the file and the last elements are
    // its last bytes.
    buffer.resize(stream.bytesWritten());
    return buffer;
}

// A file libpng refuses gives width 0, which the caller has to check before it trusts a
// comparison.
RgbaImage testPhotograph() {
    const std::vector<uint8_t> png = kivtest::readFile(kivtest::testdataPath("ijg/testorig.png"));
    return kivtest::pngDecodeRgba(png.data(), png.size());
}

TEST(SkImageEncoderTest, CreateGivesEncodersForJpegAndPngOnly) {
    // Create hands over ownership, hence the unique_ptr. The calls below that expect null have
    // nothing to release.
    std::unique_ptr<SkImageEncoder> jpeg(SkImageEncoder::Create(SkImageEncoder::kJPEG_Type));
    std::unique_ptr<SkImageEncoder> png(SkImageEncoder::Create(SkImageEncoder::kPNG_Type));
    EXPECT_NE(jpeg, nullptr);
    EXPECT_NE(png, nullptr);
    EXPECT_EQ(SkImageEncoder::Create(SkImageEncoder::kUnknown_Type), nullptr);
    // A number outside the types used here must give null too, not fall through to one of the two
    // encoders.
    EXPECT_EQ(SkImageEncoder::Create(static_cast<SkImageEncoder::Type>(3)), nullptr);
}

TEST(SkImageEncoderTest, JpegDecodesWithTurboJpegCloseToTheInput) {
    // A photograph, and an odd-sized picture with hard coloured edges (worst case for 4:2:0).
    struct Input {
        RgbaImage image;
        // Lowest PSNR against the input that still passes. With a peak of 255, 30 dB is a root
        // mean square error of about 8 levels and 20 dB one of about 25.
        double floorDb;
    };
    // At 61x47 neither side is a multiple of the 16-pixel 4:2:0 block, so the right and bottom
    // edges need padding, and the halved chroma planes round up to 31x24.
    Input inputs[] = {{testPhotograph(), 30.0}, {kivtest::syntheticPicture(61, 47, false), 20.0}};
    for (Input& in : inputs) {
        RgbaImage& input = in.image;
        SCOPED_TRACE(testing::Message() << input.width << "x" << input.height);
        ASSERT_GT(input.width, 0);
        const std::vector<uint8_t> jpeg = encodeToMemory(wrap(input), SkImageEncoder::kJPEG_Type, 90);
        // The checks below index from both ends. On an empty vector, size() - 2 would wrap around
        // to a huge index, so the test has to stop here.
        ASSERT_GT(jpeg.size(), 4u);
        // FF D8 is the JPEG start-of-image marker and FF D9 the end-of-image marker. Finding the
        // second in the last two bytes shows that the stream was finished and that bytesWritten
        // counted all of it.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        const RgbaImage decoded = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
        // The sizes must agree before the PSNR means anything, since it compares the two images
        // pixel by pixel.
        ASSERT_EQ(decoded.width, input.width);
        ASSERT_EQ(decoded.height, input.height);
        // Quality 90 with 4:2:0 chroma keeps a photograph above 30 dB (a wrong byte order or stride
        // drops far below); and the stream must be as good as TurboJPEG's own at the same
        // settings (same library, so within a hair).
        const std::vector<uint8_t> reference = kivtest::turboEncodeRgba(input, 90);
        const RgbaImage referenceDecoded = kivtest::turboDecodeRgba(reference.data(), reference.size());
        const double ours = kivtest::psnrRgb(input, decoded);
        EXPECT_GT(ours, in.floorDb);
        // Both results are measured against the same input, so this bound follows the picture
        // while floorDb is fixed. If TurboJPEG's own file reaches 38.0 dB, ours must be above
        // 37.5.
        EXPECT_GT(ours, kivtest::psnrRgb(input, referenceDecoded) - 0.5);
    }
}

TEST(SkImageEncoderTest, JpegQualityIsHonouredAndClamped) {
    RgbaImage input = kivtest::syntheticPicture(64, 64, false);
    // One bitmap serves all the encodes, so any difference in the output comes from the quality
    // alone.
    const SkBitmap bitmap = wrap(input);
    const size_t low = encodeToMemory(bitmap, SkImageEncoder::kJPEG_Type, 10).size();
    const size_t high = encodeToMemory(bitmap, SkImageEncoder::kJPEG_Type, 95).size();
    EXPECT_LT(low, high);
    // Whole files are compared, not just sizes: -5 must act exactly as 1 and 250 exactly as 100,
    // which holds only if the value is clamped before the quantisation tables are built from it.
    EXPECT_EQ(encodeToMemory(bitmap, SkImageEncoder::kJPEG_Type, -5),
              encodeToMemory(bitmap, SkImageEncoder::kJPEG_Type, 1));
    EXPECT_EQ(encodeToMemory(bitmap, SkImageEncoder::kJPEG_Type, 250),
              encodeToMemory(bitmap, SkImageEncoder::kJPEG_Type, 100));
}

TEST(SkImageEncoderTest, EncodingIntoAStreamStopsAtItsLimit) {
    RgbaImage input = kivtest::syntheticPicture(40, 30, true);
    const SkBitmap bitmap = wrap(input);
    for (SkImageEncoder::Type type : {SkImageEncoder::kJPEG_Type, SkImageEncoder::kPNG_Type}) {
        SCOPED_TRACE(type);
        const std::vector<uint8_t> whole = encodeToMemory(bitmap, type, 80);
        ASSERT_FALSE(whole.empty());
        // A stream with not one byte to spare must still succeed. An encoder that asked for slack,
        // or a limit check that was off by one, would fail here though it passes with the roomy
        // buffer of encodeToMemory.
        std::vector<uint8_t> exact(whole.size());
        SkMemoryWStream fits(exact.data(), exact.size());
        ASSERT_TRUE(SkImageEncoder::EncodeStream(&fits, bitmap, type, 80));
        EXPECT_EQ(fits.bytesWritten(), whole.size());
        EXPECT_EQ(exact, whole);

        // The stream is told of one byte less than the file needs, while the real buffer goes on
        // for 16 guard bytes filled with 0x5A. For a file of 1000 bytes the buffer has 1015, the
        // limit is 999, and elements 999 to 1014 must stay untouched.
        std::vector<uint8_t> shortBuffer(whole.size() - 1 + 16, 0x5A);
        SkMemoryWStream tooSmall(shortBuffer.data(), whole.size() - 1);
        EXPECT_FALSE(SkImageEncoder::EncodeStream(&tooSmall, bitmap, type, 80));
        // A failed encode may leave part of the file in the stream, so only the upper limit is
        // checked, not a count of zero.
        EXPECT_LE(tooSmall.bytesWritten(), whole.size() - 1);
        for (size_t i = whole.size() - 1; i < shortBuffer.size(); ++i) ASSERT_EQ(shortBuffer[i], 0x5A) << i;
    }
}

TEST(SkImageEncoderTest, NothingToEncodeFails) {
    SkBitmap noPixels;
    // The config gives the bitmap a size, but neither setPixels nor allocPixels is called, so a
    // check of width and height alone would let it through.
    noPixels.setConfig(SkBitmap::kARGB_8888_Config, 4, 4);
    uint8_t buffer[1024];
    SkMemoryWStream stream(buffer, sizeof buffer);
    EXPECT_FALSE(SkImageEncoder::EncodeStream(&stream, noPixels, SkImageEncoder::kJPEG_Type, 80));
    EXPECT_FALSE(SkImageEncoder::EncodeStream(&stream, noPixels, SkImageEncoder::kPNG_Type, 80));
    // A named image is needed because wrap takes a non-const reference and the bitmap goes on
    // pointing at its pixels. Here the pixels are there and only the type is wrong.
    RgbaImage input = kivtest::syntheticPicture(4, 4, false);
    EXPECT_FALSE(SkImageEncoder::EncodeStream(&stream, wrap(input), SkImageEncoder::kUnknown_Type, 80));
    // All three attempts share the stream, so a count of zero shows that each was refused before a
    // single byte, even a signature, went out.
    EXPECT_EQ(stream.bytesWritten(), 0u);
}

TEST(SkImageEncoderTest, PngRoundTripsThroughLibpngByteForByte) {
    // Alpha of every value, colour under transparent pixels included: PNG stores straight alpha
    // and so does the bitmap, so nothing may change in either direction.
    RgbaImage input = kivtest::syntheticPicture(33, 17, true);
    // The first pixel becomes fully transparent with red 77. A premultiplying step anywhere would
    // turn that red into 77 * 0 / 255 = 0 and could not bring it back.
    input.pixels[0 * 4 + 3] = 0;
    input.pixels[0 * 4 + 0] = 77;
    // PNG is lossless, so even quality 0 must leave the pixels as they are.
    const std::vector<uint8_t> png = encodeToMemory(wrap(input), SkImageEncoder::kPNG_Type, 0);
    ASSERT_FALSE(png.empty());
    const RgbaImage byLibpng = kivtest::pngDecodeRgba(png.data(), png.size());
    EXPECT_EQ(byLibpng.width, input.width);
    EXPECT_EQ(byLibpng.height, input.height);
    EXPECT_EQ(byLibpng.pixels, input.pixels);

    // Our decoder runs only after libpng has read the same file. A round trip through our own code
    // alone would miss an encoder and a decoder that swap channels in the same way.
    SkBitmap decoded;
    ASSERT_TRUE(SkImageDecoder::DecodeMemory(png.data(), png.size(), &decoded));
    EXPECT_EQ(pixelsOf(decoded).pixels, input.pixels);
}

TEST(SkImageEncoderTest, EncodeFileWritesAWholeFileOrNone) {
    const std::string dir = kivtest::makeTempDir();
    RgbaImage input = kivtest::syntheticPicture(20, 10, true);
    const SkBitmap bitmap = wrap(input);

    const std::string jpegPath = dir + "/out.jpg", pngPath = dir + "/out.png";
    ASSERT_TRUE(SkImageEncoder::EncodeFile(jpegPath.c_str(), bitmap, SkImageEncoder::kJPEG_Type, 90));
    ASSERT_TRUE(SkImageEncoder::EncodeFile(pngPath.c_str(), bitmap, SkImageEncoder::kPNG_Type, 90));
    const std::vector<uint8_t> jpeg = kivtest::readFile(jpegPath), png = kivtest::readFile(pngPath);
    // The JPEG file must match the in-memory encode byte for byte, so both ways out have to give
    // the same stream. The PNG is checked by its decoded pixels instead.
    EXPECT_EQ(jpeg, encodeToMemory(bitmap, SkImageEncoder::kJPEG_Type, 90));
    EXPECT_EQ(kivtest::pngDecodeRgba(png.data(), png.size()).pixels, input.pixels);

    // The directory does not exist, so the file cannot be opened at all. The next case has a path
    // that could be opened but a bitmap with nothing to encode.
    EXPECT_FALSE(SkImageEncoder::EncodeFile((dir + "/missing/out.png").c_str(), bitmap, SkImageEncoder::kPNG_Type, 90));
    SkBitmap noPixels;
    const std::string failed = dir + "/failed.png";
    EXPECT_FALSE(SkImageEncoder::EncodeFile(failed.c_str(), noPixels, SkImageEncoder::kPNG_Type, 90));
    struct stat info;
    // stat returns 0 for a name that exists, so any other result means no empty or partial file
    // was left behind.
    EXPECT_NE(stat(failed.c_str(), &info), 0) << "no file for a failed encode";
    EXPECT_FALSE(SkImageEncoder::EncodeFile(nullptr, bitmap, SkImageEncoder::kPNG_Type, 90));
}

// A save that fails on a full device clears away no name the caller had: not the device, not a
// link to it (the clean-up is for a regular file the encoder truncated).
TEST(SkImageEncoderTest, FailedEncodeFileOnAFullDeviceKeepsTheName) {
    struct stat full;
    // On Linux each write to /dev/full fails with ENOSPC. The character device check keeps the
    // test from running against an ordinary file of that name.
    if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) GTEST_SKIP() << "no /dev/full";
    const std::string dir = kivtest::makeTempDir();
    RgbaImage input = kivtest::syntheticPicture(64, 64, true);
    const SkBitmap bitmap = wrap(input);
    // Two ways to reach the device: a symbolic link to it, and a second node with the same device
    // number, which is a name of its own and not a link.
    const std::string link = dir + "/link.png", node = dir + "/full.png";
    ASSERT_EQ(0, symlink("/dev/full", link.c_str()));
    std::vector<std::string> names = {link};
    // Without the privilege to create device nodes mknod fails, and the test goes on with the link
    // alone.
    if (mknod(node.c_str(), S_IFCHR | 0666, full.st_rdev) == 0) names.push_back(node);  // root only
    for (const std::string& name : names) {
        for (const auto type : {SkImageEncoder::kPNG_Type, SkImageEncoder::kJPEG_Type}) {
            EXPECT_FALSE(SkImageEncoder::EncodeFile(name.c_str(), bitmap, type, 90)) << name;
            struct stat info;
            // lstat looks at the name itself and does not follow it, so for the link it asks
            // whether the link is still there. This also has to hold for the next type, which
            // saves to the same name.
            EXPECT_EQ(0, lstat(name.c_str(), &info)) << name << " was removed";
        }
    }
    struct stat after;
    // The encoder opens the device through the link, so a clean-up that resolved the link first
    // could remove the target and leave the link behind.
    EXPECT_EQ(0, stat("/dev/full", &after));
}

// Real JPEG files: our decode must equal TurboJPEG's, pixel for pixel (same library, same
// default IDCT and upsampling).
TEST(SkImageDecoderTest, JpegDecodesEqualTurboJpeg) {
    const char* files[] = {
        "ijg/testorig.jpg",
        "ijg/testimgint.jpg",
        "ijg/testimgari.jpg",
        "reftest/rgb.jpg",
        "reftest/progressive3.jpg",
        "reftest/restarts.jpg",
        "reftest/non-interleaved-mcu.jpg",
        "reftest/grayscale_16x24_sampling2x2.jpg",
        "reftest/grayscale_long.jpg",
        "reftest/mozilla/jpg-size-1x1.jpg",
        "reftest/mozilla/jpg-size-17x17.jpg",
        "reftest/mozilla/jpg-gray.jpg",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> data = kivtest::readFile(kivtest::testdataPath(file));
        ASSERT_FALSE(data.empty());
        const RgbaImage expected = kivtest::turboDecodeRgba(data.data(), data.size());
        // Width 0 means TurboJPEG refused the file. Stopping here keeps a missing reference from
        // being taken for a decoder difference.
        ASSERT_GT(expected.width, 0);
        SkBitmap bitmap;
        SkImageDecoder::Format format;
        // The config and the mode have to be spelled out to reach the last parameter, which
        // receives the detected format.
        ASSERT_TRUE(SkImageDecoder::DecodeMemory(data.data(), data.size(), &bitmap, SkBitmap::kNo_Config,
                                                 SkImageDecoder::kDecodePixels_Mode, &format));
        EXPECT_EQ(format, SkImageDecoder::kJPEG_Format);
        // The bitmap must hold memory of its own, so that it stays valid after the compressed data
        // is gone.
        EXPECT_TRUE(bitmap.ownsPixels());
        const RgbaImage ours = pixelsOf(bitmap);
        EXPECT_EQ(ours.width, expected.width);
        EXPECT_EQ(ours.height, expected.height);
        // The vectors are compared inside EXPECT_TRUE so that a mismatch does not print their
        // contents. The PSNR tells a rounding difference, with a high value, from a wrong layout,
        // with a low one.
        EXPECT_TRUE(ours.pixels == expected.pixels) << "PSNR " << kivtest::psnrRgb(ours, expected);
    }
}

TEST(SkImageDecoderTest, CmykAndYcckJpegsComeOutAsRgb) {
    // TurboJPEG does not convert CMYK to RGB; the reference PNGs come from another decoder, so
    // allow the rounding of a different conversion.
    const char* files[] = {"reftest/mozilla/jpg-cmyk-1", "reftest/mozilla/jpg-cmyk-2", "reftest/ycck"};
    // Each name stands for a pair: the .jpg to decode and the .png that holds the expected pixels.
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> jpeg = kivtest::readFile(kivtest::testdataPath(std::string(file) + ".jpg"));
        const std::vector<uint8_t> png = kivtest::readFile(kivtest::testdataPath(std::string(file) + ".png"));
        const RgbaImage expected = kivtest::pngDecodeRgba(png.data(), png.size());
        SkBitmap bitmap;
        ASSERT_TRUE(SkImageDecoder::DecodeMemory(jpeg.data(), jpeg.size(), &bitmap));
        const RgbaImage ours = pixelsOf(bitmap);
        ASSERT_EQ(ours.width, expected.width);
        // 35 dB allows a root mean square error of about 4.5 levels out of 255. Samples read with
        // the wrong polarity would come out as something like a negative and fall far below that.
        EXPECT_GT(kivtest::psnrRgb(ours, expected), 35.0);
        // psnrRgb ignores alpha, so it is checked on its own, in bytes 3, 7, 11 and so on. JPEG
        // stores no alpha, so each pixel must be opaque.
        for (size_t i = 3; i < ours.pixels.size(); i += 4) ASSERT_EQ(ours.pixels[i], 255);
    }
}

// CMYK samples are read as Adobe stores them (inverted), with Adobe's marker or without it, as
// djpeg reads them; large enough for the banded decode too.
TEST(SkImageDecoderTest, CmykJpegsWithAndWithoutAdobeMarkerDecodeAsDjpeg) {
    struct Case {
        const char* name;
        J_COLOR_SPACE space;
        bool adobeMarker;
        int width, height;
    };
    // YCCK appears only with the marker, because libjpeg takes a four-component file without it to
    // be plain CMYK. The 61x43 cases end in partial blocks, while 1280x736 is a whole number of
    // 16-pixel blocks both ways.
    const Case cases[] = {
        {"CMYK", JCS_CMYK, true, 61, 43},
        {"CMYK without Adobe marker", JCS_CMYK, false, 61, 43},
        {"YCCK", JCS_YCCK, true, 61, 43},
        {"large CMYK without Adobe marker", JCS_CMYK, false, 1280, 736},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::JpegEncoding e;
        e.width = c.width;
        e.height = c.height;
        e.space = c.space;
        e.quality = 90;
        // The encoder's setting is the negative of the case's field, so the value is flipped here.
        e.withoutAdobeMarker = !c.adobeMarker;
        const kivtest::Bytes jpeg = kivtest::libjpegEncode(e);
        int width = 0, height = 0;
        // djpegRgb also fills in width and height, which the decoded bitmap is checked against
        // below.
        const kivtest::Bytes expected = kivtest::djpegRgb(jpeg, width, height);
        ASSERT_FALSE(expected.empty()) << "djpeg (libjpeg-turbo-progs) must be installed";
        SkBitmap bitmap;
        ASSERT_TRUE(SkImageDecoder::DecodeMemory(jpeg.data(), jpeg.size(), &bitmap));
        const RgbaImage ours = pixelsOf(bitmap);
        ASSERT_EQ(ours.width, width);
        ASSERT_EQ(ours.height, height);
        // djpeg's output has three bytes per pixel and the bitmap four, so the bitmap is split
        // into colour and alpha to compare the colour byte for byte.
        kivtest::Bytes rgb, alpha;
        for (size_t i = 0; i < ours.pixels.size(); i += 4) {
            rgb.insert(rgb.end(), ours.pixels.begin() + i, ours.pixels.begin() + i + 3);
            alpha.push_back(ours.pixels[i + 3]);
        }
        EXPECT_TRUE(rgb == expected) << "differs from djpeg";
        EXPECT_EQ(alpha, kivtest::Bytes(alpha.size(), 255));
    }
}

TEST(SkImageDecoderTest, PngDecodesEqualLibpng) {
    // Palette (1 and 8 bits), 1-bit and 8-bit grey, RGB, RGBA.
    const char* files[] = {"ijg/testorig.png",
                           "reftest/16bit-qtables.png",
                           "reftest/blank_800x280.png",
                           "reftest/partial_progressive.png",
                           "reftest/grayscale_square.png",
                           "reftest/rgb_63x42.png",
                           "reftest/extraneous-data.png",
                           "reftest/mozilla/jpg-size-33x33.png"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> data = kivtest::readFile(kivtest::testdataPath(file));
        const RgbaImage expected = kivtest::pngDecodeRgba(data.data(), data.size());
        // A file that libpng refuses has width 0 and would leave nothing to compare with, so the
        // test stops.
        ASSERT_GT(expected.width, 0);
        SkBitmap bitmap;
        ASSERT_TRUE(SkImageDecoder::DecodeMemory(data.data(), data.size(), &bitmap));
        const RgbaImage ours = pixelsOf(bitmap);
        EXPECT_EQ(ours.width, expected.width);
        EXPECT_EQ(ours.height, expected.height);
        EXPECT_TRUE(ours.pixels == expected.pixels) << "PSNR " << kivtest::psnrRgb(ours, expected);
    }
}

TEST(SkImageDecoderTest, PngColourTypesExpandToRgbaWithAlphaKept) {
    // Tiny fixtures written by libpng in each colour type; the 2x1 picture has one translucent
    // pixel where the format has alpha.
    struct Case {
        const char* what;
        unsigned format;
        // rows holds the packed samples in the case's own format, and rgba the eight bytes
        // expected for the two pixels after expansion.
        std::vector<uint8_t> rows;
        std::vector<uint8_t> rgba;
    };
    // Grey is copied into all three colours, and missing alpha becomes 255. In the grey+alpha case
    // 10, 0 becomes 10, 10, 10, 0 and 250, 128 becomes 250, 250, 250, 128. The colour under alpha
    // 0 has to survive as well.
    const Case cases[] = {
        {"grey", PNG_FORMAT_GRAY, {10, 250}, {10, 10, 10, 255, 250, 250, 250, 255}},
        {"grey+alpha", PNG_FORMAT_GA, {10, 0, 250, 128}, {10, 10, 10, 0, 250, 250, 250, 128}},
        {"rgb", PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"rgba", PNG_FORMAT_RGBA, {1, 2, 3, 0, 4, 5, 6, 77}, {1, 2, 3, 0, 4, 5, 6, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> png = kivtest::pngEncode(2, 1, c.format, c.rows);
        ASSERT_FALSE(png.empty());
        SkBitmap bitmap;
        ASSERT_TRUE(SkImageDecoder::DecodeMemory(png.data(), png.size(), &bitmap));
        EXPECT_EQ(pixelsOf(bitmap).pixels, c.rgba);

        // Read back through a canvas, as unpremultiplied RGBA: the same bytes.
        std::vector<uint8_t> readBack(8, 0);
        SkBitmap out;
        out.setConfig(SkBitmap::kARGB_8888_Config, 2, 1);
        // readBack holds exactly 2 * 1 * 4 = 8 bytes. The canvas writes into it through this
        // pointer, so it can be compared directly afterwards.
        out.setPixels(readBack.data());
        SkCanvas canvas(bitmap);
        // Premultiplied output would show at once: 250 at alpha 128 would read as about 125, and
        // the colour under alpha 0 would be lost.
        ASSERT_TRUE(canvas.readPixels(&out, 0, 0, SkCanvas::kRGBA_Unpremul_Config8888));
        EXPECT_EQ(readBack, c.rgba);
    }
}

TEST(SkImageDecoderTest, BoundsModeGivesGeometryWithoutPixels) {
    for (const char* file : {"ijg/testorig.jpg", "ijg/testorig.png"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> data = kivtest::readFile(kivtest::testdataPath(file));
        SkBitmap bitmap;
        ASSERT_TRUE(SkImageDecoder::DecodeMemory(data.data(), data.size(), &bitmap, SkBitmap::kNo_Config,
                                                 SkImageDecoder::kDecodeBounds_Mode));
        // The JPEG and the PNG have the same dimensions, so one pair of numbers serves both files.
        EXPECT_EQ(bitmap.width(), 227);
        EXPECT_EQ(bitmap.height(), 149);
        // A null pointer shows that this mode attaches no pixel memory, so a caller can learn the
        // size without paying for a decode.
        EXPECT_EQ(bitmap.getPixels(), nullptr);
    }
}

// Each stream in a heap block of exactly its size, so that ASan sees any read past the end.
bool decodeExact(const std::vector<uint8_t>& bytes, size_t length, SkBitmap* bitmap) {
    // With length 0 the block still has one byte, so the decoder gets a real pointer and a zero
    // length, which is a different case from the null pointer tested on its own.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length > 0 ? length : 1]);
    // length must not exceed bytes.size(), because the copy itself does not check it.
    std::memcpy(exact.get(), bytes.data(), length);
    return SkImageDecoder::DecodeMemory(exact.get(), length, bitmap);
}

TEST(SkImageDecoderTest, UnreadableStreamsFailWithTheBitmapReset) {
    const std::vector<uint8_t> jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    const std::vector<uint8_t> png = kivtest::readFile(kivtest::testdataPath("ijg/testorig.png"));
    const std::vector<uint8_t> twelveBit = kivtest::readFile(kivtest::testdataPath("ijg/monkey12.jpg"));
    const std::vector<uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    struct Case {
        const char* what;
        // A reference, so the vectors above must outlive the table. Several cases take prefixes of
        // the same file, and length says how much of it the decoder sees.
        const std::vector<uint8_t>& bytes;
        size_t length;
    };
    // The two-byte JPEG and the eight-byte PNG cases hold a complete signature and nothing more,
    // so the format is recognised and the failure must come from the decoder behind it. The cut
    // PNG fails only after its header has been read, when a size is already known.
    const Case cases[] = {
        {"not an image", garbage, garbage.size()},
        {"JPEG signature only", jpeg, 2},
        {"JPEG cut in its header", jpeg, 100},
        {"12-bit JPEG", twelveBit, twelveBit.size()},
        {"PNG signature only", png, 8},
        {"PNG cut in its data", png, png.size() / 2},
        {"empty", jpeg, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkBitmap bitmap;
        // The bitmap starts with a config and pixels of its own. On a fresh one the checks below
        // could pass without the decoder resetting anything.
        bitmap.setConfig(SkBitmap::kARGB_8888_Config, 5, 5);
        bitmap.allocPixels();
        EXPECT_FALSE(decodeExact(c.bytes, c.length, &bitmap));
        EXPECT_EQ(bitmap.config(), SkBitmap::kNo_Config);
        EXPECT_EQ(bitmap.getPixels(), nullptr);
    }
    SkBitmap bitmap;
    EXPECT_FALSE(SkImageDecoder::DecodeMemory(nullptr, 10, &bitmap));
    // The JPEG itself is readable here, so the missing output bitmap is the only reason to fail.
    EXPECT_FALSE(SkImageDecoder::DecodeMemory(jpeg.data(), jpeg.size(), nullptr));
}

TEST(SkImageDecoderTest, JpegCutInItsScanDataDecodesWhatIsThere) {
    // Like libjpeg's own memory source: a truncated scan ends as if at an end-of-image marker,
    // the image keeps its size and the missing part is filled in, never read from past the data.
    const std::vector<uint8_t> jpeg = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    SkBitmap bitmap;
    // Two thirds of the file reaches past the headers into the scan, unlike the 100-byte cut
    // above, which must fail. The product is taken before the division, so 1000 bytes would give
    // 666.
    ASSERT_TRUE(decodeExact(jpeg, jpeg.size() * 2 / 3, &bitmap));
    // Only the size is checked, so the test does not depend on how the missing rows are filled.
    EXPECT_EQ(bitmap.width(), 227);
    EXPECT_EQ(bitmap.height(), 149);
}

}  // namespace
