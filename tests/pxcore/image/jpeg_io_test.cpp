// Decoding streams into records, saving and loading files, with TurboJPEG and libpng as the
// independent readers and writers. No Quram functions are loaded in this process, so JPEG
// encoding has no engine and JPEG decoding takes the codec path or the 2D layer.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "PXImageOps.h"
#include "RWLog.h"
#include "png.h"
#include "psnr.h"
#include "synthetic.h"
#include "turbo.h"
#include "fastjpeg.h"
#include "rw_log_capture.h"
#include "test_files.h"
#include "test_image.h"
#include "formats.h"

using kivtest::Bytes;
using kivtest::RwLogCapture;
using kivtest::TestImage;

namespace {

const char kPath[] = "pxcore/src/px_image";

const std::vector<uint32_t>& kAllFormats = kivtest::allFormats();

struct RecordDeleter {
    void operator()(PXImage* img) const { PXImage_destroy(img); }
};
using Record = std::unique_ptr<PXImage, RecordDeleter>;

Record headerOnly(uint32_t format, int w = 0, int h = 0) { return Record(PXImage_createEmpty(w, h, format)); }

// The record's pixels as RGBA, through the library's own conversion.
Bytes asRgba(const PXImage* img) {
    Record rgba(PXImage_copyAndConvert(img, PX_FORMAT_RGBA));
    if (!rgba) return {};
    return Bytes(rgba->data, rgba->data + rgba->size);
}

// TurboJPEG pixel format with the byte order of a packed RGB format.
int turboFormatOf(uint32_t format) {
    switch (format) {
        case PX_FORMAT_RGB8: return TJPF_RGB;
        case PX_FORMAT_BGR8: return TJPF_BGR;
        case PX_FORMAT_RGBA: return TJPF_RGBA;
        case PX_FORMAT_BGRA: return TJPF_BGRA;
        case PX_FORMAT_ARGB: return TJPF_ARGB;
        case PX_FORMAT_ABGR: return TJPF_ABGR;
        default: return -1;
    }
}

// Files of this process go to one fresh folder, removed when the process ends.
struct TempFolder {
    const std::string path = kivtest::makeTempDir();
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::string tempPath(const std::string& name) {
    static const TempFolder folder;
    return folder.path + "/" + name;
}

Bytes readAll(const std::string& path) { return kivtest::readFile(path); }

TEST(EncodeToJpeg, WithoutAnEngineFailsWithTheRecordInTheLog) {
    const struct {
        int w, h;
        uint32_t format;
        const char* line;
    } cases[] = {
        {64, 32, PX_FORMAT_RGBA, "Encoding failed (64x32 RGBA)"},
        {0, 480, PX_FORMAT_NV21, "Encoding failed (0x480 NV21)"},
        {640, 0, PX_FORMAT_NV21, "Encoding failed (640x0 NV21)"},
        {16, 16, 0, nullptr},
    };
    unsigned char pixels[64 * 32 * 4] = {};
    for (const auto& c : cases) {
        PXImage* img = PXImage_createWrap(pixels, c.w, c.h, c.format, sizeof pixels, 0);
        RwLogCapture log;
        EXPECT_EQ(PXImage_encodeToJpeg(img, 90), nullptr);
        ASSERT_EQ(log.count(), 1u) << log.dump();
        EXPECT_EQ(log.entries()[0].level, RW_LOG_ERROR);
        if (c.line) {
            EXPECT_EQ(log.entries()[0].text, c.line);
        }
        PXImage_destroy(img);
    }
    RwLogCapture log;
    Record noBuffer = headerOnly(PX_FORMAT_RGBA, 4, 4);
    EXPECT_EQ(PXImage_encodeToJpeg(noBuffer.get(), 90), nullptr);
    EXPECT_EQ(PXImage_encodeToJpeg(nullptr, 90), nullptr);
    EXPECT_EQ(log.count(), 0u) << log.dump();
}

// A 64 x 48 picture as TurboJPEG compresses it, and TurboJPEG's own decode of that stream.
struct Reference {
    Bytes rgba = kivtest::syntheticRgba(64, 48);
    Bytes jpeg = kivtest::turboEncodeRgba(rgba, 64, 48, 92);
};

TEST(DecodeFromJpeg, EveryFormatHoldsWhatTurboJpegDecodes) {
    const Reference ref;
    Bytes turboRgba;
    int tw = 0, th = 0;
    ASSERT_TRUE(kivtest::turboDecode(ref.jpeg.data(), ref.jpeg.size(), TJPF_RGBA, turboRgba, tw, th));
    for (uint32_t format : kAllFormats) {
        SCOPED_TRACE(kivtest::fourccName(format));
        Record img = headerOnly(format);
        RwLogCapture log;
        ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), ref.jpeg.data(), static_cast<unsigned>(ref.jpeg.size())), 0)
            << log.dump();
        EXPECT_EQ(img->width, 64);
        EXPECT_EQ(img->height, 48);
        EXPECT_EQ(img->format, format);
        EXPECT_EQ(img->wrapped, 0);
        EXPECT_EQ(PXImage_size(img.get()), static_cast<unsigned>(PXImage_requiredSize(64, 48, format)));
        const int turboFormat = turboFormatOf(format);
        if (turboFormat >= 0) {
            // The 2D layer decodes with libjpeg's defaults, as TurboJPEG does: the same pixels in
            // the record's byte order.
            Bytes expected;
            ASSERT_TRUE(kivtest::turboDecode(ref.jpeg.data(), ref.jpeg.size(), turboFormat, expected, tw, th));
            ASSERT_EQ(expected.size(), img->size);
            EXPECT_GE(kivtest::psnr(expected, Bytes(img->data, img->data + img->size)), 48.0);
        } else if (format == PX_FORMAT_GREY) {
            Bytes expected;
            ASSERT_TRUE(kivtest::turboDecode(ref.jpeg.data(), ref.jpeg.size(), TJPF_GRAY, expected, tw, th));
            EXPECT_GE(kivtest::psnr(expected, Bytes(img->data, img->data + img->size)), 40.0);
        } else {
            // YUV layouts: chroma order and placement show in the colours (swapped chroma stays
            // far below this).
            EXPECT_GE(kivtest::psnr(turboRgba, asRgba(img.get()), 3), 26.0);
        }
    }
}

TEST(DecodeFromJpeg, PngStreamsAreReadUnpremultiplied) {
    const Bytes rgba = kivtest::syntheticRgba(37, 21, true);
    const Bytes png = kivtest::pngEncodeRgba(rgba, 37, 21);
    ASSERT_FALSE(png.empty());
    for (uint32_t format : {PX_FORMAT_RGBA, PX_FORMAT_BGRA, PX_FORMAT_ARGB, PX_FORMAT_ABGR}) {
        SCOPED_TRACE(kivtest::fourccName(format));
        Record img = headerOnly(format);
        ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), png.data(), static_cast<unsigned>(png.size())), 0);
        EXPECT_EQ(img->width, 37);
        EXPECT_EQ(img->height, 21);
        EXPECT_EQ(asRgba(img.get()), rgba);
    }
}

TEST(DecodeFromJpeg, RgbaRecordWithItsOwnBufferIsDecodedInPlace) {
    const Reference ref;
    const Bytes png = kivtest::pngEncodeRgba(ref.rgba, 64, 48);
    for (const Bytes* stream : {&ref.jpeg, &png}) {
        TestImage img(1, 1, PX_FORMAT_RGBA, 64 * 48 * 4, 0, 64 * 48 * 4);
        RwLogCapture log;
        ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), stream->data(), static_cast<unsigned>(stream->size())), 0)
            << log.dump();
        EXPECT_EQ(img.get()->data, img.bytes());
        EXPECT_EQ(img.get()->width, 64);
        EXPECT_EQ(img.get()->height, 48);
        EXPECT_TRUE(img.guardIntact());
        EXPECT_EQ(log.count(), 0u) << "no conversion runs: " << log.dump();
        EXPECT_GE(kivtest::psnr(ref.rgba, Bytes(img.bytes(), img.bytes() + 64 * 48 * 4), 3), 30.0);
    }
}

// A buffer the record already has must hold the decoded image: measured on its recorded size, or
// on the header as it was before the call when it records none. Refused without a write.
TEST(DecodeFromJpeg, BufferTooSmallForTheDecodedImageIsRefusedUntouched) {
    const Reference ref;
    const Bytes png = kivtest::pngEncodeRgba(ref.rgba, 64, 48);
    const struct {
        const char* what;
        const Bytes* stream;
        int w, h;
        uint32_t format;
        size_t bytes;
        uint32_t recorded;
        int code;
        const char* name;
    } cases[] = {
        {"JPEG into RGBA, recorded size short", &ref.jpeg, 64, 48, PX_FORMAT_RGBA, 64 * 48 * 4 - 4, 64 * 48 * 4 - 4,
         PX_ERROR_CODEC_FAILED, "PX_ERROR_CODEC_FAILED"},
        {"PNG into RGBA, recorded size short", &png, 64, 48, PX_FORMAT_RGBA, 64 * 48 * 4 - 4, 64 * 48 * 4 - 4,
         PX_ERROR_CODEC_FAILED, "PX_ERROR_CODEC_FAILED"},
        {"JPEG into RGBA, small header, no size", &ref.jpeg, 8, 8, PX_FORMAT_RGBA, 8 * 8 * 4, 0, PX_ERROR_CODEC_FAILED,
         "PX_ERROR_CODEC_FAILED"},
        {"PNG into RGBA, small header, no size", &png, 8, 8, PX_FORMAT_RGBA, 8 * 8 * 4, 0, PX_ERROR_CODEC_FAILED,
         "PX_ERROR_CODEC_FAILED"},
        {"PNG into NV21, small header, no size", &png, 8, 8, PX_FORMAT_NV21, 96, 0, PX_ERROR_INVALID_SIZE,
         "PX_ERROR_INVALID_SIZE"},
        {"PNG into BGR8, recorded size short", &png, 64, 48, PX_FORMAT_BGR8, 64 * 48 * 3 - 1, 64 * 48 * 3 - 1,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
        {"JPEG into RGB8, small header, no size", &ref.jpeg, 16, 16, PX_FORMAT_RGB8, 16 * 16 * 3, 0,
         PX_ERROR_INVALID_SIZE, "PX_ERROR_INVALID_SIZE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img(c.w, c.h, c.format, c.bytes, 0, c.recorded);
        img.fill(11);
        const std::vector<uint8_t> before = img.buffer();
        RwLogCapture log;
        EXPECT_EQ(PXImage_decodeFromJpeg(img.get(), c.stream->data(), static_cast<unsigned>(c.stream->size())), c.code);
        EXPECT_EQ(log.countReports(c.name, c.code, kPath), 1) << log.dump();
        EXPECT_EQ(img.buffer(), before);
        EXPECT_EQ(img.get()->data, img.bytes());
    }
}

TEST(DecodeFromJpeg, RefusesMissingArgumentsAndUnreadableStreams) {
    const Reference ref;
    Record img = headerOnly(PX_FORMAT_RGBA);
    {
        RwLogCapture log;
        EXPECT_EQ(PXImage_decodeFromJpeg(nullptr, ref.jpeg.data(), 10), PX_ERROR_NULL_PARAM);
        EXPECT_EQ(PXImage_decodeFromJpeg(img.get(), nullptr, 10), PX_ERROR_NULL_PARAM);
        EXPECT_EQ(PXImage_decodeFromJpeg(img.get(), ref.jpeg.data(), 0), PX_ERROR_NULL_PARAM);
        EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 3);
    }
    // One byte of a start marker, garbage, a JPEG cut short after its header.
    const std::vector<Bytes> streams = {Bytes{0xFF}, Bytes(100, 0x42), Bytes(ref.jpeg.begin(), ref.jpeg.begin() + 20)};
    for (const Bytes& stream : streams) {
        for (uint32_t format : {PX_FORMAT_RGBA, PX_FORMAT_NV21}) {
            Record target = headerOnly(format);
            RwLogCapture log;
            EXPECT_EQ(PXImage_decodeFromJpeg(target.get(), stream.data(), static_cast<unsigned>(stream.size())),
                      PX_ERROR_CODEC_FAILED);
            EXPECT_EQ(log.countReports("PX_ERROR_CODEC_FAILED", -9, kPath), 1) << log.dump();
            EXPECT_EQ(target->data, nullptr);
        }
    }
}

// The one-call decoder sizes 4:2:0 output as w * h * 3 / 2 bytes; for odd w and h the record's
// header requires one byte more, and the record must own at least that.
TEST(DecodeFromJpeg, OddSizedYuv420FromTheOneCallDecoderOwnsItsRequiredSize) {
    const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(5, 5), 5, 5);
    for (uint32_t format : {PX_FORMAT_NV21, PX_FORMAT_NV12}) {
        Record img = headerOnly(format);
        ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), jpeg.data(), static_cast<unsigned>(jpeg.size())), 0);
        ASSERT_EQ(img->width, 5);
        ASSERT_EQ(img->height, 5);
        EXPECT_EQ(PXImage_size(img.get()), 38u);
        EXPECT_GE(malloc_usable_size(img->data), 38u);
        Record copy(PXImage_clone(img.get()));  // reads all 38 bytes
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(0, memcmp(copy->data, img->data, 38));
    }
}

// Growing an odd-sized frame to the size its header requires keeps every byte the one-call
// decoder wrote: the record holds the decoder's own result, and only bytes past it are new.
TEST(DecodeFromJpeg, OddSizedYuv420KeepsEveryByteTheDecoderWrote) {
    for (const auto& size : {std::pair<int, int>{7, 3}, {5, 3}, {3, 1}, {9, 5}, {5, 5}, {3, 7}}) {
        const int w = size.first, h = size.second;
        const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(w, h), w, h);
        for (uint32_t format : {PX_FORMAT_NV21, PX_FORMAT_NV12}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + kivtest::fourccName(format));
            int dw = 0, dh = 0;
            unsigned char* direct = static_cast<unsigned char*>(
                fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &dw, &dh, format));
            ASSERT_NE(direct, nullptr);
            // The decoder writes the luma and, for every two lines, a chroma row of whole pairs.
            const size_t written = static_cast<size_t>(w) * h + (h + 1) / 2 * (w / 2) * 2;
            Record img = headerOnly(format);
            ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), jpeg.data(), static_cast<unsigned>(jpeg.size())), 0);
            const size_t required = static_cast<size_t>(PXImage_requiredSize(w, h, format));
            ASSERT_EQ(PXImage_size(img.get()), required);
            const size_t shared = std::min(required, written);
            for (size_t i = 0; i < shared; ++i) ASSERT_EQ(img->data[i], direct[i]) << "byte " << i;
            free(direct);
        }
    }
}

// The bytes of an odd-sized frame that no decoder writes (the rounding of the size rule, the
// missing chroma column of an odd width) are cleared, not left-over heap. The allocator is made to
// fill fresh blocks with a pattern, so that stale bytes show.
TEST(DecodeFromJpeg, EveryByteOfAnOddSizedYuv420RecordIsDefined) {
    mallopt(M_PERTURB, 0x5A);
    for (const auto& size : {std::pair<int, int>{33, 33}, {7, 3}, {5, 5}, {33, 32}, {3, 7}}) {
        const int w = size.first, h = size.second;
        const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(w, h), w, h);
        const size_t written = static_cast<size_t>(w) * h + (h + 1) / 2 * (w / 2) * 2;
        for (uint32_t format : {PX_FORMAT_NV21, PX_FORMAT_NV12}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + kivtest::fourccName(format));
            const size_t required = static_cast<size_t>(PXImage_requiredSize(w, h, format));
            int dw = 0, dh = 0;
            unsigned char* direct = static_cast<unsigned char*>(
                fastJpegDecode(jpeg.data(), static_cast<int>(jpeg.size()), &dw, &dh, format));
            ASSERT_NE(direct, nullptr);
            for (size_t i = written; i < required; ++i) EXPECT_EQ(direct[i], 0) << "one-call byte " << i;
            free(direct);
            Record img = headerOnly(format);
            ASSERT_EQ(PXImage_decodeFromJpeg(img.get(), jpeg.data(), static_cast<unsigned>(jpeg.size())), 0);
            ASSERT_EQ(PXImage_size(img.get()), required);
            for (size_t i = written; i < required; ++i) EXPECT_EQ(img->data[i], 0) << "record byte " << i;
        }
    }
    mallopt(M_PERTURB, 0);
}

// The allocation step refuses a record without a format; the failed call leaves the header as
// it was, not with the decoded dimensions.
TEST(DecodeFromJpeg, FormatZeroFailsToAllocateAndKeepsTheHeader) {
    const Reference ref;
    Record img = headerOnly(0, 5, 7);
    RwLogCapture log;
    EXPECT_EQ(PXImage_decodeFromJpeg(img.get(), ref.jpeg.data(), static_cast<unsigned>(ref.jpeg.size())),
              PX_ERROR_INVALID_PARAM);
    EXPECT_EQ(img->width, 5);
    EXPECT_EQ(img->height, 7);
    EXPECT_EQ(img->data, nullptr);
    EXPECT_EQ(log.countReports("PX_ERROR_INVALID_PARAM", -3, kPath), 1) << log.dump();
}

bool isJpegFile(const Bytes& file) { return file.size() > 2 && file[0] == 0xFF && file[1] == 0xD8; }
bool isPngFile(const Bytes& file) { return file.size() > 8 && memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

TEST(SaveToFile, TheNameChoosesJpegOrPngAndTheFileReadsBack) {
    const Bytes rgba = kivtest::syntheticRgba(40, 30, true);
    const struct {
        const char* name;
        bool jpeg;
    } names[] = {{"IMG.JPG", true}, {"a.jpeg.bak", true},   {"photo.Jpeg", true}, {"a.png", false},
                 {"a.bmp", false},  {"noextension", false}, {"jpg", false}};
    for (uint32_t format : {PX_FORMAT_RGBA, PX_FORMAT_NV21, PX_FORMAT_BGR8}) {
        Bytes pixels;
        Record img(PXImage_createNew(40, 30, format));
        {
            Record source(PXImage_createWrap(const_cast<unsigned char*>(rgba.data()), 40, 30, PX_FORMAT_RGBA, 0, 0));
            ASSERT_EQ(PXImage_convert(source.get(), img.get()), 0);
            pixels = asRgba(img.get());  // what the file must show
        }
        for (const auto& n : names) {
            SCOPED_TRACE(kivtest::fourccName(format) + " " + n.name);
            const std::string path = tempPath(kivtest::fourccName(format) + "-" + n.name);
            ASSERT_EQ(PXImage_saveToFile(img.get(), path.c_str(), 95), 0);
            const Bytes file = readAll(path);
            Bytes decoded;
            int w = 0, h = 0;
            if (n.jpeg) {
                ASSERT_TRUE(isJpegFile(file));
                ASSERT_TRUE(kivtest::turboDecode(file.data(), file.size(), TJPF_RGBA, decoded, w, h));
                EXPECT_GE(kivtest::psnr(pixels, decoded, 3), 30.0);
            } else {
                ASSERT_TRUE(isPngFile(file));
                const kivtest::RgbaImage png = kivtest::pngDecodeRgba(file);
                ASSERT_GT(png.width, 0);
                decoded = png.pixels;
                w = png.width;
                h = png.height;
                EXPECT_EQ(decoded, pixels);  // lossless, alpha as stored
            }
            EXPECT_EQ(w, 40);
            EXPECT_EQ(h, 30);
        }
    }
}

TEST(SaveToFile, QualityOutsideTheRangeMeans85) {
    const Bytes rgba = kivtest::syntheticRgba(48, 32);
    Record img(PXImage_createWrap(const_cast<unsigned char*>(rgba.data()), 48, 32, PX_FORMAT_RGBA, 0, 0));
    std::map<int, Bytes> files;
    for (int quality : {0, 85, 101, 1, 100}) {
        const std::string path = tempPath("q" + std::to_string(quality) + ".jpg");
        ASSERT_EQ(PXImage_saveToFile(img.get(), path.c_str(), quality), 0);
        files[quality] = readAll(path);
    }
    EXPECT_EQ(files[0], files[85]);
    EXPECT_EQ(files[101], files[85]);
    EXPECT_LT(files[1].size(), files[85].size());
    EXPECT_GT(files[100].size(), files[85].size());
}

TEST(SaveToFile, FailuresWriteNothing) {
    const Reference ref;
    {
        // A JPEG record has no pixels to convert.
        Record jpeg(PXImage_createWrap(const_cast<unsigned char*>(ref.jpeg.data()), 64, 48, PX_FORMAT_JPEG,
                                       static_cast<int>(ref.jpeg.size()), 0));
        const std::string path = tempPath("from-jpeg-record.jpg");
        RwLogCapture log;
        EXPECT_EQ(PXImage_saveToFile(jpeg.get(), path.c_str(), 90), PX_ERROR_UNSUPPORTED);
        EXPECT_EQ(log.countReports("PX_ERROR_UNSUPPORTED", -6, kPath), 1) << log.dump();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        Record empty = headerOnly(PX_FORMAT_RGBA, 0, 0);
        const std::string path = tempPath("empty.png");
        RwLogCapture log;
        EXPECT_EQ(PXImage_saveToFile(empty.get(), path.c_str(), 90), PX_ERROR_INVALID_PARAM);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        Record img(PXImage_createNew(8, 8, PX_FORMAT_RGBA));
        RwLogCapture log;
        EXPECT_EQ(PXImage_saveToFile(nullptr, "x.png", 90), PX_ERROR_NULL_PARAM);
        EXPECT_EQ(PXImage_saveToFile(img.get(), nullptr, 90), PX_ERROR_NULL_PARAM);
        EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 2);
    }
    for (const char* name : {"missing-folder/a.png", "missing-folder/a.jpg"}) {
        Record img(PXImage_createNew(8, 8, PX_FORMAT_RGBA));
        memset(img->data, 0, img->size);
        RwLogCapture log;
        EXPECT_EQ(PXImage_saveToFile(img.get(), tempPath(name).c_str(), 90), PX_ERROR_NOT_IMPLEMENTED);
        const int message = log.find(RW_LOG_ERROR, "Failed to save RGBA image with Skia!");
        ASSERT_GE(message, 0) << log.dump();
        EXPECT_TRUE(
            RwLogCapture::isReportLine(log.entries().at(message + 1).text, "PX_ERROR_NOT_IMPLEMENTED", -42, kPath))
            << log.dump();
    }
}

bool writeBytes(const std::string& path, const Bytes& bytes) { return kivtest::writeFile(path, bytes); }

TEST(LoadFromFile, JpegAndPngFilesDecodeIntoTheWantedFormat) {
    const Reference ref;
    const std::string jpegPath = tempPath("load.jpg");
    const std::string pngPath = tempPath("load.png");
    ASSERT_TRUE(writeBytes(jpegPath, ref.jpeg));
    ASSERT_TRUE(writeBytes(pngPath, kivtest::pngEncodeRgba(ref.rgba, 64, 48)));
    for (uint32_t format : {PX_FORMAT_NV21, PX_FORMAT_RGBA, PX_FORMAT_YUYV}) {
        for (const std::string& path : {jpegPath, pngPath}) {
            SCOPED_TRACE(kivtest::fourccName(format) + " " + path);
            Record img = headerOnly(format);
            ASSERT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), 0);
            EXPECT_EQ(img->width, 64);
            EXPECT_EQ(img->height, 48);
            EXPECT_GE(kivtest::psnr(ref.rgba, asRgba(img.get()), 3), 26.0);
        }
    }
}

// Every format survives a JPEG file: saved, loaded back into the same format, close to the
// original picture.
TEST(LoadFromFile, EveryFormatRoundTripsThroughAJpegFile) {
    const Bytes rgba = kivtest::syntheticRgba(64, 48);
    Record source(PXImage_createWrap(const_cast<unsigned char*>(rgba.data()), 64, 48, PX_FORMAT_RGBA, 0, 0));
    for (uint32_t format : kAllFormats) {
        SCOPED_TRACE(kivtest::fourccName(format));
        Record img(PXImage_copyAndConvert(source.get(), format));
        ASSERT_NE(img, nullptr);
        const std::string path = tempPath("trip-" + kivtest::fourccName(format) + ".jpg");
        ASSERT_EQ(PXImage_saveToFile(img.get(), path.c_str(), 95), 0);
        Record back = headerOnly(format);
        ASSERT_EQ(PXImage_loadFromFile(back.get(), path.c_str()), 0);
        ASSERT_EQ(back->width, 64);
        ASSERT_EQ(back->height, 48);
        EXPECT_GE(kivtest::psnr(asRgba(img.get()), asRgba(back.get()), 3), 27.0);
    }
}

TEST(LoadFromFile, RawNv21DumpBecomesTheRecordsBuffer) {
    Bytes frame(640 * 480 * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = kivtest::patternByte(i, 21);
    const std::string path = tempPath("frame.nv21");
    ASSERT_TRUE(writeBytes(path, frame));
    Record img(PXImage_createEmpty(640, 480, PX_FORMAT_NV21));
    RwLogCapture log;
    ASSERT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), 0) << log.dump();
    ASSERT_NE(img->data, nullptr);
    EXPECT_EQ(img->wrapped, 0);
    EXPECT_EQ(img->width, 640);
    EXPECT_EQ(img->height, 480);
    EXPECT_EQ(PXImage_size(img.get()), frame.size());
    EXPECT_EQ(0, memcmp(img->data, frame.data(), frame.size()));
    const auto entries = log.entries();
    ASSERT_GE(entries.size(), 2u) << log.dump();
    EXPECT_TRUE(RwLogCapture::isReportLine(entries[entries.size() - 2].text, "PX_ERROR_CODEC_FAILED", -9, kPath))
        << log.dump();
    EXPECT_EQ(entries.back().level, RW_LOG_DEBUG);
    EXPECT_EQ(entries.back().text, "Decoding as raw image: 640x480 'NV21'");
}

TEST(LoadFromFile, RawFileShorterThanItsHeaderIsRefused) {
    for (const auto& size : {std::pair<uint32_t, size_t>{PX_FORMAT_NV21, 640 * 480 * 3 / 2 - 1},
                             {PX_FORMAT_RGBA, 16 * 16 * 4 - 1},
                             {PX_FORMAT_RGBA, 1}}) {
        const std::string path = tempPath("short.raw");
        ASSERT_TRUE(writeBytes(path, Bytes(size.second, 0x10)));
        Record img(size.first == PX_FORMAT_NV21 ? PXImage_createEmpty(640, 480, PX_FORMAT_NV21)
                                                : PXImage_createEmpty(16, 16, PX_FORMAT_RGBA));
        RwLogCapture log;
        EXPECT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), PX_ERROR_CODEC_FAILED);
        EXPECT_EQ(img->data, nullptr);
        EXPECT_EQ(log.find(RW_LOG_DEBUG, "Decoding as raw image: 640x480 'NV21'"), -1);
    }
    // Nothing decodable and no header to take it as raw pixels.
    const std::string path = tempPath("garbage.bin");
    ASSERT_TRUE(writeBytes(path, Bytes(1000, 0x10)));
    Record img(PXImage_createEmpty(0, 0, PX_FORMAT_NV21));
    EXPECT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), PX_ERROR_CODEC_FAILED);
    EXPECT_EQ(img->data, nullptr);
}

// A picture that decodes but cannot be given in the wanted format is the decode's failure, not a
// raw frame: the file is longer than the decoded dimensions require of an NV21 frame, yet its
// bytes are a PNG stream.
TEST(LoadFromFile, DecodedImageTheFormatCannotTakeIsNotTakenAsRawPixels) {
    const Bytes png = kivtest::pngEncodeRgba(kivtest::syntheticRgba(3, 5), 3, 5);
    ASSERT_GE(png.size(), static_cast<size_t>(PXImage_requiredSize(3, 5, PX_FORMAT_NV21)));
    const std::string path = tempPath("odd.png");
    ASSERT_TRUE(writeBytes(path, png));
    for (PXImage* created : {PXImage_createEmpty(0, 0, PX_FORMAT_NV21), PXImage_createEmpty(3, 5, PX_FORMAT_NV21)}) {
        Record img(created);
        RwLogCapture log;
        EXPECT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), PX_ERROR_INVALID_SIZE) << log.dump();
        EXPECT_EQ(log.find(RW_LOG_DEBUG, "Decoding as raw image: 3x5 'NV21'"), -1) << log.dump();
        if (img->data) {
            EXPECT_NE(0, memcmp(img->data, png.data(), 8));
        }
    }
}

// A header-only record keeps the size it records when it takes the file's bytes, so the file
// must be as long as that size, not only as its header requires.
TEST(LoadFromFile, RawFileShorterThanTheRecordedSizeIsRefused) {
    const std::string path = tempPath("frame-16x16.rgba");
    ASSERT_TRUE(writeBytes(path, Bytes(16 * 16 * 4, 0x22)));
    Record img(PXImage_createEmpty(16, 16, PX_FORMAT_RGBA));
    img->size = 16 * 16 * 4 + 64;
    EXPECT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), PX_ERROR_CODEC_FAILED);
    EXPECT_EQ(img->data, nullptr);
    img->size = 16 * 16 * 4;
    ASSERT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), 0);
    EXPECT_EQ(img->size, 16u * 16 * 4);
    EXPECT_EQ(img->data[1023], 0x22);
}

// A record that is no pixel format holds the file's bytes as they are, also when a decoder could
// read them: a JPEG file loaded into a JPEG record is that record's stream.
TEST(LoadFromFile, JpegFileIntoAJpegRecordHoldsTheStream) {
    const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(48, 32), 48, 32);
    const std::string path = tempPath("stream.jpg");
    ASSERT_TRUE(writeBytes(path, jpeg));
    for (const uint32_t preset : {static_cast<uint32_t>(jpeg.size()), 100u}) {
        SCOPED_TRACE("recorded size " + std::to_string(preset));
        Record img(PXImage_createEmpty(0, 0, PX_FORMAT_JPEG));
        img->size = preset;
        RwLogCapture log;
        ASSERT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), 0) << log.dump();
        EXPECT_EQ(img->format, PX_FORMAT_JPEG);
        EXPECT_EQ(img->wrapped, 0);
        ASSERT_EQ(PXImage_size(img.get()), jpeg.size());
        EXPECT_EQ(0, memcmp(img->data, jpeg.data(), jpeg.size()));
        // The stream decodes like the file it came from.
        Record rgba = headerOnly(PX_FORMAT_RGBA);
        EXPECT_EQ(PXImage_decodeFromJpeg(rgba.get(), img->data, PXImage_size(img.get())), 0);
        EXPECT_EQ(rgba->width, 48);
    }
}

TEST(LoadFromFile, MissingEmptyAndUnreadableFiles) {
    const std::string empty = tempPath("empty.jpg");
    ASSERT_TRUE(writeBytes(empty, Bytes()));
    const std::string folder = tempPath("a-folder.jpg");
    mkdir(folder.c_str(), 0700);
    for (const std::string& path : {empty, tempPath("does-not-exist.jpg"), folder}) {
        SCOPED_TRACE(path);
        Record img(PXImage_createEmpty(16, 16, PX_FORMAT_RGBA));
        RwLogCapture log;
        EXPECT_EQ(PXImage_loadFromFile(img.get(), path.c_str()), PX_ERROR_IO_FAILED);
        EXPECT_EQ(log.countReports("PX_ERROR_IO_FAILED", -8, kPath), 1) << log.dump();
        EXPECT_EQ(img->data, nullptr);
    }
    RwLogCapture log;
    Record img = headerOnly(PX_FORMAT_RGBA);
    EXPECT_EQ(PXImage_loadFromFile(nullptr, empty.c_str()), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(PXImage_loadFromFile(img.get(), nullptr), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 2);
}

TEST(Fsize, MeasuresTheWholeFileAndKeepsThePosition) {
    const std::string path = tempPath("measure.bin");
    ASSERT_TRUE(writeBytes(path, Bytes(12345, 1)));
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, 4000, SEEK_SET), 0);
    EXPECT_EQ(fsize(file), 12345);
    EXPECT_EQ(ftell(file), 4000);
    fclose(file);
    const std::string empty = tempPath("measure-empty.bin");
    ASSERT_TRUE(writeBytes(empty, Bytes()));
    file = fopen(empty.c_str(), "rb");
    EXPECT_EQ(fsize(file), 0);
    fclose(file);
}

// The shared test images: each loads into every format, or is refused for a reason that the
// format or the stream gives; a loaded record owns at least the bytes its header says.
TEST(LoadFromFile, SharedTestImagesLoadIntoEveryFormat) {
    std::map<std::string, std::string> manifest;  // file -> size column
    {
        std::ifstream in(kivtest::testdataPath("MANIFEST.tsv"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string file, size;
            fields >> file >> size;
            manifest[file] = size;
        }
    }
    const std::filesystem::path root = kivtest::testdataPath("");
    int loaded = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".jpg" && ext != ".png") continue;
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        int w = 0, h = 0;
        bool decodable = true;
        const Bytes file = kivtest::readFile(entry.path().string());
        if (file.size() > 8 && memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
            // PNG streams, one of them under a .jpg name.
            const kivtest::RgbaImage png = kivtest::pngDecodeRgba(file);
            ASSERT_GT(png.width, 0) << relative;
            w = png.width;
            h = png.height;
        } else {
            const std::string size = manifest[relative];
            decodable = size != "ERROR";
            if (decodable) {
                ASSERT_EQ(sscanf(size.c_str(), "%dx%d", &w, &h), 2) << relative;
            }
        }
        for (uint32_t format : kAllFormats) {
            SCOPED_TRACE(relative + " into " + kivtest::fourccName(format));
            Record img = headerOnly(format);
            RwLogCapture log;
            const int result = PXImage_loadFromFile(img.get(), entry.path().c_str());
            const bool evenOnly = kivtest::is420(format)                                   ? (w % 2 || h % 2)
                                  : (format == PX_FORMAT_YUYV || format == PX_FORMAT_YVYU) ? (w % 2 != 0)
                                                                                           : false;
            if (!decodable) {
                EXPECT_EQ(result, PX_ERROR_CODEC_FAILED) << log.dump();
                continue;
            }
            // A geometry the format cannot take is refused by the conversion (JPEG streams that
            // the one-call decoder takes directly are decoded at any size); a decoded picture is
            // never taken as raw pixels instead.
            const bool png = file.size() > 8 && memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
            if (evenOnly && (result != 0 || png)) {
                EXPECT_EQ(result, PX_ERROR_INVALID_SIZE) << log.dump();
                for (const auto& entry : log.entries()) {
                    EXPECT_EQ(entry.text.rfind("Decoding as raw image", 0), std::string::npos) << log.dump();
                }
                continue;
            }
            ASSERT_EQ(result, 0) << log.dump();
            EXPECT_EQ(img->width, w);
            EXPECT_EQ(img->height, h);
            // Reading every byte the record claims: a short buffer shows under the sanitizers.
            Record copy(PXImage_clone(img.get()));
            ASSERT_NE(copy, nullptr);
            ++loaded;
        }
    }
    EXPECT_GT(loaded, 300);
}

}  // namespace
