// The goals table of a benchmark run says "met" only where every row a goal names meets it: a
// wrong verdict here would put a false claim into the performance document.
#include "bench/goals.h"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace kivbench {
namespace {

// Collects made-up benchmark rows through chained calls, since each adder returns the object
// itself, and goal() then has judgeGoals rule on all of them together. A test therefore sets only
// the figures a goal looks at and leaves the rest at the values add() gives.
class MadeUpRun {
public:
    // A row whose ratio ours / anchor is `ratio` in the median and spans [low, high].
    MadeUpRun& ratio(const std::string& group, const std::string& operation, int w, int h, double ratio, double low,
                     double high) {
        // Our side takes 1.0 s and the anchor `ratio` seconds, so a ratio above 1.0 means ours is
        // the faster: 1.02 stands for an anchor that needed 1.02 s.
        Row& row = add(group, operation, w, h, 1.0);
        row.anchor = timedMeasure(ratio);
        // The ratio and its range are stored as given, not derived from the two measures, so a
        // case can pair a median of 0.98 with a best of 1.02.
        row.ratio = ratio;
        row.ratioLow = low;
        row.ratioHigh = high;
        return *this;
    }
    // A row with our side only: `seconds` per run, `cpu` seconds of CPU per run.
    MadeUpRun& ours(const std::string& group, const std::string& operation, int w, int h, double seconds,
                    double cpu = 0) {
        Row& row = add(group, operation, w, h, seconds);
        row.ours.cpuSeconds = cpu;
        return *this;
    }
    MadeUpRun& failedOurs(const std::string& group, const std::string& operation, int w, int h) {
        // Both sides carry times, so the row looks measured apart from its failed flag; no ratio
        // is set here.
        Row& row = add(group, operation, w, h, 1.0);
        row.anchor = timedMeasure(1.0);
        row.ours.failed = true;
        return *this;
    }
    // Judges all rows afresh on each call and returns a copy of the first goal whose text begins
    // with `startingWith`, so a prefix must be long enough to single out one goal.
    GoalResult goal(const std::string& startingWith) const {
        for (const GoalResult& g : judgeGoals(rows_))
            if (g.goal.compare(0, startingWith.size(), startingWith) == 0) return g;
        // Marks the test as failed without stopping it; the caller goes on with a
        // value-initialised result.
        ADD_FAILURE() << "no goal starting with " << startingWith;
        return GoalResult{};
    }

private:
    static Measure timedMeasure(double seconds) {
        Measure m;
        m.present = true;
        // Median, fastest and slowest are the same, so a made-up measure has no spread of its own.
        m.seconds = m.fastest = m.slowest = seconds;
        return m;
    }
    Row& add(const std::string& group, const std::string& operation, int w, int h, double seconds) {
        // The pair has to be stored first, because the row keeps a pointer to it.
        pairs_.push_back(Pair{group, operation, "anchor", 0, {}});
        // Members are filled by position, so this list must follow the order in which Row declares
        // them. The pixel count is multiplied as double, which keeps large sizes from overflowing
        // int.
        Row row{&pairs_.back(), w, h, double(w) * h, timedMeasure(seconds), {}, {}, 0, 0, 0, 0, {}};
        rows_.push_back(row);
        // The reference holds only until the next add(), which may move the vector's rows; callers
        // finish their changes before they return.
        return rows_.back();
    }
    // A deque, because push_back leaves its existing elements where they are; in a vector, growth
    // would leave the rows' pointers dangling.
    std::deque<Pair> pairs_;
    std::vector<Row> rows_;
};

const std::string kConvert1 = "PXImage_convert RGBA to NV21, 1 thread";
const std::string kDecode1 = "libjpeg backend decode to NV21, 1 thread";
const std::string kEncode7 = "libjpeg backend encode NV21 q85, 7 threads";

struct RatioCase {
    const char* what;
    const char* goal;
    std::string operation;
    std::string group;
    int width, height;
    double ratio, low, high;
    Verdict verdict;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RatioCase; failures then show the case's description.
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.what; }

class RatioGoals : public testing::TestWithParam<RatioCase> {};

// Each case is a run of a single row, so the verdict can come from nothing else. MetWithinNoise
// still counts as short of the goal for the bold type.
TEST_P(RatioGoals, VerdictOfOneRow) {
    const RatioCase& c = GetParam();
    MadeUpRun run;
    run.ratio(c.group, c.operation, c.width, c.height, c.ratio, c.low, c.high);
    const GoalResult g = run.goal(c.goal);
    // Comparing texts makes a failure print the verdicts in words, and the std::string makes it a
    // comparison of characters.
    EXPECT_EQ(verdictText(g.verdict), std::string(verdictText(c.verdict))) << g.figures;
    // A row short of its goal is shown in bold, one that meets it is not.
    EXPECT_EQ(g.figures.find("**") != std::string::npos, c.verdict != Verdict::Met && c.verdict != Verdict::NotInRun)
        << g.figures;
}

const char* const kConversions = "one thread: every conversion";
const char* const kDecodes = "one thread: decode";
const char* const kEncodeSeven = "7 threads: encode";

INSTANTIATE_TEST_SUITE_P(
    Cases, RatioGoals,
    testing::Values(
        RatioCase{"conversion above 1.0", kConversions, kConvert1, "convert", 1920, 1080, 1.02, 1.0, 1.03,
                  Verdict::Met},
        RatioCase{"conversion below 1.0", kConversions, kConvert1, "convert", 1920, 1080, 0.97, 0.96, 0.98,
                  Verdict::NotMet},
        // The conversions' goal allows no noise: a best repetition above it does not help.
        RatioCase{"conversion short, best above", kConversions, kConvert1, "convert", 4000, 3000, 0.98, 0.97, 1.02,
                  Verdict::NotMet},
        RatioCase{"decode short, best above", kDecodes, kDecode1, "decode", 1920, 1080, 0.98, 0.97, 1.01,
                  Verdict::MetWithinNoise},
        RatioCase{"decode short, best short", kDecodes, kDecode1, "decode", 1920, 1080, 0.98, 0.97, 0.99,
                  Verdict::NotMet},
        // 6.0 at 4000x3000, 5.0 at 1920x1080.
        RatioCase{"encode 5.5 at 1080p", kEncodeSeven, kEncode7, "encode", 1920, 1080, 5.5, 5.4, 5.6, Verdict::Met},
        RatioCase{"encode 5.5 at 12 MP", kEncodeSeven, kEncode7, "encode", 4000, 3000, 5.5, 5.4, 5.6, Verdict::NotMet},
        RatioCase{"only at another size", kConversions, kConvert1, "convert", 640, 480, 0.5, 0.5, 0.5,
                  Verdict::NotInRun}),
    [](const testing::TestParamInfo<RatioCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "conversion
        // above 1.0" becomes "conversion_above_1_0". Descriptions must stay distinct after this
        // replacement.
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(Goals, OneRowShortOfManyFailsTheGoal) {
    MadeUpRun run;
    run.ratio("convert", kConvert1, 1920, 1080, 1.2, 1.1, 1.3)
        .ratio("convert", "PXImage_convert NV21 to YUVP, 1 thread", 4000, 3000, 0.99, 0.98, 1.0)
        .ratio("convert", "PXImage_convert RGB8 to BGRA, 1 thread", 4000, 3000, 1.1, 1.0, 1.2);
    const GoalResult g = run.goal(kConversions);
    EXPECT_EQ(g.verdict, Verdict::NotMet);
    // The bold marks enclose just the row that falls short, with its range and without the thread
    // count of the operation's name.
    EXPECT_NE(g.figures.find("**PXImage_convert NV21 to YUVP at 4000x3000 0.99 (0.98-1.00)**"), std::string::npos)
        << g.figures;
    EXPECT_NE(g.figures.find("PXImage_convert RGB8 to BGRA at 4000x3000 1.10"), std::string::npos) << g.figures;
}

TEST(Goals, AFailedRowFailsTheGoal) {
    MadeUpRun run;
    run.ratio("convert", kConvert1, 1920, 1080, 1.2, 1.1, 1.3)
        .failedOurs("convert", "PXImage_convert NV21 to YUVP, 1 thread", 1920, 1080);
    EXPECT_EQ(run.goal(kConversions).verdict, Verdict::NotMet);
}

struct ThreadCase {
    double oneSeconds, sevenSeconds;
    Verdict verdict;
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
    *os << c.oneSeconds << " s on 1, " << c.sevenSeconds << " s on 7";
}

class SlowerOnSeven : public testing::TestWithParam<ThreadCase> {};

// Separate rows, not alternated with each other: within 5 % is the run's noise.
TEST_P(SlowerOnSeven, JudgedAtEverySize) {
    const ThreadCase& c = GetParam();
    MadeUpRun run;
    // The 640x480 pair decides the verdict, as the 4000x3000 pair is four times faster on 7
    // threads in every case.
    run.ours("rotate", "PXImage_rotate RGBA 90, 1 thread", 640, 480, c.oneSeconds)
        .ours("rotate", "PXImage_rotate RGBA 90, 7 threads", 640, 480, c.sevenSeconds)
        .ours("rotate", "PXImage_rotate RGBA 90, 1 thread", 4000, 3000, 4.0)
        .ours("rotate", "PXImage_rotate RGBA 90, 7 threads", 4000, 3000, 1.0);
    const GoalResult g = run.goal("no operation slower on 7 threads");
    EXPECT_EQ(g.verdict, c.verdict) << g.figures;
    // The figures name the size only when the goal is missed; a slowdown within the noise, such as
    // 1.03 s against 1.0 s, leaves it out.
    EXPECT_EQ(g.figures.find("PXImage_rotate RGBA 90 at 640x480") != std::string::npos, c.verdict == Verdict::NotMet)
        << g.figures;
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowerOnSeven,
                         testing::Values(ThreadCase{1.0, 0.8, Verdict::Met},
                                         ThreadCase{1.0, 1.03, Verdict::MetWithinNoise},
                                         ThreadCase{1.0, 1.2, Verdict::NotMet}),
                         [](const testing::TestParamInfo<ThreadCase>& info) {
                             // Names come from the verdict alone, so a second case with the same
                             // verdict would need another naming scheme.
                             return std::string(info.param.verdict == Verdict::Met      ? "Faster"
                                                : info.param.verdict == Verdict::NotMet ? "SlowerByMoreThan5Percent"
                                                                                        : "SlowerWithin5Percent");
                         });

TEST(Goals, ExtraCpuOfTheSpreadRunOverOneThread) {
    // The times are equal in both rounds, so CPU alone decides: 0.0312 s against 0.030 s is 4 %
    // extra and passes, 0.0324 s is 8 % and does not.
    for (const auto& c : {std::make_pair(1.04, Verdict::Met), std::make_pair(1.08, Verdict::NotMet)}) {
        MadeUpRun run;
        run.ours("encode", "libjpeg backend encode NV21 q85, 1 thread", 4000, 3000, 0.04, 0.030)
            .ours("encode", kEncode7, 4000, 3000, 0.007, 0.030 * c.first);
        const GoalResult g = run.goal("extra CPU");
        EXPECT_EQ(g.verdict, c.second) << g.figures;
    }
}

TEST(Goals, SevenAtLeastAsFastAsFourAt640x480) {
    MadeUpRun run;
    // 7 threads take 1.2 s where 4 take 1.0 s, a gap of 20 %.
    run.ours("encode", "libjpeg backend encode NV21 q85, 4 threads", 640, 480, 1.0)
        .ours("encode", kEncode7, 640, 480, 1.2);
    EXPECT_EQ(run.goal("640x480 on 7 threads").verdict, Verdict::NotMet);
}

}  // namespace
}  // namespace kivbench
