// Decoding through the codec interface against libjpeg-turbo's own decode of the same streams
// (TurboJPEG): every layout, DCT scaling, regions, caller strides, and the metadata.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "PXImage.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "libjpeg_streams.h"
#include "test_files.h"
#include "turbo.h"

using namespace kivtest;

namespace {

// Pairs one of the library's pixel formats with the TurboJPEG format of the same byte order, so
// that two decodes of a stream can be compared byte for byte.
struct RgbCase {
    uint32_t format;
    int tjFormat;
};

// Later tests pick entries by index: 0 is RGB8, 3 is BGRA, 4 is ARGB and 6 is grey. Reordering the
// table would quietly change what they cover.
const RgbCase kRgbCases[] = {{PX_FORMAT_RGB8, TJPF_RGB},  {PX_FORMAT_BGR8, TJPF_BGR},  {PX_FORMAT_RGBA, TJPF_RGBA},
                             {PX_FORMAT_BGRA, TJPF_BGRA}, {PX_FORMAT_ARGB, TJPF_ARGB}, {PX_FORMAT_ABGR, TJPF_ABGR},
                             {PX_FORMAT_GREY, TJPF_GRAY}};

// TurboJPEG's decode at `num`/8 (accurate integer transform, as libjpeg's default).
Bytes turboScaled(const Bytes& jpeg, int num, int tjFormat, int& width, int& height) {
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h, &sub, &space);
    // TJSCALED rounds up. For a 227x149 picture at 3/8 the width is (227 * 3 + 7) / 8 = 86 and the
    // height is (149 * 3 + 7) / 8 = 56.
    const tjscalingfactor factor{num, 8};
    width = TJSCALED(w, factor);
    height = TJSCALED(h, factor);
    Bytes out(static_cast<std::size_t>(width) * height * tjPixelSize[tjFormat]);
    // A pitch of 0 means tightly packed rows. TurboJPEG has no scale argument: it derives the
    // factor from the width and height asked for, which is why they must be exactly the scaled
    // ones.
    const int rc = tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), width, 0,
                                 height, tjFormat, TJFLAG_ACCURATEDCT);
    // tjDecompress2 also returns an error for mere warnings, with the pixels still usable. A fatal
    // error alone empties the result, and callers take an empty result as failure.
    if (rc != 0 && tjGetErrorCode(handle) == TJERR_FATAL) out.clear();
    tjDestroy(handle);
    return out;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// The RGB orders and grey are libjpeg's own colour conversion and upsampling: exactly TurboJPEG's.
TEST(KivcodecDecode, RgbOrdersAndGreyEqualTurboJpeg) {
    for (const std::string& path : testImages()) {
        const Bytes jpeg = readFile(path);
        for (const RgbCase& c : kRgbCases) {
            SCOPED_TRACE(nameOf(path) + " " + fourccName(c.format));
            int w = 0, h = 0;
            // 8/8 is the full size, so the same helper serves the unscaled comparison.
            const Bytes expected = turboScaled(jpeg, 8, c.tjFormat, w, h);
            ASSERT_FALSE(expected.empty());
            const Decoded d = decodeAs(jpeg, c.format);
            ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, h);
            EXPECT_TRUE(d.pixels == expected);
        }
    }
}

// Covers reduction and enlargement alike: for 227x149, 1/8 gives 29x19 and 16/8 gives 454x298. A
// baseline and a progressive stream are both run, since their coefficients are read in different
// ways.
TEST(KivcodecDecode, ScaledDecodesEqualTurboJpegAtEveryEighth) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    const Bytes progressive = readFile(testdataPath("reftest/progressive3.jpg"));
    for (const Bytes* stream : {&jpeg, &progressive}) {
        for (int num = 1; num <= 16; ++num) {
            SCOPED_TRACE(std::to_string(num) + "/8");
            int w = 0, h = 0;
            const Bytes expected = turboScaled(*stream, num, TJPF_RGB, w, h);
            ASSERT_FALSE(expected.empty());
            kivcodec_context* ctx = kivcodec_create();
            kivcodec_decode_options options;
            kivcodec_decode_options_init(&options);
            options.format = PX_FORMAT_RGB8;
            // The size is checked as well as the pixels, because the library must round up just as
            // TJSCALED does.
            options.scale_eighths = num;
            const Decoded d = decodeWith(ctx, *stream, options);
            kivcodec_destroy(ctx);
            ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, h);
            EXPECT_TRUE(d.pixels == expected);
        }
    }
}

// YUV layouts receive the coded planes: no trip through RGB.
TEST(KivcodecDecode, YuvLayoutsCarryTheCodedPlanes) {
    struct Case {
        std::string path;
        std::vector<uint32_t> formats;
    };
    const Case cases[] = {
        {testdataPath("ijg/testorig.jpg"), {PX_FORMAT_NV21, PX_FORMAT_NV12, PX_FORMAT_YV12, PX_FORMAT_YUVP}},
        {testdataPath("reftest/mozilla/jpg-size-33x33.jpg"), {PX_FORMAT_NV21, PX_FORMAT_YUVP}},
        {testdataPath("reftest/progressive3.jpg"), {PX_FORMAT_NV12}},
        {testdataPath("reftest/restarts.jpg"), {PX_FORMAT_NV21}},
    };
    // Reads the coded planes once per stream with TurboJPEG and compares the layouts with them
    // sample by sample. Mismatches are counted, so a bad decode gives one failure and not
    // thousands.
    for (const Case& c : cases) {
        const Bytes jpeg = readFile(c.path);
        Planes planes;
        ASSERT_TRUE(turboDecodePlanes(jpeg, planes));
        for (uint32_t format : c.formats) {
            SCOPED_TRACE(nameOf(c.path) + " " + fourccName(format));
            const Decoded d = decodeAs(jpeg, format);
            ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
            // The comparison below assumes chroma halved in both directions. For a stream with
            // another sampling the test checks the status and goes no further.
            if (planes.subsampling != TJSAMP_420) continue;
            ASSERT_EQ(d.width, planes.width);
            // Chroma sizes round up, so an odd side keeps its last sample: 33 luma columns give 17
            // chroma columns.
            const std::size_t w = d.width, h = d.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
            int mismatches = 0;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) mismatches += d.pixels[y * w + x] != planes.lumaAt(x, y);
            const unsigned char* chroma = d.pixels.data() + w * h;
            for (std::size_t y = 0; y < ch; ++y)
                for (std::size_t x = 0; x < cw; ++x) {
                    unsigned char u, v;
                    if (format == PX_FORMAT_NV21 || format == PX_FORMAT_NV12) {
                        // The semi-planar layouts store pairs in rows of 2 * cw bytes. NV12 has U
                        // first, NV21 has V first.
                        const unsigned char* pair = chroma + y * 2 * cw + 2 * x;
                        u = format == PX_FORMAT_NV12 ? pair[0] : pair[1];
                        v = format == PX_FORMAT_NV12 ? pair[1] : pair[0];
                    } else {
                        // The planar layouts store two planes of cw * ch bytes after the luma.
                        // YUVP has U first, YV12 has V first.
                        const unsigned char* first = chroma + y * cw + x;
                        const unsigned char* second = chroma + cw * ch + y * cw + x;
                        u = format == PX_FORMAT_YUVP ? *first : *second;
                        v = format == PX_FORMAT_YUVP ? *second : *first;
                    }
                    // cbAt and crAt take luma coordinates, hence the doubling: chroma column 16 of
                    // a 33-wide picture is looked up at luma column 32, still inside the picture.
                    mismatches += u != planes.cbAt(2 * x, 2 * y);
                    mismatches += v != planes.crAt(2 * x, 2 * y);
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// A 4:2:2 stream into the packed 4:2:2 layouts: luma and chroma pairs exactly as coded.
TEST(KivcodecDecode, PackedLayoutsCarryTheCodedPlanesOf422) {
    const Bytes rgb = readFile(testdataPath("ijg/testorig.jpg"));
    int w = 0, h = 0;
    const Bytes pixels = turboScaled(rgb, 8, TJPF_RGB, w, h);
    const Bytes jpeg = turboCompress(pixels.data(), w - 1, h - 1, TJPF_RGB, TJSAMP_422, 85);  // odd sides
    Planes planes;
    ASSERT_TRUE(turboDecodePlanes(jpeg, planes));
    for (uint32_t format : {PX_FORMAT_YUYV, PX_FORMAT_YVYU}) {
        SCOPED_TRACE(fourccName(format));
        const Decoded d = decodeAs(jpeg, format);
        ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
        // Each pair of pixels takes 4 bytes, and an odd width still needs a whole pair at the end:
        // 33 pixels would take 17 pairs, or 68 bytes a row.
        const std::size_t pairs = (d.width + 1) / 2;
        int mismatches = 0;
        for (int y = 0; y < d.height; ++y)
            for (std::size_t p = 0; p < pairs; ++p) {
                const unsigned char* q = d.pixels.data() + y * 4 * pairs + 4 * p;
                const int x = static_cast<int>(2 * p);
                mismatches += q[0] != planes.lumaAt(x, y);
                // In the last pair of an odd width the second luma byte lies outside the picture,
                // so there is no coded sample to compare it with.
                if (x + 1 < d.width) mismatches += q[2] != planes.lumaAt(x + 1, y);
                // YUYV has U at byte 1 and V at byte 3 of the pair, and YVYU has them the other
                // way round.
                const unsigned char u = format == PX_FORMAT_YUYV ? q[1] : q[3];
                const unsigned char v = format == PX_FORMAT_YUYV ? q[3] : q[1];
                // The row is passed as it is, because 4:2:2 halves chroma across but not down.
                mismatches += u != planes.cbAt(x, y);
                mismatches += v != planes.crAt(x, y);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

namespace {

// Copies a window out of a whole decode whose rows are tightly packed. Nothing checks the bounds,
// so the caller must keep the window inside. In RGB at 227 wide, the window at 17,3 starts at byte
// (3 * 227 + 17) * 3 = 2094.
Bytes cropOf(const Decoded& whole, int bpp, int x, int y, int w, int h) {
    Bytes out;
    for (int r = 0; r < h; ++r) {
        const unsigned char* from = whole.pixels.data() + (static_cast<std::size_t>(y + r) * whole.width + x) * bpp;
        out.insert(out.end(), from, from + static_cast<std::size_t>(w) * bpp);
    }
    return out;
}

}  // namespace

// A region is the same pixels as the whole decode there, also where its edges fall on block
// and chroma-sample boundaries (libjpeg's cropped upsampling needs its neighbours).
TEST(KivcodecDecode, RegionsEqualTheWholeDecodeAtBlockEdges) {
    struct Region {
        int x, y, w, h;
    };
    // Chosen for the 227x149 picture: windows on block edges, one that starts off them at 17,3, a
    // single pixel, a full-height strip, and two that end exactly at the right and bottom edges
    // (224 + 3 = 227, 128 + 21 = 149).
    const Region regions[] = {{16, 16, 32, 16}, {0, 0, 16, 16},    {17, 3, 45, 29},  {32, 8, 1, 1},
                              {8, 0, 8, 149},   {224, 128, 3, 21}, {0, 100, 227, 49}};
    for (const char* file : {"ijg/testorig.jpg", "reftest/progressive3.jpg"}) {
        const Bytes jpeg = readFile(testdataPath(file));
        for (uint32_t format : {PX_FORMAT_RGB8, PX_FORMAT_GREY, PX_FORMAT_BGRA}) {
            const Decoded whole = decodeAs(jpeg, format);
            ASSERT_EQ(whole.status, KIVCODEC_OK);
            const int bpp = format == PX_FORMAT_GREY ? 1 : format == PX_FORMAT_RGB8 ? 3 : 4;
            for (const Region& r : regions) {
                // The second stream has its own size, so windows that would leave the picture are
                // skipped rather than expected to fail.
                if (r.x + r.w > whole.width || r.y + r.h > whole.height) continue;
                SCOPED_TRACE(std::string(file) + " " + fourccName(format) + " " + std::to_string(r.x) + "," +
                             std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
                kivcodec_context* ctx = kivcodec_create();
                kivcodec_decode_options options;
                kivcodec_decode_options_init(&options);
                options.format = format;
                options.region_x = r.x, options.region_y = r.y, options.region_width = r.w, options.region_height = r.h;
                const Decoded d = decodeWith(ctx, jpeg, options);
                kivcodec_destroy(ctx);
                ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
                EXPECT_EQ(d.width, r.w);
                EXPECT_EQ(d.height, r.h);
                EXPECT_TRUE(d.pixels == cropOf(whole, bpp, r.x, r.y, r.w, r.h));
            }
        }
    }
}

// Cuts a window out of the planar layout and finds the same samples in the whole decode, with the
// window's origin halved for chroma.
TEST(KivcodecDecode, YuvRegionsAreTheWholeDecodesWindow) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    const Decoded whole = decodeAs(jpeg, PX_FORMAT_YUVP);
    ASSERT_EQ(whole.status, KIVCODEC_OK);
    const int W = whole.width, H = whole.height, CW = (W + 1) / 2, CH = (H + 1) / 2;
    // The origin is even, as 4:2:0 demands, while the sides are odd, so the chroma window rounds
    // up to 31x23. In the whole decode it starts at chroma column 9, row 17.
    const int x = 18, y = 34, w = 61, h = 45;
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.format = PX_FORMAT_YUVP;
    options.region_x = x, options.region_y = y, options.region_width = w, options.region_height = h;
    const Decoded d = decodeWith(ctx, jpeg, options);
    ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    int mismatches = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) mismatches += d.pixels[r * w + c] != whole.pixels[(y + r) * W + x + c];
    // Plane 0 is U and plane 1 is V. With a 114x75 chroma plane in the whole decode, the first U
    // sample compared is at 227 * 149 + 17 * 114 + 9 = 35770.
    for (int plane = 0; plane < 2; ++plane)
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c)
                mismatches += d.pixels[w * h + plane * cw * ch + r * cw + c] !=
                              whole.pixels[W * H + plane * CW * CH + (y / 2 + r) * CW + x / 2 + c];
    EXPECT_EQ(mismatches, 0);
    // A 4:2:0 window cannot start between chroma samples.
    options.region_x = 17;
    EXPECT_EQ(decodeWith(ctx, jpeg, options).status, KIVCODEC_ERROR_INVALID_ARGUMENT);
    // Goes back to column 0, so that the width of 228, one past the right edge, is the sole reason
    // for refusal.
    options.region_x = 0, options.region_width = W + 1;
    EXPECT_EQ(decodeWith(ctx, jpeg, options).status, KIVCODEC_ERROR_INVALID_ARGUMENT);
    kivcodec_destroy(ctx);
}

// Into the caller's planes: each row at its stride, the bytes between rows left as they were.
TEST(KivcodecDecode, CallerStridesLeaveThePaddingUntouched) {
    const Bytes jpeg = readFile(testdataPath("reftest/mozilla/jpg-size-33x33.jpg"));
    for (uint32_t format :
         {PX_FORMAT_RGB8, PX_FORMAT_ABGR, PX_FORMAT_GREY, PX_FORMAT_NV21, PX_FORMAT_YV12, PX_FORMAT_YUYV}) {
        SCOPED_TRACE(fourccName(format));
        const Decoded tight = decodeAs(jpeg, format);
        ASSERT_EQ(tight.status, KIVCODEC_OK);
        // For a decode into the caller's memory the record is an input: format, size, strides and
        // plane pointers must be filled in before the call.
        kivcodec_planes planes{};
        planes.format = format;
        planes.width = tight.width;
        planes.height = tight.height;
        // The tight layout's planes, each row given 13 bytes of padding.
        kivcodec_planes tightPlanes{};
        kivcodec_context* ctx = kivcodec_create();
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.format = format;
        ASSERT_EQ(kivcodec_decode(ctx, jpeg.data(), jpeg.size(), &options, &tightPlanes), KIVCODEC_OK);
        std::vector<Bytes> buffers;
        int rowsOf[3] = {};
        // The first null pointer marks the end of the planes, so the loop runs once for RGB, grey
        // and YUYV, twice for NV21 and three times for YV12.
        for (int p = 0; p < 3 && tightPlanes.data[p]; ++p) {
            // Planes after the first hold chroma at half height, rounded up: 17 rows for a height
            // of 33. The single-plane layouts never reach that branch.
            rowsOf[p] = p == 0 ? tight.height : (tight.height + 1) / 2;
            planes.stride[p] = tightPlanes.stride[p] + 13;
            buffers.emplace_back(static_cast<std::size_t>(planes.stride[p]) * rowsOf[p], 0xA5);
        }
        // The pointers are taken after the last buffer has been added, so no later growth of the
        // vector needs to be thought about.
        for (std::size_t p = 0; p < buffers.size(); ++p) planes.data[p] = buffers[p].data();
        ASSERT_EQ(kivcodec_decode_into(ctx, jpeg.data(), jpeg.size(), &options, &planes), KIVCODEC_OK)
            << kivcodec_last_error(ctx);
        for (std::size_t p = 0; p < buffers.size(); ++p)
            for (int r = 0; r < rowsOf[p]; ++r) {
                const unsigned char* row = buffers[p].data() + static_cast<std::size_t>(r) * planes.stride[p];
                // Rows are compared one at a time because the two images differ in stride. Offsets
                // are row times stride on both sides.
                EXPECT_EQ(std::memcmp(row, tightPlanes.data[p] + static_cast<std::size_t>(r) * tightPlanes.stride[p],
                                      tightPlanes.stride[p]),
                          0)
                    << "plane " << p << " row " << r;
                // The 13 bytes after each row must still hold the 0xA5 fill. The buffers include
                // this padding after the last row too, so a write past the end of that row is
                // caught as well.
                for (int pad = tightPlanes.stride[p]; pad < planes.stride[p]; ++pad)
                    ASSERT_EQ(row[pad], 0xA5) << "plane " << p << " row " << r;
            }
        // Planes of another size are refused, not written.
        planes.width += 2;
        // The width now says 35 for a 33-pixel picture. The status is the too-small one although
        // the size stated is larger, so it stands for a size that does not match.
        EXPECT_EQ(kivcodec_decode_into(ctx, jpeg.data(), jpeg.size(), &options, &planes),
                  KIVCODEC_ERROR_BUFFER_TOO_SMALL);
        // One call on plane 0 gives back the whole picture. The other plane pointers are not freed
        // separately.
        kivcodec_free(tightPlanes.data[0]);
        kivcodec_destroy(ctx);
    }
}

// An older caller's options record, shorter than today's: what it does not reach keeps its
// default, whatever lies in memory after it.
TEST(KivcodecDecode, ShortOptionsRecordsTakeDefaultsForTheRest) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    kivcodec_decode_options options;
    // Every field past the stated size then holds 0x7F bytes. Read as a scale or a region they
    // would spoil the decode, so success shows that they were ignored.
    std::memset(&options, 0x7F, sizeof options);
    options.size = offsetof(kivcodec_decode_options, scale_eighths);
    options.format = PX_FORMAT_RGB8;
    options.flags = 0;
    kivcodec_context* ctx = kivcodec_create();
    const Decoded d = decodeWith(ctx, jpeg, options);
    kivcodec_destroy(ctx);
    ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
    // The full 227x149 means that the scale fell back to its default of 8/8.
    EXPECT_EQ(d.width, 227);
    EXPECT_EQ(d.height, 149);
}

// Reads the header with a 4/8 scale set. The stream's own facts must stay unscaled, and the output
// fields alone follow the options.
TEST(KivcodecDecode, HeaderFactsAndOutputSize) {
    const Bytes jpeg = readFile(testdataPath("reftest/progressive3.jpg"));
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.scale_eighths = 4;
    kivcodec_header header{};
    header.size = sizeof header;
    ASSERT_EQ(kivcodec_read_header(ctx, jpeg.data(), jpeg.size(), &options, &header), KIVCODEC_OK);
    tjhandle tj = tjInitDecompress();
    int w, h, sub, space;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
    tjDestroy(tj);
    EXPECT_EQ(header.kind, static_cast<uint32_t>(KIVCODEC_KIND_JPEG));
    EXPECT_EQ(header.width, w);
    EXPECT_EQ(header.height, h);
    EXPECT_EQ(header.components, 3);
    EXPECT_EQ(header.precision, 8);
    EXPECT_EQ(header.colour_space, static_cast<uint32_t>(KIVCODEC_COLOUR_YCBCR));
    EXPECT_TRUE(header.flags & KIVCODEC_HEADER_PROGRESSIVE);
    // Half size rounded up, as in the decode itself, so a caller can allocate from these two
    // fields.
    EXPECT_EQ(header.output_width, (w + 1) / 2);
    EXPECT_EQ(header.output_height, (h + 1) / 2);
    // The options leave the format at 0, and for this colour stream the header names RGB8 as what
    // a decode will give.
    EXPECT_EQ(header.output_format, PX_FORMAT_RGB8);
    kivcodec_destroy(ctx);
}

// Large photographs decode on the pool (in bands of rows where the stream allows it) with the
// very pixels of one thread and of TurboJPEG.
TEST(KivcodecDecode, LargePhotographsEqualTurboJpegOnAnyThreadCount) {
    for (const char* photo : {"nature/Garden.jpg", "nature/GreenMeadow.jpg"}) {
        const Bytes jpeg = readFile(debianPhoto(photo));
        // RGB, BGRA and grey: one 3-byte, one 4-byte and one single-channel output.
        for (const RgbCase& c : {kRgbCases[0], kRgbCases[3], kRgbCases[6]}) {
            SCOPED_TRACE(std::string(photo) + " " + fourccName(c.format));
            int w = 0, h = 0;
            const Bytes expected = turboScaled(jpeg, 8, c.tjFormat, w, h);
            // 1 keeps the decode on one thread, and 0, the default, leaves the number to the
            // library. Both are held against the same TurboJPEG pixels, so they must also equal
            // each other.
            for (int threads : {1, 0}) {
                kivcodec_context* ctx = kivcodec_create();
                kivcodec_decode_options options;
                kivcodec_decode_options_init(&options);
                options.format = c.format;
                options.threads = threads;
                const Decoded d = decodeWith(ctx, jpeg, options);
                kivcodec_destroy(ctx);
                ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
                EXPECT_TRUE(d.pixels == expected) << threads << " threads";
            }
        }
    }
}

// The YUV layouts of large pictures decode on the pool too: restart streams (the library's own
// encodes) in pieces, baseline streams in bands, with the very bytes of one thread.
TEST(KivcodecDecode, LargeYuvDecodesAreTheSameOnAnyThreadCount) {
    const Bytes garden = readFile(debianPhoto("nature/Garden.jpg"));
    const Bytes blinds = readFile(debianPhoto("nature/Blinds.jpg"));  // 4:2:2
    // The library's own stream of the same picture: a restart marker after every MCU row.
    const Decoded rgb = decodeAs(garden, PX_FORMAT_RGB8);
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_RGB8;
    planes.width = rgb.width, planes.height = rgb.height, planes.stride[0] = rgb.width * 3;
    // The planes record serves input and output with one non-const pointer type, so a source that
    // is const here needs the cast.
    planes.data[0] = const_cast<uint8_t*>(rgb.pixels.data());
    kivcodec_context* ctx = kivcodec_create();
    void* stream = nullptr;
    size_t size = 0;
    // Null options mean the defaults, and the restart markers come from the default restart_rows
    // of 1. If that default changed, the "restarts" cases would no longer test a restart stream.
    ASSERT_EQ(kivcodec_encode(ctx, &planes, nullptr, &stream, &size), KIVCODEC_OK);
    // Copies the stream so that the library's buffer can be released at once.
    const Bytes restarts(static_cast<uint8_t*>(stream), static_cast<uint8_t*>(stream) + size);
    kivcodec_free(stream);
    struct Case {
        const char* name;
        const Bytes* jpeg;
        uint32_t format;
    };
    const Case cases[] = {{"restarts", &restarts, PX_FORMAT_NV21},
                          {"restarts", &restarts, PX_FORMAT_YUYV},
                          {"baseline", &garden, PX_FORMAT_NV12},
                          {"4:2:2", &blinds, PX_FORMAT_YVYU},
                          {"4:2:2", &blinds, PX_FORMAT_NV21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + fourccName(c.format));
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.format = c.format;
        options.threads = 1;
        // The one-thread decode is the reference, and the same options with threads set to 0 must
        // reproduce it.
        const Decoded one = decodeWith(ctx, *c.jpeg, options);
        ASSERT_EQ(one.status, KIVCODEC_OK) << one.error;
        options.threads = 0;
        const Decoded many = decodeWith(ctx, *c.jpeg, options);
        ASSERT_EQ(many.status, KIVCODEC_OK) << many.error;
        EXPECT_TRUE(one.pixels == many.pixels);
        // These two layouts begin with a plain luma plane, which can be checked against the coded
        // samples directly. Chroma is covered here by the comparison of the two decodes.
        if (c.format == PX_FORMAT_NV21 || c.format == PX_FORMAT_NV12) {
            Planes coded;
            ASSERT_TRUE(turboDecodePlanes(*c.jpeg, coded));
            int mismatches = 0;
            for (int y = 0; y < many.height; ++y)
                for (int x = 0; x < many.width; ++x)
                    mismatches += many.pixels[static_cast<std::size_t>(y) * many.width + x] != coded.lumaAt(x, y);
            EXPECT_EQ(mismatches, 0);
        }
    }
    kivcodec_destroy(ctx);
}

// Restart streams decode to RGB and grey in pieces of intervals on the pool: TurboJPEG's pixels
// for every sampling, interval length and colour space, also at the pieces' edges.
TEST(KivcodecDecode, RestartStreamsDecodeInPiecesToTurboJpegsPixels) {
    const Decoded rgb = decodeAs(readFile(debianPhoto("nature/Garden.jpg")), PX_FORMAT_RGB8);
    ASSERT_EQ(rgb.status, KIVCODEC_OK);
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_RGB8;
    planes.width = rgb.width, planes.height = rgb.height - 3, planes.stride[0] = rgb.width * 3;  // a partial last row
    planes.data[0] = const_cast<uint8_t*>(rgb.pixels.data());
    struct Case {
        uint32_t sampling;
        uint32_t flags;
        int restartRows;
    };
    // Varies one property at a time: the sampling changes the MCU height, the interval spans 1 to
    // 3 rows, and the last case has no chroma.
    const Case cases[] = {{KIVCODEC_SAMPLING_420, 0, 1},
                          {KIVCODEC_SAMPLING_420, 0, 3},
                          {KIVCODEC_SAMPLING_422, 0, 2},
                          {KIVCODEC_SAMPLING_444, 0, 1},
                          {KIVCODEC_SAMPLING_420, KIVCODEC_ENCODE_GREY, 1}};
    kivcodec_context* ctx = kivcodec_create();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampling) + " restart " + std::to_string(c.restartRows) +
                     (c.flags ? " grey" : ""));
        kivcodec_encode_options e;
        kivcodec_encode_options_init(&e);
        e.sampling = c.sampling;
        e.flags = c.flags;
        e.restart_rows = c.restartRows;
        void* stream = nullptr;
        size_t size = 0;
        ASSERT_EQ(kivcodec_encode(ctx, &planes, &e, &stream, &size), KIVCODEC_OK);
        const Bytes jpeg(static_cast<uint8_t*>(stream), static_cast<uint8_t*>(stream) + size);
        kivcodec_free(stream);
        // RGB, ARGB and grey outputs, including colour outputs from the grey stream.
        for (const RgbCase& out : {kRgbCases[0], kRgbCases[4], kRgbCases[6]}) {
            int w = 0, h = 0;
            const Bytes expected = turboScaled(jpeg, 8, out.tjFormat, w, h);
            kivcodec_decode_options d;
            kivcodec_decode_options_init(&d);
            d.format = out.format;
            // The thread count stays at its default of 0, so the pool may be used. TurboJPEG's
            // decode is the reference.
            const Decoded many = decodeWith(ctx, jpeg, d);
            ASSERT_EQ(many.status, KIVCODEC_OK) << many.error;
            EXPECT_TRUE(many.pixels == expected) << fourccName(out.format);
        }
        // A marker out of order, or the stream cut short: the one-thread decode, with its warning.
        Bytes misnumbered = jpeg;
        // Starts halfway so that the marker hit lies among the coded data. Restart markers are FF
        // D0 to FF D7, and a coded FF byte is followed by a stuffed 00, so the search cannot
        // mistake data for a marker.
        for (std::size_t i = misnumbered.size() / 2; i + 1 < misnumbered.size(); ++i)
            if (misnumbered[i] == 0xFF && misnumbered[i + 1] >= 0xD0 && misnumbered[i + 1] <= 0xD7) {
                // Moves the number on by 3 and wraps at 8: D6 becomes D0 + ((6 + 3) & 7) = D1. It
                // stays a valid restart marker, but not the one the decoder waits for.
                misnumbered[i + 1] = static_cast<uint8_t>(0xD0 + ((misnumbered[i + 1] - 0xD0 + 3) & 7));
                break;
            }
        // Drops the last third, and the end-of-image marker with it.
        const Bytes cutShort(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3));
        // The cast gives both list entries the same pointer type, without which the loop's element
        // type could not be deduced.
        for (const Bytes* damaged : {static_cast<const Bytes*>(&misnumbered), &cutShort}) {
            Bytes expected;
            int w = 0, h = 0;
            ASSERT_TRUE(turboDecode(*damaged, TJPF_RGB, expected, w, h));
            const Decoded d = decodeAs(*damaged, PX_FORMAT_RGB8);
            ASSERT_EQ(d.status, KIVCODEC_OK) << d.error;
            // Asks for at least one warning, since the number depends on how the decoder finds its
            // way again.
            EXPECT_GE(d.warnings.count, 1);
            EXPECT_TRUE(d.pixels == expected);
        }
    }
    kivcodec_destroy(ctx);
}

// Restart intervals inside MCU rows, as some cameras write them, decode on the pool too: TurboJPEG's
// pixels without a warning; a marker dropped gives one thread's pixels and warning.
TEST(KivcodecDecode, RestartIntervalsInsideRowsEqualTurboJpeg) {
    // At 1400 pixels a row has 88 MCUs of 16 pixels. Neither 7 nor 13 divides 88, so restarts fall
    // at shifting places within the rows, and 132 makes every second one fall mid-row.
    for (int interval : {7, 13, 132}) {  // 132: a row and a half of 4:2:0 MCUs
        SCOPED_TRACE("restart every " + std::to_string(interval) + " MCUs");
        JpegEncoding e{"restarts", 1400, 1000};
        e.restartMcus = interval;
        const Bytes jpeg = libjpegEncode(e);
        int w = 0, h = 0;
        const Bytes expected = turboScaled(jpeg, 8, TJPF_RGB, w, h);
        const Decoded many = decodeAs(jpeg, PX_FORMAT_RGB8);
        ASSERT_EQ(many.status, KIVCODEC_OK) << many.error;
        EXPECT_EQ(many.warnings.count, 0);
        EXPECT_TRUE(many.pixels == expected);
        Bytes dropped = jpeg;
        // The offsets point at a marker's second byte, so minus 1 gives its FF. Index 40 is the
        // limit for an interval of 132: 88 * 63 MCUs make 42 intervals with 41 markers between
        // them. A smaller picture would need a lower index.
        const std::size_t marker = restartMarkerOffsets(jpeg)[40] - 1;
        // Removes both bytes, so the data of two intervals run together and the markers after them
        // are one number off.
        dropped.erase(dropped.begin() + static_cast<long>(marker), dropped.begin() + static_cast<long>(marker) + 2);
        kivcodec_context* ctx = kivcodec_create();
        kivcodec_decode_options options;
        kivcodec_decode_options_init(&options);
        options.format = PX_FORMAT_RGB8;
        options.threads = 1;
        const Decoded one = decodeWith(ctx, dropped, options);
        kivcodec_destroy(ctx);
        const Decoded damaged = decodeAs(dropped, PX_FORMAT_RGB8);
        // Compares with the one-thread result and not with a fixed status. What matters is that
        // the pool changes nothing.
        ASSERT_EQ(damaged.status, one.status) << damaged.error;
        EXPECT_GE(damaged.warnings.count, 1);
        EXPECT_EQ(damaged.warnings.count, one.warnings.count);
        EXPECT_TRUE(damaged.pixels == one.pixels);
    }
}

// Bytes that belong to no code before a marker: before the end of the image, before the marker
// that ends the first piece of intervals and before ones inside a piece, as many as libjpeg's bit
// reader may already hold (counted at the restart, warned about at a later marker) and more. The pool gives the one-thread decode's status, warnings and
// pixels, in strict mode too.
TEST(KivcodecDecode, ExtraneousBytesInRestartStreamsDecodeAsOnOneThread) {
    JpegEncoding e{"restarts", 1400, 1000};
    e.restartRows = 1;
    const Bytes jpeg = libjpegEncode(e);
    const std::vector<std::size_t> markers = restartMarkerOffsets(jpeg);
    // Guards the fixed indices used below. One restart per MCU row gives 62 markers for the 63
    // rows of this picture.
    ASSERT_GT(markers.size(), 12u);
    // Holds no FF, so none of these bytes can be read as the start of a marker. The largest count
    // below uses all nine, and a larger one would read past the end.
    const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x01, 0x23, 0x45};
    // The image ends with the two-byte end marker, so size - 2 is just before it. For the restart
    // markers, minus 1 steps from the second byte back to the FF.
    for (const std::size_t before :
         {jpeg.size() - 2, markers[0] - 1, markers[4] - 1, markers[7] - 1, markers.back() - 1}) {
        for (int count : {1, 3, 9}) {
            Bytes s = jpeg;
            s.insert(s.begin() + static_cast<long>(before), junk.begin(), junk.begin() + count);
            for (uint32_t flags : {0u, static_cast<uint32_t>(KIVCODEC_DECODE_STRICT)}) {
                SCOPED_TRACE(std::to_string(count) + " bytes at " + std::to_string(before) + (flags ? ", strict" : ""));
                kivcodec_decode_options options;
                kivcodec_decode_options_init(&options);
                options.format = PX_FORMAT_RGB8;
                options.flags = flags;
                options.threads = 1;
                // Both decodes share one context, so the test also needs the warnings to start
                // afresh with each call: a count carried over from the first would make the second
                // differ.
                kivcodec_context* ctx = kivcodec_create();
                const Decoded one = decodeWith(ctx, s, options);
                options.threads = 0;
                const Decoded pool = decodeWith(ctx, s, options);
                kivcodec_destroy(ctx);
                // None of the four checks fixes an absolute value. Strict mode may fail the
                // stream, as long as the pool fails it in the same way.
                EXPECT_EQ(pool.status, one.status) << pool.error;
                EXPECT_EQ(pool.warnings.count, one.warnings.count);
                EXPECT_EQ(std::string(pool.warnings.first_text), std::string(one.warnings.first_text));
                EXPECT_TRUE(pool.pixels == one.pixels);
            }
        }
    }
}

// The DCT of a decode: libjpeg's fast integer DCT gives TurboJPEG's fast-DCT pixels, which differ
// from the accurate default; an unknown method is refused.
TEST(KivcodecDecode, DctMethodIsLibjpegs) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.format = PX_FORMAT_RGB8;
    kivcodec_context* ctx = kivcodec_create();
    const Decoded accurate = decodeWith(ctx, jpeg, options);
    options.dct = KIVCODEC_DCT_FAST;
    const Decoded fast = decodeWith(ctx, jpeg, options);
    // The first value after the last known method.
    options.dct = KIVCODEC_DCT_FLOAT + 1;
    const Decoded unknown = decodeWith(ctx, jpeg, options);
    // The results stay usable after this, because each Decoded holds its own pixels and status.
    kivcodec_destroy(ctx);
    ASSERT_EQ(fast.status, KIVCODEC_OK) << fast.error;
    EXPECT_EQ(unknown.status, KIVCODEC_ERROR_INVALID_ARGUMENT);
    tjhandle tj = tjInitDecompress();
    // 227x149 in RGB, tightly packed: 101469 bytes.
    Bytes want(227 * 149 * 3);
    ASSERT_EQ(0, tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), want.data(), 227, 0, 149,
                               TJPF_RGB, TJFLAG_FASTDCT));
    tjDestroy(tj);
    EXPECT_EQ(want, fast.pixels);
    // Without this check, an option that had no effect could go unnoticed if the default were the
    // fast method.
    EXPECT_NE(accurate.pixels, fast.pixels);
    // The encode's forward DCT: each method a stream of its own, an unknown one refused.
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_RGB8, planes.width = 227, planes.height = 149;
    planes.stride[0] = 227 * 3;
    planes.data[0] = const_cast<uint8_t*>(accurate.pixels.data());
    Bytes streams[3];
    ctx = kivcodec_create();
    // Runs one value past the last known method, so the final pass is the refused one.
    for (uint32_t dct = KIVCODEC_DCT_INT; dct <= KIVCODEC_DCT_FLOAT + 1; ++dct) {
        kivcodec_encode_options encode;
        kivcodec_encode_options_init(&encode);
        encode.dct = dct;
        void* out = nullptr;
        size_t size = 0;
        const int status = kivcodec_encode(ctx, &planes, &encode, &out, &size);
        EXPECT_EQ(status, dct <= KIVCODEC_DCT_FLOAT ? KIVCODEC_OK : KIVCODEC_ERROR_INVALID_ARGUMENT) << dct;
        // The method number is the index into streams. The refused value has no slot there and no
        // stream to copy, so it must not get this far.
        if (dct <= KIVCODEC_DCT_FLOAT)
            streams[dct].assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
        kivcodec_free(out);
    }
    kivcodec_destroy(ctx);
    // Both other methods are compared with the integer one, so a method that is accepted but
    // ignored would give an equal stream and fail.
    EXPECT_NE(streams[0], streams[1]);
    EXPECT_NE(streams[0], streams[2]);
}
