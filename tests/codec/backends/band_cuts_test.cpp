// Bands cut from rows of known costs: every row in exactly one band, no band empty, and each band
// within a row's cost of its share, so that no band is left a fraction of the others at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/backends/band_cuts.h"

namespace {

double costBefore(const void* context, int row) {
    const auto& prefix = *static_cast<const std::vector<double>*>(context);
    return prefix[static_cast<std::size_t>(row)];
}

struct Case {
    const char* what;
    std::vector<double> rowCosts;
    int wanted;
};

std::vector<double> repeat(int rows, double cost) { return std::vector<double>(static_cast<std::size_t>(rows), cost); }

std::vector<double> ramp(int rows) {
    std::vector<double> costs;
    for (int r = 0; r < rows; ++r) costs.push_back(1.0 + r);
    return costs;
}

TEST(BandCuts, EveryBandNearItsShare) {
    std::vector<double> heavyMiddle = repeat(68, 1.0);
    for (int r = 30; r < 38; ++r) heavyMiddle[static_cast<std::size_t>(r)] = 6.0;
    const Case cases[] = {
        // 1920x1080 in 21 bands: cutting where each band first reaches its share left 4 one-row
        // bands at the end.
        {"68 even rows in 21", repeat(68, 1.0), 21}, {"68 rows of rising cost in 21", ramp(68), 21},
        {"a costly middle", heavyMiddle, 14},        {"as many bands as rows", repeat(9, 2.0), 9},
        {"more bands than rows", repeat(5, 1.0), 8}, {"one band", ramp(12), 1},
        {"rows without cost", repeat(10, 0.0), 4},
    };
    for (const Case& c : cases) {
        const int rows = static_cast<int>(c.rowCosts.size());
        std::vector<double> prefix(1, 0.0);
        for (double cost : c.rowCosts) prefix.push_back(prefix.back() + cost);
        std::vector<int> ends(static_cast<std::size_t>(c.wanted), -1);
        const int count = kiv::libjpeg::cutEvenBands(rows, c.wanted, costBefore, &prefix, ends.data());
        ASSERT_EQ(count, std::min(rows, c.wanted)) << c.what;
        const double share = prefix.back() / count;
        const double costliestRow = *std::max_element(c.rowCosts.begin(), c.rowCosts.end());
        int first = 0;
        for (int i = 0; i < count; ++i) {
            const int end = ends[static_cast<std::size_t>(i)];
            ASSERT_GT(end, first) << c.what << ": band " << i << " is empty";
            const double cost = prefix[static_cast<std::size_t>(end)] - prefix[static_cast<std::size_t>(first)];
            EXPECT_LE(cost, share + costliestRow) << c.what << ": band " << i;
            // A band far below its share is a band the others' excess squeezed.
            EXPECT_GE(cost, share - costliestRow) << c.what << ": band " << i;
            first = end;
        }
        EXPECT_EQ(first, rows) << c.what;
    }
}

}  // namespace
