// The banded PNG writer through the codec interface, with libpng's decode of every file as the
// oracle: the pixels of every layout, filter and level come back exactly, across bands of any
// row width too, the file is the same bytes on 1, 2, 7 and 16 threads and when handed to a sink in
// pieces, and the chunks it is given are where libpng looks for them.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PXImage.h"
#include "kernels/worker_pool.h"
#include "kivcodec.h"
#include "platform/skia/png_writer.h"
#include "png.h"
#include "synthetic.h"
#include "test_files.h"
#include "turbo.h"

namespace {

using kivtest::Bytes;
using kivtest::RgbaImage;

struct Written {
    int status;
    Bytes file;
    std::string error;
};

Written encode(const kivcodec_planes& image, const kivcodec_png_options* options) {
    kivcodec_context* ctx = kivcodec_create();
    void* png = nullptr;
    size_t size = 0;
    Written w{};
    w.status = kivcodec_encode_png(ctx, &image, options, &png, &size);
    if (png) w.file.assign(static_cast<unsigned char*>(png), static_cast<unsigned char*>(png) + size);
    kivcodec_free(png);
    w.error = kivcodec_last_error(ctx);
    kivcodec_destroy(ctx);
    return w;
}

kivcodec_planes planesOf(Bytes& pixels, uint32_t format, int width, int height, int stride) {
    kivcodec_planes p{};
    p.format = format;
    p.width = width;
    p.height = height;
    p.stride[0] = stride;
    p.data[0] = pixels.data();
    return p;
}

// The RGBA pixels libpng reads from rows of `pixelBytes` whose first `channels` bytes are kept.
RgbaImage expectedRgba(const Bytes& pixels, int width, int height, int stride, int pixelBytes, int channels) {
    RgbaImage e{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* s = &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * pixelBytes];
            unsigned char* d = &e.pixels[(static_cast<size_t>(y) * width + x) * 4];
            if (channels == 1)
                d[0] = d[1] = d[2] = s[0], d[3] = 255;
            else
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = channels == 4 ? s[3] : 255;
        }
    return e;
}

// The colour type byte of the file's IHDR.
int colourType(const Bytes& png) { return png.size() > 25 ? png[25] : -1; }

// A photograph's corner with alpha that varies, so that every filter has real work.
Bytes photoRgba(int width, int height) {
    RgbaImage photo =
        kivtest::turboDecodeRgba(kivtest::readFile(kivtest::debianPhoto("nature/GreenMeadow.jpg")).data(),
                                 kivtest::readFile(kivtest::debianPhoto("nature/GreenMeadow.jpg")).size());
    Bytes out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        std::memcpy(&out[static_cast<size_t>(y) * width * 4], &photo.pixels[static_cast<size_t>(y) * photo.width * 4],
                    static_cast<size_t>(width) * 4);
        for (int x = 0; x < width; ++x)
            out[(static_cast<size_t>(y) * width + x) * 4 + 3] = static_cast<unsigned char>(x ^ y);
    }
    return out;
}

}  // namespace

TEST(PngWriter, EveryLayoutFilterAndLevelDecodesExactly) {
    const int width = 37, height = 41;
    struct Layout {
        uint32_t format;
        int pixelBytes;
    } layouts[] = {{PX_FORMAT_GREY, 1}, {PX_FORMAT_RGB8, 3}, {PX_FORMAT_RGBA, 4}};
    const Bytes rgba = kivtest::syntheticRgba(width, height, true);
    for (const Layout& l : layouts) {
        const int stride = width * l.pixelBytes + 5;  // padding the writer must not read as pixels
        Bytes pixels(static_cast<size_t>(stride) * height, 0xEE);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < l.pixelBytes; ++c)
                    pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * l.pixelBytes + c] =
                        rgba[(static_cast<size_t>(y) * width + x) * 4 + c];
        const RgbaImage expected = expectedRgba(pixels, width, height, stride, l.pixelBytes, l.pixelBytes);
        for (uint32_t filter = KIVCODEC_PNG_FILTER_DEFAULT; filter <= KIVCODEC_PNG_FILTER_PAETH; ++filter)
            for (int level : {0, 2, 9}) {
                kivcodec_png_options o;
                kivcodec_png_options_init(&o);
                o.filter = filter;
                o.level = level;
                const Written w = encode(planesOf(pixels, l.format, width, height, stride), &o);
                ASSERT_EQ(KIVCODEC_OK, w.status) << w.error;
                const RgbaImage back = kivtest::pngDecodeRgba(w.file);
                EXPECT_EQ(expected.pixels, back.pixels)
                    << kivtest::fourccName(l.format) << " filter " << filter << " level " << level;
            }
    }
}

// Several bands: one zlib stream that libpng reads whole, and
// the same file whatever the number of threads.
TEST(PngWriter, SameBytesOnAnyNumberOfThreads) {
    const int width = 1000, height = 900;
    Bytes pixels = photoRgba(width, height);
    const RgbaImage expected = expectedRgba(pixels, width, height, width * 4, 4, 4);
    Bytes first;
    for (int threads : {1, 2, 7, 16}) {
        kiv::setWorkerCountForTesting(threads);
        const Written w = encode(planesOf(pixels, PX_FORMAT_RGBA, width, height, width * 4), nullptr);
        kiv::setWorkerCountForTesting(0);
        ASSERT_EQ(KIVCODEC_OK, w.status) << w.error;
        if (first.empty()) {
            first = w.file;
            EXPECT_EQ(expected.pixels, kivtest::pngDecodeRgba(w.file).pixels);
        }
        EXPECT_TRUE(first == w.file) << threads << " threads";
    }
}

namespace {

// The photograph repeated to any size, with alpha that varies, so that a band's window holds the
// bytes its matches refer to.
Bytes tiledPhotoRgba(int width, int height) {
    static const RgbaImage photo = [] {
        const Bytes jpeg = kivtest::readFile(kivtest::debianPhoto("nature/GreenMeadow.jpg"));
        return kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
    }();
    Bytes out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* s =
                &photo.pixels[(static_cast<size_t>(y % photo.height) * photo.width + x % photo.width) * 4];
            unsigned char* d = &out[(static_cast<size_t>(y) * width + x) * 4];
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = static_cast<unsigned char>(x ^ y);
        }
    return out;
}

// IDAT chunks in the file, walked chunk by chunk.
int idatCount(const Bytes& png) {
    int count = 0;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = static_cast<size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) ++count;
        at += 12 + length;
    }
    return count;
}

}  // namespace

// Bands of about 128 KB, each deflated from the window of the rows before it: rows so short that
// the window spans thousands of them, so long that it holds only the end of one, and pixels
// gathered from wider ones, with stored, fast and lazy deflate and with filters that look left and
// up. A window that missed or misplaced one byte would make libpng read other pixels.
TEST(PngWriter, BandsJoinWhateverTheRowWidth) {
    struct Case {
        const char* what;
        uint32_t format;
        int width, height, level;
        uint32_t filter, flags;
    } cases[] = {
        {"grey rows of 1 pixel", PX_FORMAT_GREY, 1, 150000, 2, KIVCODEC_PNG_FILTER_PAETH, 0},
        {"RGB rows above the window", PX_FORMAT_RGB8, 45000, 4, 2, KIVCODEC_PNG_FILTER_PAETH, 0},
        {"RGB rows about a window", PX_FORMAT_RGB8, 10923, 20, 2, KIVCODEC_PNG_FILTER_SUB, 0},
        {"RGBA kept as RGB", PX_FORMAT_RGBA, 700, 400, 2, KIVCODEC_PNG_FILTER_AVERAGE, KIVCODEC_PNG_OPAQUE_RGB},
        {"RGBA kept as grey", PX_FORMAT_RGBA, 2000, 200, 6, KIVCODEC_PNG_FILTER_UP, KIVCODEC_PNG_GREY},
        {"RGBA stored", PX_FORMAT_RGBA, 600, 200, 0, KIVCODEC_PNG_FILTER_NONE, 0},
        {"RGBA at level 1", PX_FORMAT_RGBA, 640, 480, 1, KIVCODEC_PNG_FILTER_PAETH, 0},
    };
    for (const Case& c : cases) {
        const int pixelBytes = c.format == PX_FORMAT_GREY ? 1 : c.format == PX_FORMAT_RGB8 ? 3 : 4;
        const int channels = c.flags & KIVCODEC_PNG_GREY ? 1 : c.flags & KIVCODEC_PNG_OPAQUE_RGB ? 3 : pixelBytes;
        const Bytes rgba = tiledPhotoRgba(c.width, c.height);
        Bytes pixels(rgba.size() / 4 * static_cast<size_t>(pixelBytes));
        for (size_t i = 0; i < rgba.size() / 4; ++i)
            for (int k = 0; k < pixelBytes; ++k)
                pixels[i * static_cast<size_t>(pixelBytes) + static_cast<size_t>(k)] =
                    k == 3 && channels == 3 ? 255 : rgba[i * 4 + static_cast<size_t>(k)];
        const int stride = c.width * pixelBytes;
        kivcodec_png_options o;
        kivcodec_png_options_init(&o);
        o.level = c.level;
        o.filter = c.filter;
        o.flags = c.flags;
        Bytes first;
        for (int threads : {1, 2, 7}) {
            o.threads = threads;
            const Written w = encode(planesOf(pixels, c.format, c.width, c.height, stride), &o);
            ASSERT_EQ(KIVCODEC_OK, w.status) << c.what << ": " << w.error;
            if (!first.empty()) {
                EXPECT_TRUE(first == w.file) << c.what << " on " << threads << " threads";
                continue;
            }
            first = w.file;
            EXPECT_GT(idatCount(w.file), 1) << c.what;
            EXPECT_EQ(expectedRgba(pixels, c.width, c.height, stride, pixelBytes, channels).pixels,
                      kivtest::pngDecodeRgba(w.file).pixels)
                << c.what;
        }
    }
}

TEST(PngWriter, GreyAndOpaqueAlphaDropChannels) {
    const int width = 20, height = 9;
    Bytes opaque = kivtest::syntheticRgba(width, height, false), varying = kivtest::syntheticRgba(width, height, true);
    kivcodec_png_options o;
    kivcodec_png_options_init(&o);
    o.flags = KIVCODEC_PNG_OPAQUE_RGB;
    const Written rgb = encode(planesOf(opaque, PX_FORMAT_RGBA, width, height, width * 4), &o);
    EXPECT_EQ(2, colourType(rgb.file));
    EXPECT_EQ(expectedRgba(opaque, width, height, width * 4, 4, 3).pixels, kivtest::pngDecodeRgba(rgb.file).pixels);
    EXPECT_EQ(6, colourType(encode(planesOf(varying, PX_FORMAT_RGBA, width, height, width * 4), &o).file));
    o.flags = KIVCODEC_PNG_GREY;
    const Written grey = encode(planesOf(varying, PX_FORMAT_RGBA, width, height, width * 4), &o);
    EXPECT_EQ(0, colourType(grey.file));
    EXPECT_EQ(expectedRgba(varying, width, height, width * 4, 4, 1).pixels, kivtest::pngDecodeRgba(grey.file).pixels);
}

namespace {

struct ReadBack {
    Bytes icc;
    std::vector<std::string> unknownTypes;
    std::vector<Bytes> unknownData;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* at = static_cast<const unsigned char**>(png_get_io_ptr(png));
    std::memcpy(out, *at, length);
    *at += length;
}

ReadBack readChunks(const Bytes& file) {
    ReadBack r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return r;
    }
    const unsigned char* at = file.data();
    png_set_read_fn(png, &at, readFromMemory);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) r.icc.assign(profile, profile + length);
    png_unknown_chunkp unknown = nullptr;
    const int count = png_get_unknown_chunks(png, info, &unknown);
    for (int i = 0; i < count; ++i) {
        r.unknownTypes.emplace_back(reinterpret_cast<const char*>(unknown[i].name), 4);
        r.unknownData.emplace_back(unknown[i].data, unknown[i].data + unknown[i].size);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

// The ICC profile of a bundled JPEG (one APP2 chunk): libpng keeps only a profile that holds up.
Bytes sRgbProfile() {
    const Bytes jpeg = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-srgb-icc.jpg"));
    const std::string text(jpeg.begin(), jpeg.end());
    const size_t name = text.find(std::string("ICC_PROFILE\0", 12));
    if (name == std::string::npos || name < 2) return {};
    const size_t length = static_cast<size_t>(jpeg[name - 2] << 8 | jpeg[name - 1]);
    return Bytes(jpeg.begin() + static_cast<long>(name + 14), jpeg.begin() + static_cast<long>(name - 2 + length));
}

}  // namespace

TEST(PngWriter, ChunksAndProfileGoBeforeTheImage) {
    const int width = 8, height = 8;
    Bytes pixels = kivtest::syntheticRgb(width, height);
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0},
                text = {'X', 'M', 'L', ':', 'x', 0, 0, 0, 0, 0, '<', 'x', '/', '>'};
    const Bytes icc = sRgbProfile();
    ASSERT_GT(icc.size(), 128u);
    const kivcodec_segment chunks[] = {{PX_FOURCC('e', 'X', 'I', 'f'), static_cast<uint32_t>(exif.size()), exif.data()},
                                       {PX_FOURCC('i', 'T', 'X', 't'), static_cast<uint32_t>(text.size()),
                                        text.data()}};
    kivcodec_png_options o;
    kivcodec_png_options_init(&o);
    o.chunks = chunks;
    o.chunk_count = 2;
    o.icc_profile = icc.data();
    o.icc_length = static_cast<uint32_t>(icc.size());
    const Written w = encode(planesOf(pixels, PX_FORMAT_RGB8, width, height, width * 3), &o);
    ASSERT_EQ(KIVCODEC_OK, w.status) << w.error;
    const ReadBack r = readChunks(w.file);
    EXPECT_EQ(icc, r.icc);
    // libpng reads eXIf and iTXt itself; the order in the file is what a reader of chunks sees.
    const std::string file(w.file.begin(), w.file.end());
    const size_t iccp = file.find("iCCP"), exifAt = file.find("eXIf"), itxt = file.find("iTXt"),
                 idat = file.find("IDAT");
    EXPECT_LT(iccp, exifAt);
    EXPECT_LT(exifAt, itxt);
    EXPECT_LT(itxt, idat);
    EXPECT_EQ(0, file.compare(exifAt + 4, exif.size(), std::string(exif.begin(), exif.end())));
    EXPECT_EQ(kivtest::syntheticRgba(width, height, false), kivtest::pngDecodeRgba(w.file).pixels);
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
    Bytes pixels(64 * 4);
    const kivcodec_segment critical = {PX_FOURCC('I', 'D', 'A', 'T'), 0, nullptr};
    kivcodec_png_options badLevel, badChunk, badFilter;
    kivcodec_png_options_init(&badLevel);
    badLevel.level = 10;
    kivcodec_png_options_init(&badChunk);
    badChunk.chunks = &critical;
    badChunk.chunk_count = 1;
    kivcodec_png_options_init(&badFilter);
    badFilter.filter = 99;
    struct Case {
        const char* what;
        kivcodec_planes image;
        const kivcodec_png_options* options;
        int status;
    } cases[] = {
        {"BGRA", planesOf(pixels, PX_FORMAT_BGRA, 8, 8, 32), nullptr, KIVCODEC_ERROR_UNSUPPORTED},
        {"stride below a row", planesOf(pixels, PX_FORMAT_RGBA, 8, 8, 31), nullptr, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"no width", planesOf(pixels, PX_FORMAT_RGBA, 0, 8, 32), nullptr, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"level 10", planesOf(pixels, PX_FORMAT_RGBA, 8, 8, 32), &badLevel, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"critical chunk", planesOf(pixels, PX_FORMAT_RGBA, 8, 8, 32), &badChunk, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"unknown filter", planesOf(pixels, PX_FORMAT_RGBA, 8, 8, 32), &badFilter, KIVCODEC_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        const Written w = encode(c.image, c.options);
        EXPECT_EQ(c.status, w.status) << c.what;
        EXPECT_TRUE(w.file.empty()) << c.what;
    }
}

// Opaque RGBA written as RGB: a stride that cannot hold a row is refused before any alpha is
// looked at, so nothing past the caller's block is read (it ends at a page no one may read).
TEST(PngWriter, AStrideBelowARowIsRefusedBeforeTheAlphaIsRead) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* block = static_cast<uint8_t*>(mapped);
    ASSERT_EQ(0, mprotect(block + page, page, PROT_NONE));
    const int width = 64, height = 64;
    uint8_t* pixels = block + page - width * 4;  // one row, opaque
    std::memset(pixels, 0xFF, width * 4);
    kivcodec_png_options o;
    kivcodec_png_options_init(&o);
    o.flags = KIVCODEC_PNG_OPAQUE_RGB;
    for (int stride : {4, width * 4 - 1}) {
        kivcodec_planes image{};
        image.format = PX_FORMAT_RGBA;
        image.width = width;
        image.height = height;
        image.stride[0] = stride;
        image.data[0] = pixels;
        EXPECT_EQ(KIVCODEC_ERROR_INVALID_ARGUMENT, encode(image, &o).status) << "stride " << stride;
    }
    munmap(mapped, 2 * page);
}

namespace {

struct Collected {
    Bytes bytes;
    int pieces = 0;
    int refuseAt = -1;  // the piece the sink refuses, -1 for none
    int afterRefusal = 0;
};

bool collect(void* context, const uint8_t* data, size_t length) {
    Collected& c = *static_cast<Collected*>(context);
    if (c.refuseAt >= 0 && c.pieces > c.refuseAt) ++c.afterRefusal;
    if (c.pieces++ == c.refuseAt) return false;
    c.bytes.insert(c.bytes.end(), data, data + length);
    return true;
}

}  // namespace

// The file handed to a sink piece by piece (what the toolkit's file save writes) is the file the
// writer puts into memory, byte for byte, with profile and chunks and over many bands; a sink that
// refuses a piece stops the writing there.
TEST(PngWriter, ASinkGetsTheSameFileInPieces) {
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    const Bytes icc = sRgbProfile();
    const kiv::skia::PngChunk chunk = {{'e', 'X', 'I', 'f'}, exif.data(), exif.size()};
    struct Case {
        int width, height, channels;
        bool extras;
    } cases[] = {{1, 1, 4, false}, {333, 517, 4, true}, {1024, 700, 3, false}, {64, 40, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Bytes rgba = tiledPhotoRgba(c.width, c.height);
        kiv::skia::PngPixels p;
        p.data = rgba.data();
        p.stride = c.width * 4;
        p.width = c.width;
        p.height = c.height;
        p.pixelBytes = 4;
        p.channels = c.channels;
        kiv::skia::PngSettings s;
        if (c.extras) {
            s.iccProfile = icc.data();
            s.iccLength = icc.size();
            s.chunks = &chunk;
            s.chunkCount = 1;
        }
        uint8_t* file = nullptr;
        size_t size = 0;
        ASSERT_EQ(kiv::skia::writePng(p, s, &file, &size), kiv::skia::PngOutcome::Done);
        const Bytes whole(file, file + size);
        std::free(file);

        Collected all;
        ASSERT_EQ(kiv::skia::writePngTo(p, s, collect, &all), kiv::skia::PngOutcome::Done);
        EXPECT_TRUE(all.bytes == whole);

        Collected refused;
        refused.refuseAt = all.pieces / 2;
        EXPECT_EQ(kiv::skia::writePngTo(p, s, collect, &refused), kiv::skia::PngOutcome::Failed);
        EXPECT_EQ(refused.afterRefusal, 0);
        EXPECT_LT(refused.bytes.size(), whole.size());
    }
}
