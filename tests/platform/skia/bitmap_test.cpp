// Bitmaps and the bounded memory stream of the 2D layer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkStream.h"

namespace {

using kiv::skia::SkBitmap;
using kiv::skia::SkMemoryWStream;

// Covers the life of a bitmap's pixels and the limits on writing them out: geometry first, then
// pixels lent by the caller or allocated, then erasing, copying and reset. Refused calls are
// checked for what they leave behind as well as for their result. Buffers start with a fill value,
// so bytes that should not be touched can be told from those written. The stream tests apply the
// same idea to a buffer with a limit below its real size.
struct ConfigCase {
    const char* what;
    int width;
    int height;
    // 0 asks for packed rows, 4 * width bytes.
    size_t rowBytes;
    bool accepted;
    // Compared only when the geometry is accepted.
    size_t expectedRowBytes;
};

TEST(SkBitmapTest, SetConfigAcceptsSaneGeometryAndRefusesTheRest) {
    // The limits on either side of INT_MAX: 32768 pixels of 4 bytes by 16384 rows is 2^31, one too
    // many, while 65536 bytes by 32767 rows is 2147418112 and fits. Five pixels need 20 bytes, so
    // rows of 16 are refused.
    const ConfigCase cases[] = {
        {"packed rows", 5, 3, 0, true, 20},
        {"padded rows", 5, 3, 24, true, 24},
        {"empty", 0, 0, 0, true, 0},
        {"rows narrower than the width", 5, 3, 16, false, 0},
        {"negative width", -1, 3, 0, false, 0},
        {"negative height", 3, -1, 0, false, 0},
        {"byte size above INT_MAX", 32768, 16384, 0, false, 0},
        {"row above INT_MAX", INT_MAX / 2, 1, 0, false, 0},
        {"largest byte size that fits", 16384, 32767, 0, true, 65536},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.what);
        SkBitmap bitmap;
        EXPECT_EQ(bitmap.setConfig(SkBitmap::kARGB_8888_Config, c.width, c.height, c.rowBytes), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(bitmap.rowBytes(), c.expectedRowBytes);
            // The size counts full rows, padding included: 3 rows of 24 bytes are 72.
            EXPECT_EQ(bitmap.getSize(), c.expectedRowBytes * static_cast<size_t>(c.height));
            EXPECT_EQ(bitmap.config(), SkBitmap::kARGB_8888_Config);
        } else {
            // A refusal leaves the bitmap without a configuration, not with half of the new one.
            EXPECT_EQ(bitmap.config(), SkBitmap::kNo_Config);
            EXPECT_EQ(bitmap.getSize(), 0u);
        }
    }
}

TEST(SkBitmapTest, CallerPixelsAreUsedInPlaceAndNeverFreed) {
    std::vector<uint8_t> memory(2 * 2 * 4, 0x55);
    {
        SkBitmap bitmap;
        ASSERT_TRUE(bitmap.setConfig(SkBitmap::kARGB_8888_Config, 2, 2));
        // The vector has exactly the 16 bytes of a 2x2 bitmap and outlives it, as the bitmap only
        // borrows the memory.
        bitmap.setPixels(memory.data());
        EXPECT_FALSE(bitmap.ownsPixels());
        bitmap.eraseARGB(4, 1, 2, 3);
    }  // the destructor must leave the vector's memory alone (ASan would report a bad free)
    for (size_t i = 0; i < memory.size(); i += 4) {
        // The arguments are alpha, red, green, blue, but the bytes in memory are red, green, blue,
        // alpha, so the 4 comes last.
        EXPECT_EQ(memory[i + 0], 1);
        EXPECT_EQ(memory[i + 1], 2);
        EXPECT_EQ(memory[i + 2], 3);
        EXPECT_EQ(memory[i + 3], 4);
    }
}

TEST(SkBitmapTest, LargeOwnPixelsAreUsableAndReleased) {
    // Photograph-sized pixels come from the large-block allocator; they must behave like any.
    SkBitmap bitmap;
    ASSERT_TRUE(bitmap.setConfig(SkBitmap::kARGB_8888_Config, 2048, 1537));
    ASSERT_TRUE(bitmap.allocPixels());
    bitmap.eraseARGB(9, 8, 7, 6);
    // The very last pixel, column 2047 of row 1536, which shows that the erase got to the end of
    // about 12.6 million bytes.
    const uint8_t* last = bitmap.rowAddr(1536) + 2047 * 4;
    EXPECT_EQ(last[0], 8);
    EXPECT_EQ(last[3], 9);
    ASSERT_TRUE(bitmap.allocPixels());  // the first block is freed here, the second at reset
    bitmap.reset();
}

TEST(SkBitmapTest, AllocPixelsGivesOwnPixelsAndEraseClearsThemToTransparentBlack) {
    SkBitmap bitmap;
    EXPECT_FALSE(bitmap.allocPixels()) << "no geometry, nothing to own";
    ASSERT_TRUE(bitmap.setConfig(SkBitmap::kARGB_8888_Config, 3, 2));
    ASSERT_TRUE(bitmap.allocPixels());
    EXPECT_TRUE(bitmap.ownsPixels());
    ASSERT_NE(bitmap.getPixels(), nullptr);
    // Erased before the bytes are read, so the test expects nothing of the contents of new pixels.
    bitmap.eraseARGB(0, 0, 0, 0);
    const uint8_t* p = static_cast<const uint8_t*>(bitmap.getPixels());
    for (size_t i = 0; i < bitmap.getSize(); ++i) ASSERT_EQ(p[i], 0) << i;
    // Reset, and a second allocation, release the old pixels (ASan's leak check holds us to it).
    ASSERT_TRUE(bitmap.allocPixels());
    bitmap.reset();
    EXPECT_EQ(bitmap.getPixels(), nullptr);
    EXPECT_EQ(bitmap.config(), SkBitmap::kNo_Config);
    // An empty geometry is a valid configuration, yet allocation still returns false, so callers
    // can't take that result to mean only a lack of memory.
    ASSERT_TRUE(bitmap.setConfig(SkBitmap::kARGB_8888_Config, 0, 5));
    EXPECT_FALSE(bitmap.allocPixels()) << "an empty bitmap has no pixels to own";
}

// A 3x2 bitmap over rows of 16 bytes (4 bytes of padding each), pixel i holding bytes i*4..i*4+3.
struct PaddedBitmap {
    // Declared before the bitmap, so it is destroyed after it and the pointer the bitmap holds
    // stays good to the end. The 0xEE padding differs from all pixel bytes.
    std::vector<uint8_t> memory = std::vector<uint8_t>(32, 0xEE);
    SkBitmap bitmap;
    PaddedBitmap() {
        bitmap.setConfig(SkBitmap::kARGB_8888_Config, 3, 2, 16);
        // Values run on from row to row, 0 to 11 and then 12 to 23, so a packed copy is simply 0
        // to 23.
        for (int y = 0; y < 2; ++y)
            for (int b = 0; b < 12; ++b) memory[y * 16 + b] = static_cast<uint8_t>(y * 12 + b);
        bitmap.setPixels(memory.data());
    }
};

TEST(SkBitmapTest, CopyPixelsToPacksRowsAndRefusesASmallerCapacity) {
    PaddedBitmap source;
    std::vector<uint8_t> out(24, 0xAA);
    // A stride of 0 packs the rows: 2 rows of 12 bytes need 24, so 23 is one short.
    EXPECT_FALSE(source.bitmap.copyPixelsTo(out.data(), 23, 0, false));
    EXPECT_EQ(out, std::vector<uint8_t>(24, 0xAA)) << "a refused copy writes nothing";

    ASSERT_TRUE(source.bitmap.copyPixelsTo(out.data(), 24, 0, false));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], i) << "packed byte " << i;
}

TEST(SkBitmapTest, CopyPixelsToHonoursADestinationStride) {
    PaddedBitmap source;
    std::vector<uint8_t> out(40, 0xAA);
    EXPECT_FALSE(source.bitmap.copyPixelsTo(out.data(), 39, 20, false)) << "needs 2 full rows of 20";
    // Capacity is sufficient here; the stride of 8 is refused because a row of pixels takes 12
    // bytes.
    EXPECT_FALSE(source.bitmap.copyPixelsTo(out.data(), 40, 8, false)) << "stride below a row of pixels";
    // 20 bytes for the first row and 12 for the last make 32, since the padding after the last row
    // is not needed.
    ASSERT_TRUE(source.bitmap.copyPixelsTo(out.data(), 32, 20, true)) << "with the pad kept, the last row may be short";
    for (int y = 0; y < 2; ++y) {
        for (int b = 0; b < 12; ++b) EXPECT_EQ(out[y * 20 + b], y * 12 + b);
        // Only the padding between the rows is inside the 32 bytes given.
        if (y == 0) {
            for (int b = 12; b < 20; ++b) EXPECT_EQ(out[b], 0xAA) << "pad left untouched";
        }
    }
}

TEST(SkBitmapTest, CopyPixelsToWithoutPixelsFails) {
    SkBitmap bitmap;
    bitmap.setConfig(SkBitmap::kARGB_8888_Config, 2, 2);
    // Exactly the 16 bytes a 2x2 copy needs, so the missing pixels are the only reason to fail.
    uint8_t out[16];
    EXPECT_FALSE(bitmap.copyPixelsTo(out, sizeof out));
}

TEST(SkMemoryWStreamTest, WritesPastTheLimitFailAndStoreNothing) {
    uint8_t buffer[8] = {0};
    // The limit is below the array's size, which leaves two real bytes behind it to show a write
    // that goes too far.
    SkMemoryWStream stream(buffer, 6);
    EXPECT_TRUE(stream.write("abcd", 4));
    EXPECT_FALSE(stream.write("efg", 3)) << "7 bytes would pass the limit of 6";
    EXPECT_EQ(stream.bytesWritten(), 4u);
    EXPECT_EQ(buffer[4], 0) << "a refused write stores no part of itself";
    // A refused write does not close the stream: a shorter one that fits still goes in, right
    // after the first four bytes.
    EXPECT_TRUE(stream.write("ef", 2)) << "exactly up to the limit is fine";
    EXPECT_FALSE(stream.write("g", 1));
    stream.flush();
    EXPECT_EQ(stream.bytesWritten(), 6u);
    EXPECT_EQ(std::memcmp(buffer, "abcdef", 6), 0);
    EXPECT_EQ(buffer[6], 0);
}

TEST(SkMemoryWStreamTest, NullBufferTakesNothing) {
    SkMemoryWStream stream(nullptr, 100);
    // Refused although the limit of 100 would allow it; a write of no bytes succeeds, as it needs
    // no storage.
    EXPECT_FALSE(stream.write("a", 1));
    EXPECT_TRUE(stream.write("", 0));
    EXPECT_EQ(stream.bytesWritten(), 0u);
}

}  // namespace
