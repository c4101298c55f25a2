// Encoding through the codec interface: cjpeg's very bytes without restart markers, the same
// pixels with them, TurboJPEG's bytes from planes, the same stream on any number of threads, and
// metadata written as given.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PXImage.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "test_files.h"
#include "turbo.h"

using namespace kivtest;

namespace {

// Pixels are tightly packed RGB, three bytes each and no row padding. Both rgbPlanes, which sets
// the stride to width * 3, and cjpeg, which appends the buffer as the body of a PPM, depend on
// that layout.
struct Picture {
    int width = 0, height = 0;
    Bytes rgb;
};

Picture photo(int width, int height) {
    Picture p;
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    int w = 0, h = 0;
    Bytes rgb;
    turboDecode(jpeg, TJPF_RGB, rgb, w, h);
    // Tiled up to the size asked for, mirrored so that the tiles meet smoothly.
    p.width = width, p.height = height;
    // The cast comes first so that the whole product is computed in size_t rather than in int.
    p.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Odd tiles run backwards, so the pixels on both sides of a seam are equal. With a
            // tile 4 wide, x = 3, 4, 5 give tx = 3, 3, 2, and x = 7, 8 give 0, 0. Plain repetition
            // would put a hard edge at each seam.
            const int tx = (x / w) % 2 ? w - 1 - x % w : x % w, ty = (y / h) % 2 ? h - 1 - y % h : y % h;
            std::memcpy(&p.rgb[(static_cast<std::size_t>(y) * width + x) * 3],
                        &rgb[(static_cast<std::size_t>(ty) * w + tx) * 3], 3);
        }
    return p;
}

// The planes borrow p.rgb instead of copying it, so the Picture has to outlive them and must not
// be resized meanwhile. The const_cast is there because the data pointers are not const.
kivcodec_planes rgbPlanes(const Picture& p) {
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_RGB8;
    planes.width = p.width;
    planes.height = p.height;
    planes.stride[0] = p.width * 3;
    planes.data[0] = const_cast<uint8_t*>(p.rgb.data());
    return planes;
}

// Each call creates and destroys its own context, so no encode can lean on state left by an
// earlier one. Without a status pointer a failure fails the test; with one, the result code goes
// to the caller, who is expected to check it.
Bytes encodeWith(const kivcodec_planes& planes, const kivcodec_encode_options& options, int* status = nullptr) {
    kivcodec_context* ctx = kivcodec_create();
    void* jpeg = nullptr;
    size_t size = 0;
    const int rc = kivcodec_encode(ctx, &planes, &options, &jpeg, &size);
    if (status) *status = rc;
    // The error text is fetched while the context still exists, before the destroy below.
    EXPECT_TRUE(status || rc == KIVCODEC_OK) << kivcodec_last_error(ctx);
    // The stream is copied out before kivcodec_free releases it. A refused request that leaves the
    // pointer null and the size 0 gives an empty result, which BadRequestsAreRefusedWithAReason
    // checks for.
    Bytes out(static_cast<uint8_t*>(jpeg), static_cast<uint8_t*>(jpeg) + size);
    kivcodec_free(jpeg);
    kivcodec_destroy(ctx);
    return out;
}

// The init call must come first: it fills the fields that have no parameter here, such as threads,
// metadata and density, and would overwrite the four set after it. A restartRows of 0 asks for no
// restart markers.
kivcodec_encode_options optionsFor(int quality, uint32_t sampling, uint32_t flags, int restartRows) {
    kivcodec_encode_options o;
    kivcodec_encode_options_init(&o);
    o.quality = quality;
    o.sampling = sampling;
    o.flags = flags;
    o.restart_rows = restartRows;
    return o;
}

// cjpeg's stream of the same pixels (a PPM, or PGM for grey).
Bytes cjpeg(const Picture& p, const std::string& arguments) {
    const std::string dir = makeTempDir();
    const std::string in = dir + "/in.ppm", out = dir + "/out.jpg";
    // The header is the P6 magic, the size and the maximum sample value 255; one newline separates
    // it from the raw pixels. The input is colour for grey output too, where cjpeg's own
    // -grayscale switch does the conversion.
    const std::string head = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    Bytes ppm(head.begin(), head.end());
    ppm.insert(ppm.end(), p.rgb.begin(), p.rgb.end());
    if (!writeFile(in, ppm)) return {};
    const std::string command = "cjpeg " + arguments + " -outfile " + out + " " + in;
    // An empty result means that the reference could not be made, for instance because the shell
    // found no cjpeg.
    if (std::system(command.c_str()) != 0) return {};
    return readFile(out);
}

}  // namespace

// Without restart markers the stream is cjpeg's, byte for byte, for each quality, sampling and
// coding choice; the RGB orders with alpha give the same stream as packed RGB.
TEST(KivcodecEncode, WithoutRestartMarkersTheStreamIsCjpegs) {
    // Neither side is a multiple of 8 or 16 (301 = 18 * 16 + 13, 203 = 12 * 16 + 11), so the right
    // and bottom MCUs are partly filled in every case and the edge padding has to match cjpeg's as
    // well.
    const Picture p = photo(301, 203);
    struct Case {
        int quality;
        uint32_t sampling;
        uint32_t flags;
        const char* arguments;
    };
    // The 4:2:0 cases pass no -sample switch because 2x2 is cjpeg's default.
    const Case cases[] = {{75, KIVCODEC_SAMPLING_420, 0, "-quality 75"},
                          {90, KIVCODEC_SAMPLING_422, 0, "-quality 90 -sample 2x1"},
                          {95, KIVCODEC_SAMPLING_444, 0, "-quality 95 -sample 1x1"},
                          {85, KIVCODEC_SAMPLING_420, KIVCODEC_ENCODE_PROGRESSIVE, "-quality 85 -progressive"},
                          {85, KIVCODEC_SAMPLING_420, KIVCODEC_ENCODE_OPTIMIZE, "-quality 85 -optimize"},
                          {60, KIVCODEC_SAMPLING_420, KIVCODEC_ENCODE_GREY, "-quality 60 -grayscale"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Bytes expected = cjpeg(p, c.arguments);
        ASSERT_FALSE(expected.empty()) << "cjpeg (libjpeg-turbo-progs) must be installed";
        const kivcodec_encode_options o = optionsFor(c.quality, c.sampling, c.flags, 0);
        EXPECT_TRUE(encodeWith(rgbPlanes(p), o) == expected);
    }
    // BGRA with a stride of its own: the same stream.
    Bytes bgra(static_cast<std::size_t>(p.width + 3) * p.height * 4, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* s = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
            unsigned char* d = &bgra[(static_cast<std::size_t>(y) * (p.width + 3) + x) * 4];
            // Blue goes first, and alpha gets a value that is neither 0 nor 255, so blending or
            // premultiplying by it would change the stream.
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0x11;
        }
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_BGRA;
    planes.width = p.width;
    planes.height = p.height;
    // The stride counts bytes, not pixels: (301 + 3) * 4 = 1216, of which the last 12 in each row
    // are padding.
    planes.stride[0] = (p.width + 3) * 4;
    planes.data[0] = bgra.data();
    EXPECT_TRUE(encodeWith(planes, optionsFor(75, KIVCODEC_SAMPLING_420, 0, 0)) == cjpeg(p, "-quality 75"));
}

// The default writes a restart marker every row of MCUs: the pixels stay cjpeg's.
TEST(KivcodecEncode, RestartMarkersKeepThePixels) {
    const Picture p = photo(301, 203);
    // The options stay exactly as init leaves them, so comparing with "-quality 90 -restart 1"
    // also pins the defaults: quality 90, 4:2:0 and a marker after each MCU row.
    kivcodec_encode_options o;
    kivcodec_encode_options_init(&o);
    const Bytes ours = encodeWith(rgbPlanes(p), o);
    const Bytes theirs = cjpeg(p, "-quality 90 -restart 1");
    EXPECT_TRUE(ours == theirs);
    Bytes a, b;
    int w, h;
    ASSERT_TRUE(turboDecode(ours, TJPF_RGB, a, w, h));
    // The second decode is of a cjpeg stream without restart markers, so equal pixels show that
    // the markers alter only the coding.
    ASSERT_TRUE(turboDecode(cjpeg(p, "-quality 90"), TJPF_RGB, b, w, h));
    EXPECT_TRUE(a == b);
}

// However many chunks the thread count cuts the frame into: one stream on any number of threads,
// with the frame spread over the pool or not.
TEST(KivcodecEncode, TheStreamIsTheSameOnAnyNumberOfThreads) {
    // At 4:2:0 the height gives 46 MCU rows, the last one half filled (728 = 45 * 16 + 8). With a
    // restart every 3 rows that makes 15 full intervals and one of a single row, so the work does
    // not divide evenly.
    const Picture p = photo(1280, 728);
    // One byte of luma per pixel plus half as much chroma. The formula is exact because both sides
    // are even.
    Bytes nv21(static_cast<std::size_t>(p.width) * p.height * 3 / 2);
    kivcodec_planes yuv{};
    {
        // NV21 from the RGB picture by the toolkit's own conversion.
        PXImage* rgb = PXImage_createWrap(const_cast<uint8_t*>(p.rgb.data()), p.width, p.height, PX_FORMAT_RGB8,
                                          static_cast<int>(p.rgb.size()), 0);
        // Both images wrap existing memory, so the conversion writes straight into nv21. The
        // pixels are used long after the wrappers are destroyed.
        PXImage* out = PXImage_createWrap(nv21.data(), p.width, p.height, PX_FORMAT_NV21, static_cast<int>(nv21.size()),
                                          0);
        ASSERT_EQ(PXImage_convert(rgb, out), 0);
        PXImage_destroy(rgb);
        PXImage_destroy(out);
        yuv.format = PX_FORMAT_NV21;
        yuv.width = p.width;
        yuv.height = p.height;
        // A chroma row holds 640 pairs of V and U, 1280 bytes, hence the same stride as luma. The
        // chroma plane starts right after the width * height luma bytes.
        yuv.stride[0] = yuv.stride[1] = p.width;
        yuv.data[0] = nv21.data();
        yuv.data[1] = nv21.data() + static_cast<std::size_t>(p.width) * p.height;
    }
    for (const kivcodec_planes* planes : {&yuv}) {
        for (int restart : {1, 3}) {
            SCOPED_TRACE(fourccName(planes->format) + " restart " + std::to_string(restart));
            kivcodec_encode_options o = optionsFor(85, KIVCODEC_SAMPLING_420, 0, restart);
            o.threads = 1;
            // The single-threaded stream is the reference for the other thread counts.
            const Bytes one = encodeWith(*planes, o);
            for (int threads : {2, 7, 16}) {
                o.threads = threads;
                EXPECT_TRUE(encodeWith(*planes, o) == one) << threads << " threads";
            }
        }
    }
    const kivcodec_planes rgb = rgbPlanes(p);
    for (uint32_t sampling : {KIVCODEC_SAMPLING_420, KIVCODEC_SAMPLING_444}) {
        kivcodec_encode_options o = optionsFor(85, sampling, 0, 1);
        o.threads = 1;
        const Bytes one = encodeWith(rgb, o);
        // Tying the single-threaded stream to cjpeg's means that the threaded runs below, compared
        // with it, are held to cjpeg's bytes too.
        EXPECT_TRUE(one == cjpeg(p, std::string("-quality 85 -restart 1") + (sampling == 444 ? " -sample 1x1" : "")));
        for (int threads : {2, 7, 16}) {
            o.threads = threads;
            EXPECT_TRUE(encodeWith(rgb, o) == one) << sampling << " on " << threads << " threads";
        }
    }
}

// Noise at quality 100 takes more than the byte a pixel the output is first given: the chunks
// copied into it as they finished and those beyond it make the same stream as one thread.
TEST(KivcodecEncode, AStreamLargerThanTheFirstGuessIsTheSameOnAnyNumberOfThreads) {
    Picture p;
    p.width = 720;
    p.height = 480;
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    uint32_t state = 12345;
    for (uint8_t& byte : p.rgb) {
        // The fixed seed gives the same noise on every run, and unsigned overflow wraps by
        // definition. The top byte is taken because the low bits of such a generator repeat after
        // short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    kivcodec_encode_options o = optionsFor(100, KIVCODEC_SAMPLING_444, 0, 1);
    o.threads = 1;
    const Bytes one = encodeWith(rgbPlanes(p), o);
    // Guards the premise of the test: at 345600 pixels the stream must exceed 353792 bytes, or the
    // path beyond the first buffer would go untested.
    ASSERT_GT(one.size(), static_cast<std::size_t>(p.width) * p.height + 8192);
    for (int threads : {2, 7, 16}) {
        o.threads = threads;
        EXPECT_TRUE(encodeWith(rgbPlanes(p), o) == one) << threads << " threads";
    }
}

// From planes the stream is TurboJPEG's from the same planes; a camera's YUV_420_888 with a
// pixel stride of 2 and padded rows is NV21 or NV12 with strides of their own.
TEST(KivcodecEncode, YuvInputGivesTurboJpegsStreamOfTheSamePlanes) {
    const Picture p = photo(203, 117);
    Bytes y, u, v;
    // Chroma sizes round up, so the odd last column and row keep a sample: 203 by 117 gives 102 by
    // 59.
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    y.resize(static_cast<std::size_t>(p.width) * p.height);
    u.resize(static_cast<std::size_t>(cw) * ch);
    v.resize(u.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<unsigned char>(p.rgb[3 * i] / 2 + p.rgb[3 * i + 1] / 3);
    // U stays within 100 to 136 and V within 118 to 140, with different periods, so exchanged or
    // shifted chroma planes show up in the stream.
    for (std::size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<unsigned char>(100 + i % 37);
        v[i] = static_cast<unsigned char>(140 - i % 23);
    }
    const Bytes expected = turboEncodePlanes(y, u, v, p.width, p.height, TJSAMP_420, 85);
    ASSERT_FALSE(expected.empty());
    const kivcodec_encode_options o = optionsFor(85, KIVCODEC_SAMPLING_420, 0, 0);

    kivcodec_planes yuvp{};
    yuvp.format = PX_FORMAT_YUVP;
    yuvp.width = p.width, yuvp.height = p.height;
    yuvp.stride[0] = p.width, yuvp.stride[1] = yuvp.stride[2] = cw;
    yuvp.data[0] = y.data(), yuvp.data[1] = u.data(), yuvp.data[2] = v.data();
    EXPECT_TRUE(encodeWith(yuvp, o) == expected);

    // The camera's layout: luma rows padded to 256 bytes, V and U interleaved, rows of 256 too.
    const int stride = 256;
    // The padding is filled with values unlike zero so that reading it as picture data would tend
    // to show. Of each 256 bytes, luma uses 203 and chroma 204, two for each of 102 samples.
    Bytes luma(static_cast<std::size_t>(stride) * p.height, 0x33), chroma(static_cast<std::size_t>(stride) * ch, 0x44);
    for (int r = 0; r < p.height; ++r) std::memcpy(&luma[r * stride], &y[r * p.width], p.width);
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            // V comes first in each pair, which is what makes this NV21.
            chroma[r * stride + 2 * c] = v[r * cw + c];
            chroma[r * stride + 2 * c + 1] = u[r * cw + c];
        }
    kivcodec_planes camera{};
    camera.format = PX_FORMAT_NV21;
    camera.width = p.width, camera.height = p.height;
    camera.stride[0] = camera.stride[1] = stride;
    camera.data[0] = luma.data(), camera.data[1] = chroma.data();
    EXPECT_TRUE(encodeWith(camera, o) == expected);
    // The same memory seen from U's pointer is NV12.
    camera.format = PX_FORMAT_NV12;
    // Exchanging the bytes of each pair in a copy puts U first. The stride is even, so no pair
    // straddles two rows.
    Bytes swapped = chroma;
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    camera.data[1] = swapped.data();
    EXPECT_TRUE(encodeWith(camera, o) == expected);
}

TEST(KivcodecEncode, MetadataIsWrittenAfterTheJfifHeaderAndReadBackByteForByte) {
    const Picture p = photo(64, 48);
    // A JPEG segment holds at most 65533 bytes after its length field, and the ICC header takes 14
    // of them, leaving 65519 for the profile. 140000 bytes therefore need three chunks.
    Bytes profile(140000);
    // Mixing in the higher bits keeps the pattern from repeating every 256 bytes: i = 0 gives 0
    // but i = 256 gives 2. Chunks joined in the wrong order would not compare equal.
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<unsigned char>(i ^ (i >> 7));
    const Bytes exif = exifWithOrientation(3, true);
    const Bytes comment{'h', 'e', 'l', 'l', 'o'};
    // The segments only point at exif and comment, which must stay alive until the encode returns.
    // The lengths count the payload alone, without marker or length field.
    const kivcodec_segment segments[] = {{0xE1, static_cast<uint32_t>(exif.size()), exif.data()},
                                         {0xFE, static_cast<uint32_t>(comment.size()), comment.data()}};
    kivcodec_encode_options o = optionsFor(80, KIVCODEC_SAMPLING_420, 0, 1);
    o.segments = segments;
    o.segment_count = 2;
    o.icc_profile = profile.data();
    o.icc_length = static_cast<uint32_t>(profile.size());
    const Bytes jpeg = encodeWith(rgbPlanes(p), o);
    ASSERT_GT(jpeg.size(), profile.size());
    // SOI, then JFIF, then ours.
    EXPECT_EQ(jpeg[3], 0xE0);
    // SOI and the APP0 marker take 4 bytes, and the big-endian length that follows counts itself.
    // A length of 16 gives offset 20, where the next segment's 0xFF stands, with its marker code
    // at 21.
    const std::size_t afterJfif = 4 + ((jpeg[4] << 8) | jpeg[5]);
    EXPECT_EQ(jpeg[afterJfif + 1], 0xE1);

    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options d;
    kivcodec_decode_options_init(&d);
    d.flags = KIVCODEC_DECODE_METADATA;
    kivcodec_header header{};
    // The caller states the size of the structure before the call.
    header.size = sizeof header;
    ASSERT_EQ(kivcodec_read_header(ctx, jpeg.data(), jpeg.size(), &d, &header), KIVCODEC_OK);
    EXPECT_EQ(header.orientation, 3);
    const kivcodec_segment* kept = nullptr;
    size_t count = 0;
    kivcodec_get_segments(ctx, &kept, &count);
    // An assertion rather than an expectation, since kept[1] and kept[2] are indexed below. Entry
    // 0 is the JFIF segment.
    ASSERT_EQ(count, 1u + 2u + 3u);  // JFIF, ours, three ICC chunks
    EXPECT_EQ(kept[1].marker, 0xE1u);
    EXPECT_TRUE(Bytes(kept[1].data, kept[1].data + kept[1].length) == exif);
    EXPECT_EQ(kept[2].marker, 0xFEu);
    EXPECT_TRUE(Bytes(kept[2].data, kept[2].data + kept[2].length) == comment);
    const uint8_t* icc = nullptr;
    size_t iccLength = 0;
    kivcodec_get_icc_profile(ctx, &icc, &iccLength);
    EXPECT_TRUE(Bytes(icc, icc + iccLength) == profile);
    // The context goes last, after the final use of the segment and profile pointers obtained
    // through it.
    kivcodec_destroy(ctx);
}

// Each case spoils one thing in an otherwise ordinary request, so the refusal can be put down to
// that field.
TEST(KivcodecEncode, BadRequestsAreRefusedWithAReason) {
    const Picture p = photo(32, 32);
    const kivcodec_planes planes = rgbPlanes(p);
    const uint8_t byte = 0;
    // 0xDA is SOS, which starts a scan. Length and data are valid here, leaving the marker as the
    // only thing to object to.
    const kivcodec_segment sos{0xDA, 1, &byte};
    struct Case {
        const char* name;
        kivcodec_encode_options options;
    };
    std::vector<Case> cases;
    cases.push_back({"quality 0", optionsFor(0, 420, 0, 1)});
    cases.push_back({"quality 101", optionsFor(101, 420, 0, 1)});
    cases.push_back({"sampling 411", optionsFor(90, 411, 0, 1)});
    cases.push_back({"restart -1", optionsFor(90, 420, 0, -1)});
    Case segment{"a scan marker as metadata", optionsFor(90, 420, 0, 1)};
    // The cases copy just this pointer, so sos and byte have to live until the loop over them
    // ends.
    segment.options.segments = &sos;
    segment.options.segment_count = 1;
    cases.push_back(segment);
    Case orphan{"segments without data", optionsFor(90, 420, 0, 1)};
    orphan.options.segment_count = 3;
    cases.push_back(orphan);
    // The nearest values on either side of the range 0 to 65535.
    for (const int32_t density : {-1, 65536}) {
        Case d{"a density outside JFIF's 16 bits", optionsFor(90, 420, 0, 1)};
        d.options.x_density = density;
        cases.push_back(d);
    }
    Case unit{"density unit 3", optionsFor(90, 420, 0, 1)};
    // JFIF defines units 0, 1 and 2, so 3 is the first value outside.
    unit.options.density_unit = 3;
    cases.push_back(unit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        // Passing status keeps encodeWith from treating the expected failure as a test failure.
        EXPECT_TRUE(encodeWith(planes, c.options, &status).empty());
        EXPECT_EQ(status, KIVCODEC_ERROR_INVALID_ARGUMENT);
    }
    kivcodec_planes bad = planes;
    // A row of 32 RGB pixels needs 96 bytes, so a stride of 10 would make rows overlap. Here the
    // planes are wrong and the options are valid.
    bad.stride[0] = 10;
    int status = 0;
    encodeWith(bad, optionsFor(90, 420, 0, 1), &status);
    EXPECT_EQ(status, KIVCODEC_ERROR_INVALID_ARGUMENT);
}
