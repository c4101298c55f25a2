// sort and swap: descending order, names kept with their values, 256-byte name buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kivsort.h"

namespace {

// Rows in the form sort takes: an array of values beside an array of name pointers. The pointers
// refer to storage owned by buffers, so a copied Table would still point into the original's
// names.
struct Table {
    std::vector<int> values;
    std::vector<std::vector<char>> buffers;
    std::vector<char*> names;
    explicit Table(const std::vector<std::pair<int, std::string>>& rows) {
        for (const auto& r : rows) {
            values.push_back(r.first);
            buffers.emplace_back(256, '\0');
            // Copying at most 255 characters into a zeroed buffer keeps the last byte as
            // terminator.
            strncpy(buffers.back().data(), r.second.c_str(), 255);
        }
        for (auto& b : buffers) names.push_back(b.data());
    }
    std::string name(int i) const { return names[i]; }
};

// Both bounds are inclusive. The order of equal values is pinned too: of the two nines, "d" comes
// out before "b", although "b" was first.
TEST(SortTest, ExampleKeepsNamesWithValues) {
    Table t({{3, "a"}, {9, "b"}, {1, "c"}, {9, "d"}});
    sort(t.values.data(), t.names.data(), 0, 3);
    EXPECT_EQ(t.values, (std::vector<int>{9, 9, 3, 1}));
    EXPECT_EQ(t.name(0), "d");
    EXPECT_EQ(t.name(1), "b");
    EXPECT_EQ(t.name(2), "a");
    EXPECT_EQ(t.name(3), "c");
}

TEST(SortTest, EmptyAndSingleRangesChangeNothing) {
    Table t({{1, "x"}, {5, "y"}, {3, "z"}});
    sort(t.values.data(), t.names.data(), 1, 1);
    // A first index beyond the last is an empty range, unlike 1, 1 above, which holds one element.
    sort(t.values.data(), t.names.data(), 2, 0);
    EXPECT_EQ(t.values, (std::vector<int>{1, 5, 3}));
    EXPECT_EQ(t.name(0), "x");
}

TEST(SortTest, SubRangeOnly) {
    Table t({{1, "p"}, {2, "q"}, {3, "r"}, {0, "s"}});
    sort(t.values.data(), t.names.data(), 1, 2);
    // Sorting the whole table would give 3, 2, 1, 0. Here only indices 1 and 2 trade places.
    EXPECT_EQ(t.values, (std::vector<int>{1, 3, 2, 0}));
    EXPECT_EQ(t.name(1), "r");
}

TEST(SortTest, RandomTablesMatchStdSortWithNamesKept) {
    // The fixed seed makes each run test the same tables.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + static_cast<int>(rng() % 60);
        std::vector<std::pair<int, std::string>> rows;
        for (int i = 0; i < n; ++i) {
            // Values span -10 to 9, so tables of more than 20 rows must contain duplicates. The
            // name carries the row index, for example "n17" for row 17.
            rows.push_back({static_cast<int>(rng() % 20) - 10, "n" + std::to_string(i)});
        }
        Table t(rows);
        sort(t.values.data(), t.names.data(), 0, n - 1);
        std::vector<int> expected;
        for (const auto& r : rows) expected.push_back(r.first);
        std::sort(expected.begin(), expected.end(), std::greater<int>());
        ASSERT_EQ(t.values, expected);
        // Each name still belongs to its value, and every name is there once.
        std::vector<std::string> seen;
        for (int i = 0; i < n; ++i) {
            // Dropping the "n" gives the row the name came from, whose value must match the one
            // now beside it. This accepts equal values in either order.
            const int original = std::stoi(t.name(i).substr(1));
            EXPECT_EQ(rows[original].first, t.values[i]);
            seen.push_back(t.name(i));
        }
        std::sort(seen.begin(), seen.end());
        // unique only finds neighbouring repeats, hence the sort before it. With n names and no
        // repeat, none was lost or doubled.
        EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    }
}

TEST(SwapTest, ExchangesValuesAndNameContents) {
    Table t({{1, "first"}, {2, "second"}});
    // "second" ends at byte 6, so these bytes fill 7 to 106. The loop below expects zeros from
    // byte 5 on, which holds only if writing "first" clears them.
    memset(t.names[1] + 7, 'X', 100);  // stale bytes behind the terminator
    swap(&t.values[0], &t.values[1], t.names[0], t.names[1]);
    EXPECT_EQ(t.values, (std::vector<int>{2, 1}));
    EXPECT_EQ(t.name(0), "second");
    EXPECT_EQ(t.name(1), "first");
    // strncpy pads a shorter name with zero bytes up to 256.
    for (int i = 5; i < 256; ++i) ASSERT_EQ(t.names[1][i], '\0') << i;
}

TEST(SwapTest, LongNamesComeBackCutTo255) {
    std::vector<char> a(256), b(256, '\0');
    memset(a.data(), 'L', 256);  // 256 characters, no terminator in the buffer
    strcpy(b.data(), "short");
    int x = 1, y = 2;
    swap(&x, &y, a.data(), b.data());
    EXPECT_EQ(std::string(a.data()), "short");
    // strnlen stops at 256, so a lost terminator would fail the check instead of reading past the
    // buffer.
    EXPECT_EQ(strnlen(b.data(), 256), 255u);
}

// A name buffer of exactly `bytes` holding `length` characters, terminated only when it has room.
std::vector<char> nameOf(std::size_t length, char letter, std::size_t bytes) {
    // The length must not exceed bytes, or memset would overrun. Equal values leave no terminator.
    std::vector<char> buffer(bytes, '\0');
    memset(buffer.data(), letter, length);
    return buffer;
}

// Either side of an exchange may hold a name that fills its buffer: both come out terminated
// within 256 bytes, cut to 255 characters.
TEST(SwapTest, OverLongNamesAreCutOnBothSides) {
    struct Case {
        std::size_t lengthA, bytesA, lengthB, bytesB;
    };
    // Covers names that exactly fill 256 bytes, names running past them (300 characters) and 255,
    // the longest that survives uncut.
    for (const Case c : {Case{256, 256, 5, 256}, Case{5, 256, 256, 256}, Case{256, 256, 256, 256},
                         Case{300, 301, 20, 256}, Case{20, 256, 300, 301}, Case{255, 256, 300, 301}}) {
        SCOPED_TRACE(testing::Message() << "A " << c.lengthA << " chars, B " << c.lengthB << " chars");
        std::vector<char> a = nameOf(c.lengthA, 'A', c.bytesA);
        std::vector<char> b = nameOf(c.lengthB, 'B', c.bytesB);
        int x = 1, y = 2;
        swap(&x, &y, a.data(), b.data());
        // Buffer a must now hold B's letters: 300 of them are cut to 255, while 20 stay 20.
        EXPECT_EQ(std::string(a.data(), strnlen(a.data(), 256)),
                  std::string(std::min<std::size_t>(c.lengthB, 255), 'B'));
        EXPECT_EQ(std::string(b.data(), strnlen(b.data(), 256)),
                  std::string(std::min<std::size_t>(c.lengthA, 255), 'A'));
        EXPECT_LT(strnlen(a.data(), 256), 256u) << "name A left without its terminator";
        EXPECT_LT(strnlen(b.data(), 256), 256u) << "name B left without its terminator";
    }
}

// After sort moved them, every name reads as a string inside its 256 bytes.
TEST(SortTest, LongNamesStayTerminatedInTheirBuffers) {
    std::vector<std::vector<char>> buffers;
    std::vector<char*> names;
    std::vector<int> values;
    for (int i = 0; i < 8; ++i) {
        // Odd entries get 256 letters and no terminator, even ones three letters.
        buffers.push_back(nameOf(i % 2 ? 256 : 3, static_cast<char>('a' + i), 256));
        values.push_back(i);
    }
    for (auto& buffer : buffers) names.push_back(buffer.data());
    // The values ascend from 0 to 7, so a descending sort moves every entry.
    sort(values.data(), names.data(), 0, 7);
    for (int i = 0; i < 8; ++i) {
        const std::size_t length = strnlen(names[i], 256);
        // The parity of a value still tells which kind of name it started with, so this also
        // checks that the pairs stayed together.
        EXPECT_EQ(length, values[i] % 2 ? 255u : 3u) << "entry " << i;
        EXPECT_EQ(std::string(names[i]).size(), length);
    }
}

}  // namespace
