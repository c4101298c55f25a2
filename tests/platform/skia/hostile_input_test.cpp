// The 2D layer's decoders on streams nobody should trust: cut short, damaged, or declaring an
// image far larger than any bitmap may be. Every call must come back (ASan watches the reads),
// and a failed one must leave the bitmap reset.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageDecoder.h"
#include "test_files.h"

namespace {

using kiv::skia::SkBitmap;
using kiv::skia::SkImageDecoder;

// The stream in a heap block of exactly its length, so that any read past the end is caught.
bool decodeExact(const uint8_t* bytes, size_t length, SkBitmap* bitmap,
                 SkImageDecoder::Mode mode = SkImageDecoder::kDecodePixels_Mode) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length > 0 ? length : 1]);
    if (length > 0) std::memcpy(exact.get(), bytes, length);
    return SkImageDecoder::DecodeMemory(exact.get(), length, bitmap, SkBitmap::kNo_Config, mode);
}

// What any decode must leave: a reset bitmap on failure, own pixels of a sane size on success.
void expectSoundResult(bool decoded, const SkBitmap& bitmap) {
    if (!decoded) {
        EXPECT_EQ(bitmap.config(), SkBitmap::kNo_Config);
        EXPECT_EQ(bitmap.getPixels(), nullptr);
        return;
    }
    EXPECT_EQ(bitmap.config(), SkBitmap::kARGB_8888_Config);
    EXPECT_GT(bitmap.width(), 0);
    EXPECT_GT(bitmap.height(), 0);
    EXPECT_NE(bitmap.getPixels(), nullptr);
    EXPECT_TRUE(bitmap.ownsPixels());
}

const char* const kJpegFiles[] = {"reftest/mozilla/jpg-size-33x33.jpg", "reftest/mozilla/jpg-progressive.jpg",
                                  "reftest/mozilla/jpg-cmyk-1.jpg"};
const char* const kPngFiles[] = {"reftest/mozilla/jpg-size-33x33.png", "reftest/mozilla/jpg-gray.png"};

TEST(HostileInputTest, EveryPrefixOfAJpegFailsCleanlyOrKeepsTheFullGeometry) {
    for (const char* name : kJpegFiles) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = kivtest::readFile(kivtest::testdataPath(name));
        SkBitmap full;
        ASSERT_TRUE(decodeExact(file.data(), file.size(), &full));
        for (size_t length = 0; length < file.size(); ++length) {
            SCOPED_TRACE(length);
            SkBitmap bitmap;
            const bool decoded = decodeExact(file.data(), length, &bitmap);
            expectSoundResult(decoded, bitmap);
            if (decoded) {
                // A cut inside the scans still describes the whole picture.
                ASSERT_EQ(bitmap.width(), full.width());
                ASSERT_EQ(bitmap.height(), full.height());
            }
        }
    }
}

TEST(HostileInputTest, EveryPrefixOfAPngFails) {
    for (const char* name : kPngFiles) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = kivtest::readFile(kivtest::testdataPath(name));
        SkBitmap full;
        ASSERT_TRUE(decodeExact(file.data(), file.size(), &full));
        for (size_t length = 0; length < file.size(); ++length) {
            SCOPED_TRACE(length);
            SkBitmap bitmap;
            bitmap.setConfig(SkBitmap::kARGB_8888_Config, 3, 3);
            bitmap.allocPixels();
            // Without its end chunk a PNG is incomplete: no partial picture is passed off as whole.
            ASSERT_FALSE(decodeExact(file.data(), length, &bitmap));
            expectSoundResult(false, bitmap);
        }
    }
}

TEST(HostileInputTest, DamagedBytesNeverReadPastTheStream) {
    std::vector<std::string> names(std::begin(kJpegFiles), std::end(kJpegFiles));
    names.insert(names.end(), std::begin(kPngFiles), std::end(kPngFiles));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = kivtest::readFile(kivtest::testdataPath(name));
        // Every header byte, then a sample of the rest; each damaged in two ways.
        for (size_t position = 2; position < file.size(); position += position < 400 ? 1 : 7) {
            for (uint8_t damage : {uint8_t{0xFF}, uint8_t{0x80}}) {
                std::vector<uint8_t> bytes = file;
                bytes[position] ^= damage;
                SkBitmap bitmap;
                const bool decoded = decodeExact(bytes.data(), bytes.size(), &bitmap);
                expectSoundResult(decoded, bitmap);
                if (::testing::Test::HasFailure()) FAIL() << "byte " << position << " xor " << int(damage);
            }
        }
    }
}

void putBigEndian16(uint8_t* at, unsigned value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void putBigEndian32(uint8_t* at, uint32_t value) {
    putBigEndian16(at, value >> 16);
    putBigEndian16(at + 2, value & 0xFFFF);
}

// A real JPEG whose frame header claims width x height instead.
std::vector<uint8_t> jpegClaiming(unsigned width, unsigned height) {
    std::vector<uint8_t> bytes = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-size-33x33.jpg"));
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            putBigEndian16(&bytes[i + 5], height);
            putBigEndian16(&bytes[i + 7], width);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return {};
}

// One PNG chunk: length, type, data, CRC.
std::vector<uint8_t> pngChunk(const char type[4], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk(8 + data.size() + 4);
    putBigEndian32(&chunk[0], static_cast<uint32_t>(data.size()));
    std::memcpy(&chunk[4], type, 4);
    if (!data.empty()) std::memcpy(&chunk[8], data.data(), data.size());
    const uLong crc = crc32(0, &chunk[4], static_cast<uInt>(4 + data.size()));
    putBigEndian32(&chunk[8 + data.size()], static_cast<uint32_t>(crc));
    return chunk;
}

// A PNG signature and RGBA header chunk claiming width x height, then `tail`.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header(13, 0);
    putBigEndian32(&header[0], width);
    putBigEndian32(&header[4], height);
    header[8] = 8;  // depth
    header[9] = 6;  // RGBA
    const std::vector<uint8_t> ihdr = pngChunk("IHDR", header);
    bytes.insert(bytes.end(), ihdr.begin(), ihdr.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST(HostileInputTest, HugeDeclaredSizesAreRefusedBeforeAnyPixelsAreTaken) {
    // 65535 x 65535 x 4 bytes is 16 GiB: past the 2 GiB every bitmap must stay under.
    // An empty data chunk and the end chunk: enough for the header to be read, no pixels.
    std::vector<uint8_t> tail = pngChunk("IDAT", {});
    const std::vector<uint8_t> end = pngChunk("IEND", {});
    tail.insert(tail.end(), end.begin(), end.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"JPEG 65535x65535", jpegClaiming(65535, 65535)},
        {"JPEG 65535x32768", jpegClaiming(65535, 32768)},
        {"PNG 65535x65535", pngClaiming(65535, 65535, tail)},
        {"PNG 1000000x1000000", pngClaiming(1000000, 1000000, tail)},
        {"PNG 2^31-1 wide", pngClaiming(0x7FFFFFFF, 1, tail)},
        {"PNG header only", pngClaiming(65535, 65535, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto mode : {SkImageDecoder::kDecodeBounds_Mode, SkImageDecoder::kDecodePixels_Mode}) {
            SkBitmap bitmap;
            EXPECT_FALSE(decodeExact(c.bytes.data(), c.bytes.size(), &bitmap, mode));
            expectSoundResult(false, bitmap);
        }
    }
    // The same streams at a size a bitmap may have still read their geometry.
    SkBitmap bounds;
    const std::vector<uint8_t> jpeg = jpegClaiming(4000, 3000);
    ASSERT_TRUE(decodeExact(jpeg.data(), jpeg.size(), &bounds, SkImageDecoder::kDecodeBounds_Mode));
    EXPECT_EQ(bounds.width(), 4000);
    EXPECT_EQ(bounds.height(), 3000);
    const std::vector<uint8_t> png = pngClaiming(4000, 3000, tail);
    ASSERT_TRUE(decodeExact(png.data(), png.size(), &bounds, SkImageDecoder::kDecodeBounds_Mode));
    EXPECT_EQ(bounds.width(), 4000);
    EXPECT_EQ(bounds.height(), 3000);
}

}  // namespace
