// Metadata out of the codec interface: APPn and COM segments byte for byte, the ICC profile
// assembled from its chunks, EXIF orientation read and applied, PNG chunks as stored; all of it
// in time linear in the input, however many segments it has.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstddef>
#include <string>
#include <vector>

#include "PXImage.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "png.h"
#include "test_files.h"
#include "turbo.h"

using namespace kivtest;

namespace {

std::vector<Segment> keptSegments(kivcodec_context* ctx) {
    const kivcodec_segment* list = nullptr;
    size_t count = 0;
    EXPECT_EQ(kivcodec_get_segments(ctx, &list, &count), KIVCODEC_OK);
    std::vector<Segment> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(Segment{static_cast<int>(list[i].marker), Bytes(list[i].data, list[i].data + list[i].length)});
    return out;
}

Bytes keptIcc(kivcodec_context* ctx) {
    const uint8_t* profile = nullptr;
    size_t length = 0;
    EXPECT_EQ(kivcodec_get_icc_profile(ctx, &profile, &length), KIVCODEC_OK);
    return Bytes(profile, profile + length);
}

}  // namespace

TEST(KivcodecMetadata, SegmentsComeOutAsStoredAndTheProfileAssembled) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    Bytes profile(150000);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<unsigned char>(i * 31 + (i >> 9));
    std::vector<Segment> segments = {{0xE1, exifWithOrientation(6, false)},
                                     {0xE1, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a',
                                                  'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', '/', 'x', 'a',
                                                  'p', '/', '1', '.', '0', '/', 0,   '<', 'x', '/', '>'}},
                                     {0xFE, Bytes{'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'}},
                                     {0xED, Bytes{}}};
    // The chunks out of order: the profile is put together by their numbers.
    std::vector<Segment> icc = iccSegments(profile, 3);
    segments.push_back(icc[2]);
    segments.push_back(icc[0]);
    segments.push_back(icc[1]);
    const Bytes tagged = withSegmentsAfterSoi(jpeg, segments);

    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.flags = KIVCODEC_DECODE_METADATA;
    kivcodec_header header{};
    header.size = sizeof header;
    ASSERT_EQ(kivcodec_read_header(ctx, tagged.data(), tagged.size(), &options, &header), KIVCODEC_OK);
    EXPECT_EQ(header.orientation, 6);
    EXPECT_EQ(header.flags & (KIVCODEC_HEADER_EXIF | KIVCODEC_HEADER_XMP | KIVCODEC_HEADER_ICC),
              KIVCODEC_HEADER_EXIF | KIVCODEC_HEADER_XMP | KIVCODEC_HEADER_ICC);
    const std::vector<Segment> kept = keptSegments(ctx);
    // Ours first, then the file's own JFIF header.
    ASSERT_EQ(kept.size(), segments.size() + 1);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(kept[i].marker, segments[i].marker) << i;
        EXPECT_TRUE(kept[i].payload == segments[i].payload) << i;
    }
    EXPECT_EQ(kept.back().marker, 0xE0);
    EXPECT_TRUE(keptIcc(ctx) == profile);

    // A decode keeps them the same way; without the flag, nothing is kept.
    const Decoded d = decodeWith(ctx, tagged, options);
    ASSERT_EQ(d.status, KIVCODEC_OK);
    EXPECT_EQ(keptSegments(ctx).size(), kept.size());
    kivcodec_destroy(ctx);

    // The EXIF orientation as both byte orders spell it.
    for (bool little : {false, true})
        for (int o = 1; o <= 8; ++o) {
            ctx = kivcodec_create();
            const Bytes e = withSegmentsAfterSoi(jpeg, {{0xE1, exifWithOrientation(o, little)}});
            ASSERT_EQ(kivcodec_read_header(ctx, e.data(), e.size(), nullptr, &header), KIVCODEC_OK);
            EXPECT_EQ(header.orientation, o);
            kivcodec_destroy(ctx);
        }
}

// With auto-orient the output is the stored picture turned as EXIF orientation 1 to 8 says.
TEST(KivcodecMetadata, AutoOrientTurnsTheOutputUpright) {
    const Bytes jpeg = readFile(testdataPath("reftest/mozilla/jpg-size-33x33.jpg"));
    const Bytes plain = readFile(testdataPath("ijg/testorig.jpg"));
    for (uint32_t format : {PX_FORMAT_RGB8, PX_FORMAT_NV12}) {
        const Decoded stored = decodeAs(plain, format);
        const int W = stored.width, H = stored.height;
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(fourccName(format) + " orientation " + std::to_string(o));
            const Bytes tagged = withSegmentsAfterSoi(plain, {{0xE1, exifWithOrientation(o, true)}});
            const Decoded d = decodeAs(tagged, format, KIVCODEC_DECODE_AUTO_ORIENT);
            ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
            const bool swap = o >= 5;
            ASSERT_EQ(d.width, swap ? H : W);
            ASSERT_EQ(d.height, swap ? W : H);
            // Where the stored picture's corners go: the top-left pixel of the output.
            int sx = 0, sy = 0;
            switch (o) {
                case 2: sx = W - 1; break;
                case 3: sx = W - 1, sy = H - 1; break;
                case 4: sy = H - 1; break;
                case 6: sy = H - 1; break;
                case 7: sx = W - 1, sy = H - 1; break;
                case 8: sx = W - 1; break;
                default: break;
            }
            const int bpp = format == PX_FORMAT_RGB8 ? 3 : 1;
            for (int b = 0; b < bpp; ++b)
                EXPECT_EQ(d.pixels[b], stored.pixels[(static_cast<std::size_t>(sy) * W + sx) * bpp + b]);
            // Every pixel is still there, only moved.
            Bytes a(d.pixels.begin(), d.pixels.begin() + static_cast<long>(W) * H * bpp);
            Bytes e(stored.pixels.begin(), stored.pixels.begin() + static_cast<long>(W) * H * bpp);
            std::sort(a.begin(), a.end());
            std::sort(e.begin(), e.end());
            EXPECT_TRUE(a == e);
        }
    }
    (void)jpeg;
}



TEST(KivcodecMetadata, PngPixelsEqualLibpngsAndChunksComeAsStored) {
    for (const char* file : {"ijg/testorig.png", "reftest/grayscale_large.png", "reftest/mozilla/jpg-size-33x33.png"}) {
        SCOPED_TRACE(file);
        const Bytes png = readFile(testdataPath(file));
        const RgbaImage expected = pngDecodeRgba(png);
        ASSERT_GT(expected.width, 0);
        const Decoded d = decodeAs(png, PX_FORMAT_RGBA);
        ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
        EXPECT_EQ(d.width, expected.width);
        EXPECT_TRUE(d.pixels == expected.pixels);
    }
    const Bytes png = readFile(testdataPath("ijg/testorig.png"));
    const Bytes text{'T', 'i', 't', 'l', 'e', 0, 'h', 'i'};
    const Bytes tagged = withChunks(png, {pngChunk("tEXt", text), pngChunk("prIv", Bytes{1, 2, 3})});
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.flags = KIVCODEC_DECODE_METADATA;
    const Decoded d = decodeWith(ctx, tagged, options);
    ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
    const std::vector<Segment> kept = keptSegments(ctx);
    // Ours first, then the file's own three tEXt chunks.
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(static_cast<uint32_t>(kept[0].marker), PX_FOURCC('t', 'E', 'X', 't'));
    EXPECT_TRUE(kept[0].payload == text);
    EXPECT_EQ(static_cast<uint32_t>(kept[1].marker), PX_FOURCC('p', 'r', 'I', 'v'));
    kivcodec_destroy(ctx);
}

// Chunks after the image data (ImageMagick writes its eXIf there) come with a whole decode,
// after those before it, in file order; a header read has only those before it.
TEST(KivcodecMetadata, PngChunksAfterTheImageDataComeWithTheDecode) {
    const Bytes png = readFile(testdataPath("ijg/testorig.png"));
    const Bytes before{'T', 'i', 't', 'l', 'e', 0, 'a'}, exif{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes tagged = withChunks(png, {pngChunk("tEXt", before)});
    const Bytes end(tagged.end() - 12, tagged.end());  // IEND
    tagged.resize(tagged.size() - 12);
    for (const Bytes& c : {pngChunk("eXIf", exif), pngChunk("prIv", Bytes{7})})
        tagged.insert(tagged.end(), c.begin(), c.end());
    tagged.insert(tagged.end(), end.begin(), end.end());
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.flags = KIVCODEC_DECODE_METADATA;
    kivcodec_header header{};
    header.size = sizeof header;
    ASSERT_EQ(kivcodec_read_header(ctx, tagged.data(), tagged.size(), &options, &header), KIVCODEC_OK);
    EXPECT_EQ(keptSegments(ctx).size(), 4u);  // ours and the file's own three tEXt chunks
    const Decoded d = decodeWith(ctx, tagged, options);
    ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
    const std::vector<Segment> kept = keptSegments(ctx);
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_TRUE(kept[0].payload == before);
    EXPECT_EQ(static_cast<uint32_t>(kept[4].marker), PX_FOURCC('e', 'X', 'I', 'f'));
    EXPECT_TRUE(kept[4].payload == exif);
    EXPECT_EQ(static_cast<uint32_t>(kept[5].marker), PX_FOURCC('p', 'r', 'I', 'v'));
    kivcodec_destroy(ctx);
}

// The kept list is the last read picture's: a later read without METADATA, or one that fails,
// leaves none of an earlier picture's segments or profile behind.
TEST(KivcodecMetadata, AReadWithoutMetadataKeepsNoneOfTheLastPictures) {
    const Bytes png = withChunks(readFile(testdataPath("ijg/testorig.png")),
                                 {pngChunk("eXIf", Bytes{'I', 'I', 42, 0})});
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    const Bytes notAnImage{1, 2, 3, 4};
    for (const Bytes* next : {&jpeg, &png, &notAnImage}) {
        kivcodec_context* ctx = kivcodec_create();
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.flags = KIVCODEC_DECODE_METADATA;
        ASSERT_EQ(decodeWith(ctx, png, options).status, KIVCODEC_OK);
        ASSERT_FALSE(keptSegments(ctx).empty());
        kivcodec_decode_options_init(&options);
        decodeWith(ctx, *next, options);
        EXPECT_TRUE(keptSegments(ctx).empty()) << next->size();
        EXPECT_TRUE(keptIcc(ctx).empty());
        kivcodec_destroy(ctx);
    }
}


// A PNG into the YUV layouts: its RGB in the JFIF equations, so that a grey picture keeps its
// grey as luma and neutral chroma in every layout.
TEST(KivcodecMetadata, GreyPngIntoYuvLayoutsIsItsLumaAndNeutralChroma) {
    const Bytes png = readFile(testdataPath("ijg/testorig.png"));  // 8-bit grey
    const RgbaImage expected = pngDecodeRgba(png);
    ASSERT_GT(expected.width, 0);
    const Decoded grey = decodeAs(png, PX_FORMAT_GREY);
    ASSERT_EQ(grey.status, KIVCODEC_OK) << grey.error;
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) ASSERT_EQ(grey.pixels[i], expected.pixels[4 * i]) << i;
    for (uint32_t format : {PX_FORMAT_NV21, PX_FORMAT_YV12, PX_FORMAT_YUYV}) {
        SCOPED_TRACE(fourccName(format));
        const Decoded d = decodeAs(png, format);
        ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
        const std::size_t w = d.width, h = d.height;
        if (format == PX_FORMAT_YUYV) {
            const std::size_t pairs = (w + 1) / 2;
            int wrong = 0;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const unsigned char* q = &d.pixels[y * 4 * pairs + 4 * (x / 2)];
                    wrong += q[2 * (x % 2)] != grey.pixels[y * w + x];
                    wrong += q[1] != 128 || q[3] != 128;
                }
            EXPECT_EQ(wrong, 0);
            continue;
        }
        EXPECT_TRUE(std::equal(grey.pixels.begin(), grey.pixels.end(), d.pixels.begin()));
        EXPECT_TRUE(std::all_of(d.pixels.begin() + static_cast<long>(w * h), d.pixels.end(),
                                [](unsigned char c) { return c == 128; }));
    }
}

// The tables TurboJPEG writes at a quality are libjpeg's standard tables scaled, which the read
// gives in row order, with that quality as its estimate; an older, shorter record gets its part.
TEST(KivcodecMetadata, QuantTablesAndTheQualityThatMadeThem) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    RgbaImage rgba = turboDecodeRgba(jpeg.data(), jpeg.size());
    ASSERT_GT(rgba.width, 0);
    kivcodec_context* ctx = kivcodec_create();
    for (int quality : {1, 12, 25, 50, 51, 75, 90, 99, 100}) {
        const Bytes stream = turboEncodeRgba(rgba, quality);
        kivcodec_quant_tables t{};
        t.size = sizeof t;
        ASSERT_EQ(KIVCODEC_OK, kivcodec_read_quant_tables(ctx, stream.data(), stream.size(), &t)) << quality;
        EXPECT_EQ(quality, t.estimated_quality);
        EXPECT_EQ(3u, t.defined);
        EXPECT_EQ(0, t.component_table[0]);
        EXPECT_EQ(1, t.component_table[2]);
        EXPECT_EQ(-1, t.component_table[3]);
        const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        // The last step of the luma table's first row (61) and its bottom-left step (72) tell the
        // row order from the zig-zag one.
        for (const auto& [at, standard] : {std::pair<int, long>{7, 61}, std::pair<int, long>{56, 72}}) {
            const long step = std::min(255L, std::max(1L, (standard * scale + 50) / 100));
            EXPECT_EQ(step, t.values[0][at]) << quality << " at " << at;
        }
    }
    kivcodec_quant_tables old{};
    old.size = offsetof(kivcodec_quant_tables, values);
    old.estimated_quality = 12345;
    EXPECT_EQ(KIVCODEC_OK, kivcodec_read_quant_tables(ctx, jpeg.data(), jpeg.size(), &old));
    EXPECT_EQ(3u, old.defined);
    EXPECT_EQ(12345, old.estimated_quality);
    const Bytes junk(100, 0x55);
    kivcodec_quant_tables t{};
    t.size = sizeof t;
    EXPECT_NE(KIVCODEC_OK, kivcodec_read_quant_tables(ctx, junk.data(), junk.size(), &t));
    EXPECT_EQ(KIVCODEC_ERROR_INVALID_ARGUMENT, kivcodec_read_quant_tables(ctx, jpeg.data(), jpeg.size(), nullptr));
    kivcodec_destroy(ctx);
}
