// Each YUV row kernel at every level the processor runs against the plain C kernel (and its
// rule written out), at lengths around each level's vector width.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernels/yuv_rows.h"
#include "level_params.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the YUV row kernels of one level on random rows and checks them against the plain kernels,
// against the rule written as a scalar loop, or both. Each test fetches its own kernels for the
// level it is given. Many outputs are one byte longer than the kernel should write and start at
// zero, so that a write past the end shows in the comparison or in a check of that byte. Splits
// are also undone by the matching merge, which has to give back the source.
Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Lengths just below, at and above 16, 32 and 64, along with empty, very short and long rows.
const int kLengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1000};

class RowKernelLevels : public ::testing::TestWithParam<kiv::KernelLevel> {};

}  // namespace

TEST_P(RowKernelLevels, SplitAndMergeOfPairs) {
    const kiv::RowKernels fast = kiv::rowKernelsAt(GetParam());
    const kiv::RowKernels& plain = kiv::portableRowKernels();
    for (const int n : kLengths) {
        const Bytes src = randomBytes(2 * n + 1, n);
        // The byte at index n is the guard: the vectors are compared whole, so it must stay as the
        // plain kernel leaves it.
        Bytes a(n + 1, 0), b(n + 1, 0), c(n + 1, 0), d(n + 1, 0);
        fast.splitPairs(src.data(), a.data(), b.data(), n);
        plain.splitPairs(src.data(), c.data(), d.data(), n);
        EXPECT_EQ(a, c) << n;
        EXPECT_EQ(b, d) << n;
        // Ties the result to the source itself, since two kernels with the same mistake would
        // still agree.
        for (int i = 0; i < n; ++i) ASSERT_EQ(a[i], src[2 * i]);

        Bytes merged(2 * n + 1, 0), reference(2 * n + 1, 0);
        fast.mergePairs(a.data(), b.data(), merged.data(), n);
        plain.mergePairs(a.data(), b.data(), reference.data(), n);
        EXPECT_EQ(merged, reference) << n;
        // Merging the halves gives the source back, apart from its odd last byte, which no kernel
        // was asked to read.
        EXPECT_TRUE(std::equal(merged.begin(), merged.begin() + 2 * n, src.begin())) << n;
    }
}

TEST_P(RowKernelLevels, AveragedMergeTakesTheFloorOfTheMean) {
    const kiv::RowKernels fast = kiv::rowKernelsAt(GetParam());
    for (const int n : kLengths) {
        const Bytes a0 = randomBytes(n, 1), a1 = randomBytes(n, 2), b0 = randomBytes(n, 3), b1 = randomBytes(n, 4);
        Bytes merged(2 * n + 1, 0);
        fast.mergePairsAveraged(a0.data(), a1.data(), b0.data(), b1.data(), merged.data(), n);
        for (int i = 0; i < n; ++i) {
            // The sum is formed in int and shifted, so a half is dropped: 2 and 3 give 2. The
            // first two rows supply the even bytes, the other two the odd ones.
            ASSERT_EQ(merged[2 * i], (a0[i] + a1[i]) >> 1) << n << " " << i;
            ASSERT_EQ(merged[2 * i + 1], (b0[i] + b1[i]) >> 1) << n << " " << i;
        }
        EXPECT_EQ(merged[2 * n], 0);
    }
    // The extremes, where a rounding mean and a carry differ.
    const Bytes low(32, 0), high(32, 255), odd(32, 1);
    Bytes merged(64);
    // 255 and 1 add up to 256 and give 128, where a sum kept in 8 bits would wrap and give 0. 0
    // and 1 give 0, where a mean that rounds up would give 1.
    fast.mergePairsAveraged(high.data(), odd.data(), low.data(), odd.data(), merged.data(), 32);
    EXPECT_EQ(merged[0], 128);
    EXPECT_EQ(merged[1], 0);
}

TEST_P(RowKernelLevels, PackedSplitAndMerge) {
    const kiv::RowKernels fast = kiv::rowKernelsAt(GetParam());
    const kiv::RowKernels& plain = kiv::portableRowKernels();
    for (const int pairs : kLengths) {
        const Bytes src = randomBytes(4 * pairs, pairs + 7);
        for (int lumaSecond = 0; lumaSecond < 2; ++lumaSecond) {
            // A pair is two pixels in four bytes, so luma gets two bytes per pair and each chroma
            // row one. These buffers have no spare byte.
            Bytes y(2 * pairs), c0(pairs), c1(pairs), ry(2 * pairs), rc0(pairs), rc1(pairs);
            (lumaSecond ? fast.splitLumaSecond : fast.splitLumaFirst)(src.data(), y.data(), c0.data(), c1.data(),
                                                                      pairs);
            (lumaSecond ? plain.splitLumaSecond : plain.splitLumaFirst)(src.data(), ry.data(), rc0.data(), rc1.data(),
                                                                        pairs);
            EXPECT_EQ(y, ry);
            EXPECT_EQ(c0, rc0);
            EXPECT_EQ(c1, rc1);
            if (pairs > 0) {
                // The second luma byte tells the two layouts apart: byte 2 with luma first, byte 3
                // with luma second.
                EXPECT_EQ(y[1], src[lumaSecond ? 3 : 2]);
            }
            // The merge writes luma first only, so only that split can be turned back into the
            // source.
            if (!lumaSecond) {
                Bytes merged(4 * pairs);
                fast.mergeLumaFirst(y.data(), c0.data(), c1.data(), merged.data(), pairs);
                EXPECT_EQ(merged, src) << pairs;
            }
        }
    }
}

TEST_P(RowKernelLevels, RoundedAverageOfRowsMayWriteInPlace) {
    const kiv::RowKernels fast = kiv::rowKernelsAt(GetParam());
    for (const int n : kLengths) {
        Bytes a = randomBytes(n, 11);
        const Bytes b = randomBytes(n, 12);
        Bytes expected(n);
        // Worked out before the call, because the kernel then overwrites a. Halves go up here,
        // unlike in the averaged merge: 0 and 1 give 1.
        for (int i = 0; i < n; ++i) expected[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
        // The output is the first input, so a kernel must have read a position of a before it
        // stores there, the tail included.
        fast.averageRows(a.data(), b.data(), a.data(), n);
        EXPECT_EQ(a, expected) << n;
    }
}

TEST_P(RowKernelLevels, EvenBytesAndPackedRowsToPairs) {
    const kiv::RowKernels fast = kiv::rowKernelsAt(GetParam());
    for (const int pairs : kLengths) {
        const Bytes src = randomBytes(4 * pairs + 3, pairs + 21);
        Bytes luma(2 * pairs + 1, 0);
        // The count is of bytes written and is odd, so there is a tail at each length; zero pairs
        // still copy one byte. The last read is at 4 * pairs, inside the source.
        fast.evenBytes(src.data(), luma.data(), 2 * pairs + 1);
        for (int i = 0; i < 2 * pairs + 1; ++i) ASSERT_EQ(luma[i], src[2 * i]) << pairs << " " << i;
        for (const bool swap : {false, true}) {
            Bytes y(2 * pairs + 1, 0), out(2 * pairs + 1, 0);
            // Chroma goes out as pairs in one row instead of two separate ones. For source bytes 0
            // to 3, luma is 0 and 2, and the pair is 1, 3 or, swapped, 3, 1.
            fast.splitLumaFirstToPairs(src.data(), y.data(), out.data(), pairs, swap);
            for (int i = 0; i < pairs; ++i) {
                ASSERT_EQ(y[2 * i], src[4 * i]);
                ASSERT_EQ(y[2 * i + 1], src[4 * i + 2]);
                ASSERT_EQ(out[2 * i], src[4 * i + (swap ? 3 : 1)]) << pairs << " " << i;
                ASSERT_EQ(out[2 * i + 1], src[4 * i + (swap ? 1 : 3)]) << pairs << " " << i;
            }
            // Both outputs end after 2 * pairs bytes, so the spare one is still zero.
            EXPECT_EQ(y[2 * pairs], 0);
            EXPECT_EQ(out[2 * pairs], 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RowKernelLevels, ::testing::ValuesIn(kivtest::supportedKernelLevels()),
                         kivtest::kernelLevelName);
