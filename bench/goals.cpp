/*
 * Judges the rows of one benchmark run against a fixed list of speed goals and prints the outcome
 * as a Markdown table. printGoals calls judgeGoals, which builds one GoalResult per goal. Rows are
 * picked by size, group and the text of their operation name, so a renamed operation can drop out
 * of its goal without an error. Goals on ours / anchor go through ratioGoal with a row test and a
 * threshold; others look up two rows by name and compare our own sides. Figures gather in a Tally,
 * whose verdict can move to a worse one but not back.
 */
#include "bench/goals.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace kivbench {
namespace {

using Size = std::pair<int, int>;
// The sizes a goal is judged at unless it says otherwise: the frames of a camera's preview and
// of its still pictures.
const std::vector<Size> kGoalSizes = {{4000, 3000}, {1920, 1080}};

// These endings are what ThreadedPairs appends to an operation's name, so the two must stay alike.
// The leading comma and space keep a count such as 11 from matching the ending for 1.
const std::string kOneThread = ", 1 thread";
const std::string kSevenThreads = ", 7 threads";

// Two separate rows (not alternated with each other) are within the run's noise inside 5 %.
constexpr double kSeparateRowsNoise = 0.95;

// A measure whose seconds stayed 0 counts as untimed, which also keeps zero out of the divisions
// that follow.
bool timed(const Measure& m) { return m.present && !m.failed && m.seconds > 0; }
bool hasRatio(const Row& row) { return timed(row.ours) && timed(row.anchor); }
// Prefers the stored median of the per-repetition ratios and falls back to the quotient of the two
// medians. Above 1 our side is the faster: 8 ms against an anchor of 10 ms gives 1.25. Call it
// after hasRatio, since the fallback divides by our seconds.
double ratioOf(const Row& row) { return row.ratio > 0 ? row.ratio : row.anchor.seconds / row.ours.seconds; }
double bestRatioOf(const Row& row) { return std::max(row.ratioHigh, ratioOf(row)); }

// Needs no length check: compare stops at the end of a shorter text, which then differs from the
// head.
bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }
bool endsWith(const std::string& text, const std::string& tail) {
    // The length check comes first because the unsigned subtraction would wrap on a shorter text
    // and compare would throw out_of_range.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }
std::string sizeText(const Row& row) { return sizeText(row.width, row.height); }

std::string format(const char* pattern, double a) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

std::string withoutTail(const std::string& name, const std::string& tail) {
    return endsWith(name, tail) ? name.substr(0, name.size() - tail.size()) : name;
}

// Width and height must both match exactly: a 3000x4000 row is not judged as 4000x3000.
bool atGoalSize(const Row& row) {
    return std::any_of(kGoalSizes.begin(), kGoalSizes.end(),
                       [&](const Size& s) { return s.first == row.width && s.second == row.height; });
}

// Returns the first match, or null when the run has no such row. The pointer leads into `rows`, so
// it lasts no longer than that vector stays unchanged.
const Row* findRow(const std::vector<Row>& rows, const std::string& operation, int width, int height) {
    for (const Row& row : rows)
        if (row.pair->operation == operation && row.width == width && row.height == height) return &row;
    return nullptr;
}

// The worse of two verdicts: a goal is met only where every row it names meets it.
Verdict worse(Verdict a, Verdict b) {
    // Both unjudged verdicts rank 0, so the first judged row replaces them. On equal ranks the
    // first argument stays.
    auto rank = [](Verdict v) {
        switch (v) {
            case Verdict::NotInRun: return 0;
            case Verdict::ByTests: return 0;
            case Verdict::Met: return 1;
            case Verdict::MetWithinNoise: return 2;
            case Verdict::NotMet: return 3;
        }
        return 3;
    };
    return rank(b) > rank(a) ? b : a;
}

// Collects the entries of one goal: each a row's figures, bold where it falls short.
struct Tally {
    std::vector<std::string> entries;
    // Rank 0 for worse(), so a goal that gets no entry keeps this verdict and one with an entry
    // loses it.
    Verdict verdict = Verdict::NotInRun;

    void add(const std::string& text, Verdict v) {
        entries.push_back(v == Verdict::Met ? text : "**" + text + "**");
        verdict = worse(verdict, v);
    }
    GoalResult result(const std::string& goal) const {
        std::string figures;
        for (const std::string& entry : entries) figures += (figures.empty() ? "" : "; ") + entry;
        if (figures.empty()) figures = "no such row in this run";
        return GoalResult{goal, figures, verdict};
    }
};

using RowTest = std::function<bool(const Row&)>;

// A goal on the ratio ours / anchor of every row `wanted` picks at the goal sizes; `least` may
// depend on the size. With `noise`, a median short of it that the run's best repetition reaches
// counts as within the run's noise.
GoalResult ratioGoal(const std::vector<Row>& rows, const std::string& goal, const RowTest& wanted,
                     const std::function<double(const Row&)>& least, bool noise, const std::string& dropTail = "") {
    Tally tally;
    for (const Row& row : rows) {
        // Rows at other sizes are passed over in silence, whereas a wanted row that could not be
        // timed counts against the goal.
        if (!atGoalSize(row) || !wanted(row)) continue;
        const std::string name = withoutTail(row.pair->operation, dropTail) + " at " + sizeText(row);
        if (!hasRatio(row)) {
            tally.add(name + ": failed", Verdict::NotMet);
            continue;
        }
        const double at = ratioOf(row), goalHere = least(row);
        char text[64];
        std::snprintf(text, sizeof text, " %.2f (%.2f-%.2f)", at, row.ratioLow, row.ratioHigh);
        // The comparison uses the unrounded ratio: 0.996 prints as 1.00 and still misses a goal of
        // 1.0. With a goal of 0.95 and `noise` set, a row of 0.93 (0.90-0.97) is within the noise;
        // without `noise` the same row is not met.
        const Verdict v = at >= goalHere                          ? Verdict::Met
                          : noise && bestRatioOf(row) >= goalHere ? Verdict::MetWithinNoise
                                                                  : Verdict::NotMet;
        tally.add(name + text, v);
    }
    return tally.result(goal);
}

RowTest named(std::vector<std::string> operations) {
    return [operations](const Row& row) {
        return std::find(operations.begin(), operations.end(), row.pair->operation) != operations.end();
    };
}

// Takes in any operation registered under the group with that thread ending, so a new one is
// judged without a change here.
RowTest inGroup(const std::string& group, const std::string& threads) {
    return
        [group, threads](const Row& row) { return row.pair->group == group && endsWith(row.pair->operation, threads); };
}

std::function<double(const Row&)> fixed(double least) {
    return [least](const Row&) { return least; };
}

// 6.0 at the still picture's size, 5.0 at the preview's.
double codecOnSeven(const Row& row) { return row.width * row.height >= 4000 * 3000 ? 6.0 : 5.0; }

// Our side of `faster` over our side of `slower` (medians of separate rows), at the given sizes.
void compareOurs(const std::vector<Row>& rows, const std::string& faster, const std::string& slower,
                 const std::vector<Size>& sizes, Tally& tally) {
    for (const Size& size : sizes) {
        const Row* a = findRow(rows, faster, size.first, size.second);
        const Row* b = findRow(rows, slower, size.first, size.second);
        // If either row is absent, this size adds nothing to the tally.
        if (!a || !b) continue;
        const std::string name = a->pair->operation + " at " + sizeText(*a);
        if (!timed(a->ours) || !timed(b->ours)) {
            tally.add(name + ": failed", Verdict::NotMet);
            continue;
        }
        // Time of `slower` over time of `faster`, so above 1 the claim holds. 4.0 ms on four
        // threads against 4.1 ms on seven gives 0.976, which is below 1.0 but above 0.95 and so
        // within the noise.
        const double gain = b->ours.seconds / a->ours.seconds;
        char text[160];
        std::snprintf(text, sizeof text, " %.0f against %.0f MP/s (%.2f)", a->pixels / a->ours.seconds / 1e6,
                      b->pixels / b->ours.seconds / 1e6, gain);
        tally.add(name + text, gain >= 1.0                  ? Verdict::Met
                               : gain >= kSeparateRowsNoise ? Verdict::MetWithinNoise
                                                            : Verdict::NotMet);
    }
}

GoalResult sevenAtLeastFour(const std::vector<Row>& rows) {
    Tally tally;
    // This size is not among kGoalSizes, so it is passed on by hand.
    const std::vector<Size> vga = {{640, 480}};
    compareOurs(rows, "libjpeg backend encode NV21 q85, 7 threads", "libjpeg backend encode NV21 q85, 4 threads", vga,
                tally);
    compareOurs(rows, "libjpeg backend decode own stream, 7 threads", "libjpeg backend decode own stream, 4 threads",
                vga, tally);
    return tally.result("640x480 on 7 threads at least as fast as on 4 (encode, decode of own streams)");
}

// The process's CPU per run of the spread call over that of the same call on one thread.
GoalResult extraCpu(const std::vector<Row>& rows) {
    const std::pair<const char*, const char*> spread[] = {
        {"libjpeg backend encode NV21 q85, 7 threads", "libjpeg backend encode NV21 q85, 1 thread"},
        {"libjpeg backend decode own stream, 7 threads", "libjpeg backend decode own stream, 1 thread"},
        {"kivcodec_encode RGB q85 4:2:0, 7 threads", "kivcodec_encode RGB q85 4:2:0, 1 thread"},
    };
    Tally tally;
    for (const auto& names : spread) {
        for (const Size& size : kGoalSizes) {
            const Row* seven = findRow(rows, names.first, size.first, size.second);
            const Row* one = findRow(rows, names.second, size.first, size.second);
            if (!seven || !one) continue;
            const std::string name = seven->pair->operation + " at " + sizeText(*seven);
            // The CPU time is checked apart from the wall time because it is the divisor below and
            // can be 0 when the process's CPU count did not advance.
            if (!timed(seven->ours) || !timed(one->ours) || one->ours.cpuSeconds <= 0) {
                tally.add(name + ": failed", Verdict::NotMet);
                continue;
            }
            // The share added by spreading: 10.4 ms against 10.0 ms gives 0.04, printed as +4 %
            // and met, while 10.6 ms gives 0.06 and is not met. A negative share means less CPU
            // than on one thread. There is no noise band here.
            const double extra = seven->ours.cpuSeconds / one->ours.cpuSeconds - 1;
            char text[160];
            std::snprintf(text, sizeof text, " %+.0f %% (%.2f against %.2f ms)", extra * 100,
                          seven->ours.cpuSeconds * 1e3, one->ours.cpuSeconds * 1e3);
            tally.add(name + text, extra <= 0.05 ? Verdict::Met : Verdict::NotMet);
        }
    }
    return tally.result("extra CPU of the chunked run at most 5 % over one thread");
}

// Every operation measured on one thread and on seven, at every size of the run.
GoalResult noneSlowerOnSeven(const std::vector<Row>& rows) {
    Tally tally;
    int compared = 0, withinNoise = 0;
    for (const Row& seven : rows) {
        const std::string& name = seven.pair->operation;
        if (!endsWith(name, kSevenThreads)) continue;
        const Row* one = findRow(rows, withoutTail(name, kSevenThreads) + kOneThread, seven.width, seven.height);
        // A pair with a side that is absent or was not timed is left out of the count, so
        // `compared` tells how many comparisons the result rests on.
        if (!one || !timed(one->ours) || !timed(seven.ours)) continue;
        ++compared;
        const double gain = one->ours.seconds / seven.ours.seconds;
        if (gain >= 1.0) continue;
        const std::string entry = withoutTail(name, kSevenThreads) + " at " + sizeText(seven) + format(" %.3f", gain);
        if (gain >= kSeparateRowsNoise) {
            ++withinNoise;
            // Raises the verdict without an entry, because the number of entries is printed below
            // as those more than 5 % slower.
            tally.verdict = worse(tally.verdict, Verdict::MetWithinNoise);
        } else {
            tally.add(entry, Verdict::NotMet);
        }
    }
    // A fresh tally yields the usual text and the NotInRun verdict; without this return the next
    // line would turn an empty comparison into Met.
    if (compared == 0) return Tally().result("no operation slower on 7 threads than on 1, at any size");
    // Lifts NotInRun to Met when nothing was slower, and leaves a worse verdict as it is.
    tally.verdict = worse(tally.verdict, Verdict::Met);
    std::string figures = std::to_string(compared) + " operations and sizes on both; " +
                          std::to_string(tally.entries.size()) + " more than 5 % slower on 7 (7 / 1)";
    for (size_t i = 0; i < tally.entries.size(); ++i) figures += (i ? "; " : ": ") + tally.entries[i];
    figures += "; " + std::to_string(withinNoise) + " slower within 5 %";
    return GoalResult{"no operation slower on 7 threads than on 1, at any size", figures, tally.verdict};
}

// The space after the name keeps PXImage_rotateInto out of this test. Half turns and NV21 rows are
// left out, as the goal is about quarter turns set against `ARGBRotate`.
bool isQuarterTurnInPlace(const Row& row) {
    const std::string& name = row.pair->operation;
    return startsWith(name, "PXImage_rotate ") && !contains(name, "NV21") && !contains(name, " 180");
}
bool isQuarterTurnInto(const Row& row) {
    const std::string& name = row.pair->operation;
    return startsWith(name, "PXImage_rotateInto ") && !contains(name, "NV21");
}
bool isCropOrDraw(const Row& row) {
    return startsWith(row.pair->operation, "PXImage_crop ") || startsWith(row.pair->operation, "PXImage_drawImage ");
}
// Narrows a test to one thread ending. It holds copies of both arguments and, unlike the harness's
// function of the same name, sets no worker count.
RowTest onThreads(const RowTest& test, const std::string& threads) {
    return [test, threads](const Row& row) { return test(row) && endsWith(row.pair->operation, threads); };
}

}  // namespace

const char* verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Met: return "met";
        case Verdict::MetWithinNoise: return "within the run's noise";
        case Verdict::NotMet: return "NOT MET";
        case Verdict::NotInRun: return "not in this run";
        case Verdict::ByTests: return "held by tests";
    }
    return "?";
}

// The order of the calls is the order of the table. The wording of a goal must be kept in step
// with the threshold and names passed beside it, since nothing ties the text to the numbers.
std::vector<GoalResult> judgeGoals(const std::vector<Row>& rows) {
    std::vector<GoalResult> goals;
    goals.push_back(
        ratioGoal(rows,
                  "7 threads: encode of own streams at least 6.0x single-thread TurboJPEG at 4000x3000, "
                  "5.0x at 1920x1080",
                  named({"libjpeg backend encode NV21 q85, 7 threads", "kivcodec_encode RGB q85 4:2:0, 7 threads"}),
                  codecOnSeven, false, kSevenThreads));
    goals.push_back(ratioGoal(rows, "7 threads: decode of own streams at least 6.0x at 4000x3000, 5.0x at 1920x1080",
                              named({"libjpeg backend decode own stream, 7 threads"}), codecOnSeven, false,
                              kSevenThreads));
    goals.push_back(sevenAtLeastFour(rows));
    goals.push_back(extraCpu(rows));
    // Does not look at `rows`: the verdict is ByTests in any run, even one that measured nothing.
    goals.push_back(GoalResult{"the second call of the same size allocates nothing",
                               "not a timing: `EncodeAllocations.NoneOnTheSecondCallOfTheSameSize`, "
                               "`DecodeAllocations.NoneOnTheSecondCallOfTheSameSize` and "
                               "`DecodeAllocations.NoneOnTheSecondDecodeIntoTheCallersPlanes` (tests/reliability) "
                               "fail on any allocation during the second call",
                               Verdict::ByTests});
    goals.push_back(
        ratioGoal(rows, "one thread: encode at least 0.95 of TurboJPEG (within the run's noise)",
                  named({"libjpeg backend encode NV21 q85, 1 thread", "kivcodec_encode RGB q85 4:2:0, 1 thread"}),
                  fixed(0.95), true, kOneThread));
    goals.push_back(ratioGoal(rows, "one thread: decode at least 1.0 of TurboJPEG (within the run's noise)",
                              named({"libjpeg backend decode to NV21, 1 thread", "kivcodec_decode_into RGB, 1 thread",
                                     "libjpeg backend decode own stream, 1 thread"}),
                              fixed(1.0), true, kOneThread));
    goals.push_back(ratioGoal(rows, "one thread: every conversion at least 1.0 of libyuv's fastest call",
                              inGroup("convert", kOneThread), fixed(1.0), false, kOneThread));
    goals.push_back(ratioGoal(rows, "7 threads: every conversion at least libyuv banded on 7",
                              inGroup("convert", kSevenThreads), fixed(1.0), false, kSevenThreads));
    goals.push_back(noneSlowerOnSeven(rows));
    // Judged over the whole group without a thread filter, so the names keep their thread ending
    // to tell the rows apart.
    goals.push_back(ratioGoal(
        rows, "scale at least 1.0 of `ARGBScale` (on 7 threads: at its best on 7)",
        [](const Row& row) { return row.pair->group == "scale"; }, fixed(1.0), false));
    goals.push_back(ratioGoal(rows, "crop and draw at least 0.9 of `memcpy` of the same bytes on the same threads",
                              isCropOrDraw, fixed(0.9), false));
    goals.push_back(ratioGoal(rows, "quarter turn into the same record at least 1.2x `ARGBRotate`, 1 thread",
                              onThreads(isQuarterTurnInPlace, kOneThread), fixed(1.2), false, kOneThread));
    goals.push_back(ratioGoal(rows,
                              "quarter turn into the same record at least 1.2x `ARGBRotate`, 7 threads (at its "
                              "best on 7)",
                              onThreads(isQuarterTurnInPlace, kSevenThreads), fixed(1.2), false, kSevenThreads));
    goals.push_back(ratioGoal(rows, "quarter turn into another record at least 2.0x `ARGBRotate`, 1 thread",
                              onThreads(isQuarterTurnInto, kOneThread), fixed(2.0), false, kOneThread));
    goals.push_back(ratioGoal(rows,
                              "quarter turn into another record at least 2.0x `ARGBRotate`, 7 threads (at its best "
                              "on 7)",
                              onThreads(isQuarterTurnInto, kSevenThreads), fixed(2.0), false, kSevenThreads));
    return goals;
}

void printGoals(const std::vector<Row>& rows) {
    // The pattern goes through printf, hence the doubled percent sign. The figures are passed as
    // string arguments below, where their own percent signs print as they are.
    std::printf(
        "\nGoals, each judged from the rows of this run that it names, at 4000x3000 and 1920x1080 unless it says "
        "otherwise: ratios ours / anchor as median (least-most repetition), a figure short of its goal in bold. "
        "\"Within the run's noise\": short in the median but reached by the best repetition, or within 5 %% "
        "where two separate rows are compared.\n\n");
    std::printf("| goal | rows of this run | met |\n|---|---|---|\n");
    for (const GoalResult& goal : judgeGoals(rows))
        std::printf("| %s | %s | %s |\n", goal.goal.c_str(), goal.figures.c_str(), verdictText(goal.verdict));
}

}  // namespace kivbench
