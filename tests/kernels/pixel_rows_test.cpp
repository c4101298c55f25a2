// The 32-bit pixel row kernels at every level the processor runs against the plain kernels:
// sizes around each level's block, both stride signs, unaligned rows, streaming and not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "kernels/pixel_rows.h"
#include "level_params.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kiv::PixelRowKernels;

// The seed alone fixes the bytes, so a failing case repeats exactly on the next run.
Bytes randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// 64-byte aligned storage with `offset` bytes of lead, so that tests choose the alignment.
struct Aligned {
    // std::aligned_alloc wants a size that is a multiple of the alignment: 16 bytes at offset 4
    // round up to 64, and another 64 follow as slack.
    Aligned(size_t bytes, size_t offset)
        : base(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + offset + 63) / 64 * 64 + 64))) {
        data = base + offset;
        // Lead and payload start with the same value in every buffer, so comparing two buffers
        // whole also shows a stray write by one kernel. The slack behind them stays unset and must
        // not be compared.
        memset(base, 0xA5, bytes + offset);
    }
    ~Aligned() { std::free(base); }
    // The struct owns `base`; a copy would free it twice.
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    uint8_t* base;
    uint8_t* data;
};

// Pixel counts on and around 4, 8, 16 and 32, where 16-byte and 32-byte registers fill up, plus
// zero and longer rows with a tail.
const int kCounts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 130};

class PixelRowLevels : public ::testing::TestWithParam<kiv::KernelLevel> {
protected:
    // The kernels under test come from the level in the parameter, while `plain` gives the
    // expected bytes for each of them.
    PixelRowKernels fast = kiv::pixelRowKernelsAt(GetParam());
    const PixelRowKernels& plain = kiv::portablePixelRowKernels();
};

TEST_P(PixelRowLevels, CopiesForwardAndBackward) {
    for (const int n : kCounts) {
        const Bytes src = randomBytes(4 * n + 4, n);
        for (const size_t offset : {0, 4, 16}) {
            Aligned a(4 * n + 4, offset), b(4 * n + 4, offset);
            // The length is in bytes and 4 * n + 3 is no whole number of pixels, so the byte tail
            // is exercised even for n of 0.
            fast.copy(a.data, src.data(), 4 * n + 3);
            ASSERT_EQ(memcmp(a.data, src.data(), 4 * n + 3), 0) << n;
            fast.copyStreaming(b.data, src.data(), 4 * n + 3);
            ASSERT_EQ(memcmp(b.data, src.data(), 4 * n + 3), 0) << n << " " << offset;
            // The one byte behind the copied length must keep its fill.
            EXPECT_EQ(b.data[4 * n + 3], 0xA5);
            // The source pointer names the last pixel and the kernel reads downwards from it: n +
            // 1 pixels starting at index n end at index 0, and fill both buffers completely.
            fast.copyReversed(a.data, src.data() + 4 * n, n + 1);
            plain.copyReversed(b.data, src.data() + 4 * n, n + 1);
            ASSERT_EQ(memcmp(a.data, b.data, 4 * n + 4), 0) << n;
        }
    }
}

// The reversed copy aligns its loads first and runs two registers a step: every source and
// target alignment (whole pixels and not) and widths that leave every tail, each against the
// plain kernel with the bytes on both sides of the row left alone.
TEST_P(PixelRowLevels, ReversedCopyAtEveryAlignmentAndTail) {
    const int counts[] = {1,  2,  3,  5,  6,  7,  9,  11, 13, 15, 17, 19,  23,
                          25, 27, 29, 31, 33, 39, 41, 47, 49, 63, 65, 1921};
    const int sourceOffsets[] = {0, 1, 3, 4, 8, 12, 16, 20, 24, 28};
    constexpr size_t kLead = 64;
    for (const int n : counts) {
        const size_t rowBytes = static_cast<size_t>(n) * 4;
        for (const int sourceOffset : sourceOffsets) {
            Aligned src(rowBytes, sourceOffset);
            const Bytes pixels = randomBytes(rowBytes, n * 37 + sourceOffset);
            memcpy(src.data, pixels.data(), rowBytes);
            const uint8_t* inLast = src.data + rowBytes - 4;
            // Storage and lead are multiples of 64, so the target address modulo 32 equals this
            // offset and the loop meets every position within a 32-byte register.
            for (size_t targetOffset = 0; targetOffset < 32; ++targetOffset) {
                Aligned a(kLead + rowBytes + kLead, targetOffset), b(kLead + rowBytes + kLead, targetOffset);
                fast.copyReversed(a.data + kLead, inLast, n);
                plain.copyReversed(b.data + kLead, inLast, n);
                ASSERT_EQ(memcmp(a.data, b.data, kLead + rowBytes + kLead), 0)
                    << n << " pixels, source at +" << sourceOffset << ", target at +" << targetOffset;
            }
        }
    }
}

TEST_P(PixelRowLevels, SwapsReversedRanges) {
    for (const int n : kCounts) {
        // The buffer holds 2n + 2 pixels and the second pointer starts at the last. For n of 3
        // pixels 0, 1, 2 trade with 7, 6, 5, while 3 and 4 must stay; comparing whole vectors
        // checks them too.
        Bytes a = randomBytes(8 * n + 8, n + 1), b = a;
        // Two halves of one row, the first n pixels against the last n read backwards.
        fast.swapReversed(a.data(), a.data() + 8 * n + 4, n);
        plain.swapReversed(b.data(), b.data() + 8 * n + 4, n);
        ASSERT_EQ(a, b) << n;
    }
}

struct TransposeCase {
    int width, height;
};
const TransposeCase kTransposes[] = {{1, 1}, {3, 5}, {8, 8}, {9, 7}, {16, 24}, {17, 33}, {40, 9}, {33, 65}, {200, 19}};

TEST_P(PixelRowLevels, TransposesAnyBlockBothWays) {
    for (const TransposeCase& c : kTransposes) {
        // Source: `width` runs of `height` pixels with a stride of its own.
        const ptrdiff_t srcStride = 4 * c.height + 12;
        const Bytes src = randomBytes(srcStride * c.width, c.width * 100 + c.height);
        for (const bool backwards : {false, true}) {
            for (const bool stream : {false, true}) {
                for (const size_t offset : {0, 4, 8}) {
                    // A streaming stride is a multiple of 32, so every row has the alignment of
                    // the first: width 9 gives 36 + 28 = 64, and width 8 gives 32 + 32 = 64.
                    // Otherwise rows lie 4 bytes apart and their alignment may change from row to
                    // row.
                    const ptrdiff_t dstStride = 4 * c.width + (stream ? 32 - (4 * c.width) % 32 : 4);
                    const size_t bytes = dstStride * c.height;
                    Aligned a(bytes, offset), b(bytes, offset);
                    // Going backwards, both pointers start at the last run or row and the strides
                    // turn negative, so the same memory is covered from its end.
                    const uint8_t* in = backwards ? src.data() + srcStride * (c.width - 1) : src.data();
                    const ptrdiff_t step = backwards ? -srcStride : srcStride;
                    uint8_t* outA = backwards ? a.data + dstStride * (c.height - 1) : a.data;
                    uint8_t* outB = backwards ? b.data + dstStride * (c.height - 1) : b.data;
                    const ptrdiff_t dstStep = backwards ? -dstStride : dstStride;
                    fast.transpose(in, step, outA, dstStep, c.width, c.height, stream);
                    // The reference never streams: the flag may change how bytes are stored, not
                    // which bytes result.
                    plain.transpose(in, step, outB, dstStep, c.width, c.height, false);
                    // Compares from `base`, which takes in the lead and the gaps between rows.
                    ASSERT_EQ(memcmp(a.base, b.base, bytes + offset), 0)
                        << c.width << "x" << c.height << " backwards " << backwards << " stream " << stream
                        << " offset " << offset;
                }
            }
        }
    }
}

TEST_P(PixelRowLevels, GathersByTableStepAndDoubling) {
    for (const int n : kCounts) {
        // Enough pixels for the widest step: n of 4 gives 20, and step 3 from 2 reads 2, 5, 8 and
        // 11.
        const int sourcePixels = 3 * n + 8;
        const Bytes src = randomBytes(4 * sourcePixels, n + 5);
        std::mt19937 random(n);
        std::vector<int> columns(n);
        // Columns come in any order and may repeat, so a kernel cannot count on ascending indices.
        for (int& c : columns) c = static_cast<int>(random() % sourcePixels);
        for (const bool stream : {false, true}) {
            Aligned a(4 * n + 4, 0), b(4 * n + 4, 0);
            fast.gather(a.data, src.data(), columns.data(), n, stream);
            plain.gather(b.data, src.data(), columns.data(), n, false);
            ASSERT_EQ(memcmp(a.base, b.base, 4 * n + 4), 0) << n;
            for (const int step : {2, 3, -2}) {
                for (const int first : {0, 1, 2}) {
                    // A negative step starts near the end of the row: with 20 pixels and `first` 1
                    // it reads 18, 16, 14 and so on.
                    const int start = step > 0 ? first : sourcePixels - 1 - first;
                    if (n > 0 && (start + step * (n - 1) < 0 || start + step * (n - 1) >= sourcePixels)) continue;
                    fast.gatherStep(a.data, src.data(), start, step, n, stream);
                    plain.gatherStep(b.data, src.data(), start, step, n, false);
                    ASSERT_EQ(memcmp(a.base, b.base, 4 * n + 4), 0) << n << " step " << step << " first " << first;
                }
            }
            fast.doubled(a.data, src.data(), n, stream);
            plain.doubled(b.data, src.data(), n, false);
            ASSERT_EQ(memcmp(a.base, b.base, 4 * n + 4), 0) << n;
        }
    }
}

// Patterns of the scales by 3/4, 2/3 and 5/7 and others, read up to the last pixel of the row.
TEST_P(PixelRowLevels, GathersRepeatingColumnPatterns) {
    // Target pixel i reads column first + (i / period) * advance + offsets[i % period]. With {3,
    // 4, {0, 2, 3}} and `first` 0 the columns run 0, 2, 3, 4, 6, 7, 8.
    struct Pattern {
        int period, advance;
        int8_t offsets[8];
    };
    // Besides scales down there are repeated columns ({4, 2}), a straight copy ({8, 8}) and
    // offsets spread wide ({2, 5} and {3, 9}). Columns never decrease within a pattern, so the
    // last one sampled is also the highest.
    const Pattern patterns[] = {{3, 4, {0, 2, 3}},       {2, 3, {0, 1}},       {2, 3, {0, 2}},
                                {5, 7, {0, 1, 3, 4, 6}}, {4, 2, {0, 0, 1, 1}}, {8, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
                                {3, 2, {0, 1, 1}},       {2, 5, {0, 4}},       {3, 9, {0, 5, 7}}};
    for (const Pattern& pattern : patterns) {
        for (const int n : kCounts) {
            for (const int first : {0, 3}) {
                // The source ends right after the last pixel sampled.
                const int used = n > 0 ? first + ((n - 1) / pattern.period) * pattern.advance +
                                             pattern.offsets[(n - 1) % pattern.period] + 1
                                       : 1;
                // No spare pixels follow, so a vector load reaching past the last sample would
                // leave the allocation. The comparison below sees only written bytes; a memory
                // checker is what reports such a read.
                const Bytes src = randomBytes(4 * used, n + pattern.period);
                for (const bool stream : {false, true}) {
                    Aligned a(4 * n + 4, 0), b(4 * n + 4, 0);
                    fast.gatherPeriodic(a.data, src.data(), first, pattern.period, pattern.advance, pattern.offsets, n,
                                        stream);
                    plain.gatherPeriodic(b.data, src.data(), first, pattern.period, pattern.advance, pattern.offsets, n,
                                         false);
                    ASSERT_EQ(memcmp(a.base, b.base, 4 * n + 4), 0)
                        << "period " << pattern.period << " advance " << pattern.advance << " count " << n;
                }
            }
        }
    }
}

// The suite is repeated for each level in the list, so levels the processor lacks give no cases
// instead of failing ones.
INSTANTIATE_TEST_SUITE_P(Levels, PixelRowLevels, ::testing::ValuesIn(kivtest::supportedKernelLevels()),
                         kivtest::kernelLevelName);

}  // namespace
