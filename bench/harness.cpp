/*
 * Times registered pairs of operations and reports how our side compares with its anchor. Static
 * Register objects fill the shared list behind pairs(); runAll sorts that list, builds one Scene
 * per size, asks each selected pair for a Trial and lets measure fill in a Row. printTable turns
 * the rows into a per-size table and a summary of goals and scaling, and returns the failure
 * count. Rows point into the pair list, so it must stay unchanged from the sort until the last row
 * is printed. Progress and errors go to stderr, leaving stdout to the tables.
 */
#include "bench/harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "bench/scene.h"

namespace kivbench {

// The list is a function-local static, so it is built on first use. Registrations from static
// initialisers in several source files therefore find it ready, whatever order those files are
// initialised in.
std::vector<Pair>& pairs() {
    static std::vector<Pair> all;
    return all;
}

Register::Register(std::string group, std::string operation, std::string anchor, double goal, TrialMaker make) {
    pairs().push_back(Pair{std::move(group), std::move(operation), std::move(anchor), goal, std::move(make)});
}

namespace {

using Clock = std::chrono::steady_clock;

// Seconds for `count` back-to-back runs; negative when a run failed.
double timeRuns(const std::function<bool()>& run, int count) {
    // A steady clock never steps backwards, so no elapsed time can come out negative and -1 stays
    // free to mean failure.
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!run()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs per sample so that one sample lasts at least the minimum; the first (cold) run is the
// warm-up and is not counted.
int runsPerSample(const std::function<bool()>& run, double minSeconds, bool& failed) {
    const double once = timeRuns(run, 1);
    if (once < 0) {
        failed = true;
        return 0;
    }
    // The second run sets the count: at 0.012 s against a minimum of 0.05 s, 4.17 rounds up to 5
    // runs. The floor of 1e-7 s avoids division by zero when the clock shows no elapsed time, and
    // caps the count near 500,000 for that minimum.
    const double again = timeRuns(run, 1);
    if (again < 0) {
        failed = true;
        return 0;
    }
    if (again >= minSeconds) return 1;
    return int(std::ceil(minSeconds / std::max(again, 1e-7)));
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the two
// middle values: 1, 2, 4, 9 gives 3. The list must not be empty, which measure checks before
// calling.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of one run; negative when it failed.
double timeOnce(const std::function<bool()>& run) {
    const auto start = Clock::now();
    if (!run()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ours and the anchor alternate run by run within every repetition, so that bursts of load from
// other processes, clock changes and cache state fall on both alike. A repetition gives each
// side one sample: the mean of its runs; the result is the median of the samples.
void measure(const Trial& trial, const Options& options, Measure& ours, Measure& anchor) {
    ours.present = bool(trial.ours);
    anchor.present = bool(trial.anchor);
    // A side that is absent or failed its warm-up keeps a count of 0, which switches it off in the
    // loop below while the other side is still measured.
    int oursRuns = 0, anchorRuns = 0;
    if (ours.present) oursRuns = runsPerSample(trial.ours, options.minSampleSeconds, ours.failed);
    if (anchor.present) anchorRuns = runsPerSample(trial.anchor, options.minSampleSeconds, anchor.failed);
    if (ours.failed) oursRuns = 0;
    if (anchor.failed) anchorRuns = 0;
    std::vector<double> oursSamples, anchorSamples;
    for (int rep = 0; rep < options.repetitions; ++rep) {
        double oursTotal = 0, anchorTotal = 0;
        // Each side has its own count, so the quicker one usually needs more steps. With 3 runs
        // against 10, steps 0 to 2 run both sides and steps 3 to 9 run only the second.
        const int steps = std::max(oursRuns, anchorRuns);
        for (int i = 0; i < steps; ++i) {
            // The side that goes first swaps every step.
            for (int turn = 0; turn < 2; ++turn) {
                // Even steps run ours then the anchor, odd steps the anchor then ours, so neither
                // side always inherits the caches the other left behind.
                const bool oursTurn = (turn == 0) == (i % 2 == 0);
                if (oursTurn && i < oursRuns && !ours.failed) {
                    const double t = timeOnce(trial.ours);
                    if (t < 0) ours.failed = true;
                    oursTotal += t;
                } else if (!oursTurn && i < anchorRuns && !anchor.failed) {
                    const double t = timeOnce(trial.anchor);
                    if (t < 0) anchor.failed = true;
                    anchorTotal += t;
                }
            }
        }
        // A failure is permanent: the side is not run again, its partial total (which includes the
        // -1) is dropped here, and its seconds stay 0 even if earlier repetitions gave samples.
        if (oursRuns > 0 && !ours.failed) oursSamples.push_back(oursTotal / oursRuns);
        if (anchorRuns > 0 && !anchor.failed) anchorSamples.push_back(anchorTotal / anchorRuns);
    }
    if (!ours.failed && !oursSamples.empty()) ours.seconds = median(oursSamples);
    if (!anchor.failed && !anchorSamples.empty()) anchor.seconds = median(anchorSamples);
}

// Case-sensitive substring match on any of the three names, so "libpng write" finds a pair by its
// anchor even though the operation's name lacks that text.
bool selected(const Pair& pair, const Options& options) {
    if (options.filter.empty()) return true;
    return pair.operation.find(options.filter) != std::string::npos ||
           pair.anchor.find(options.filter) != std::string::npos ||
           pair.group.find(options.filter) != std::string::npos;
}

// For example, 307,200 pixels (640x480) in 0.002 s is 153.6 MP/s. An untimed side has seconds 0
// and yields 0 instead of dividing by zero.
double megapixelsPerSecond(const Measure& m, double pixels) { return m.seconds > 0 ? pixels / m.seconds / 1e6 : 0; }

std::string cell(const Measure& m, double pixels) {
    if (!m.present) return "n/a";
    if (m.failed) return "FAILED";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", megapixelsPerSecond(m, pixels));
    return text;
}

// Guards every use of ratio: both times must exist and be positive, otherwise the tables show "-".
bool bothTimed(const Row& row) {
    return row.ours.present && !row.ours.failed && row.anchor.present && !row.anchor.failed && row.ours.seconds > 0 &&
           row.anchor.seconds > 0;
}

// Both sides process the same pixels, so the throughput ratio is the inverse ratio of times:
// anchor 0.010 s and ours 0.008 s gives 1.25, meaning ours is faster.
double ratio(const Row& row) { return row.anchor.seconds / row.ours.seconds; }

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

// Table order: the codec first, then the one-call path, the 2D layer, the toolkit.
int groupRank(const std::string& group) {
    static const char* const order[] = {"encode", "decode", "onecall", "2d", "convert", "rotate", "scale", "copy"};
    for (int i = 0; i < int(sizeof order / sizeof order[0]); ++i)
        if (group == order[i]) return i;
    // An unlisted group ranks after all the listed ones, so a new group still appears, at the end
    // of the table.
    return int(sizeof order / sizeof order[0]);
}

std::vector<Row> runAll(const Options& options) {
    // The stable sort keeps registration order within a group. It has to come before the loops,
    // because each row stores the address of its pair and a later move would leave that address
    // naming another pair.
    std::stable_sort(pairs().begin(), pairs().end(),
                     [](const Pair& a, const Pair& b) { return groupRank(a.group) < groupRank(b.group); });
    const Photo photo = loadPhoto(options.photo.empty() ? defaultPhotoPath() : options.photo);
    std::vector<Row> rows;
    for (const auto& size : options.sizes) {
        // One scene serves every pair of this size. Trials may hold references into it; each trial
        // is destroyed at the end of its try block, before the scene goes.
        Scene scene(photo, size.first, size.second);
        for (const Pair& pair : pairs()) {
            if (!selected(pair, options)) continue;
            Row row{&pair, size.first, size.second, 0, {}, {}};
            try {
                const Trial trial = pair.make(scene);
                row.pixels = trial.pixels;
                measure(trial, options, row.ours, row.anchor);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s at %s: %s\n", pair.operation.c_str(),
                             sizeText(size.first, size.second).c_str(), e.what());
                // An exception, for instance from a maker that cannot create its codec, costs only
                // this row. It is charged to our side whichever side threw, so the failure count
                // becomes nonzero, and the run goes on with the next pair.
                row.ours.present = row.ours.failed = true;
            }
            rows.push_back(row);
            std::fprintf(stderr, ".");
            std::fflush(stderr);
        }
    }
    std::fprintf(stderr, "\n");
    return rows;
}

int printTable(const std::vector<Row>& rows, const Options& options) {
    std::printf("| operation | size | ours MP/s | anchor | anchor MP/s | ours/anchor | goal |\n");
    std::printf("|---|---|---:|---|---:|---:|---:|\n");
    for (const Row& row : rows) {
        std::string ratioText = "-", goalText = row.pair->goal > 0 ? "" : "-";
        if (bothTimed(row)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", ratio(row));
            ratioText = text;
        }
        if (row.pair->goal > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", row.pair->goal);
            goalText = text;
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.pair->operation.c_str(),
                    sizeText(row.width, row.height).c_str(), cell(row.ours, row.pixels).c_str(),
                    row.pair->anchor.c_str(), cell(row.anchor, row.pixels).c_str(), ratioText.c_str(),
                    goalText.c_str());
    }

    // Goals are judged at the largest size measured; flatness compares the cost per pixel of
    // our side at the smallest and the largest size.
    if (options.sizes.empty()) return 0;
    // Sizes are ordered by area. The product is widened to 64 bits because a size such as
    // 50000x50000 exceeds the range of int.
    const auto smallest = *std::min_element(options.sizes.begin(), options.sizes.end(), [](auto a, auto b) {
        return int64_t(a.first) * a.second < int64_t(b.first) * b.second;
    });
    const auto largest = *std::max_element(options.sizes.begin(), options.sizes.end(), [](auto a, auto b) {
        return int64_t(a.first) * a.second < int64_t(b.first) * b.second;
    });
    std::printf(
        "\n| operation | ratio at %s | goal | met | ours ns/px %s | ours ns/px %s | cost change | anchor cost change "
        "|\n",
        sizeText(largest.first, largest.second).c_str(), sizeText(smallest.first, smallest.second).c_str(),
        sizeText(largest.first, largest.second).c_str());
    std::printf("|---|---:|---:|---|---:|---:|---:|---:|\n");
    for (const Row& big : rows) {
        if (big.width != largest.first || big.height != largest.second) continue;
        // Finds the same pair at the smallest size by comparing pair addresses. With a single size
        // the row finds itself, so its cost change prints as +0%.
        const Row* little = nullptr;
        for (const Row& r : rows)
            if (r.pair == big.pair && r.width == smallest.first && r.height == smallest.second) little = &r;
        std::string ratioText = "-", met = "-", small = "-", large = "-", change = "-", anchorChange = "-";
        char text[32];
        if (bothTimed(big)) {
            std::snprintf(text, sizeof text, "%.2f", ratio(big));
            ratioText = text;
            // The verdict uses the unrounded ratio: 0.948 prints as 0.95 but still fails a goal of
            // 0.95.
            if (big.pair->goal > 0) met = ratio(big) >= big.pair->goal ? "yes" : "NO";
        }
        const bool oursBig = big.ours.present && !big.ours.failed && big.ours.seconds > 0;
        const bool oursSmall = little && little->ours.present && !little->ours.failed && little->ours.seconds > 0;
        if (oursBig) {
            // Nanoseconds per pixel: 0.024 s for 12,000,000 pixels (4000x3000) prints 2.000.
            std::snprintf(text, sizeof text, "%.3f", big.ours.seconds * 1e9 / big.pixels);
            large = text;
        }
        if (oursSmall) {
            std::snprintf(text, sizeof text, "%.3f", little->ours.seconds * 1e9 / little->pixels);
            small = text;
        }
        if (oursBig && oursSmall) {
            const double perPixelBig = big.ours.seconds / big.pixels,
                         perPixelSmall = little->ours.seconds / little->pixels;
            // Positive means a pixel costs more at the large size: 2.0 ns growing to 2.2 ns prints
            // +10%. Near 0% the cost scales linearly with the area.
            std::snprintf(text, sizeof text, "%+.0f%%", (perPixelBig / perPixelSmall - 1) * 100);
            change = text;
        }
        const bool anchorBig = big.anchor.present && !big.anchor.failed && big.anchor.seconds > 0;
        const bool anchorSmall = little && little->anchor.present && !little->anchor.failed &&
                                 little->anchor.seconds > 0;
        if (anchorBig && anchorSmall) {
            const double perPixelBig = big.anchor.seconds / big.pixels,
                         perPixelSmall = little->anchor.seconds / little->pixels;
            std::snprintf(text, sizeof text, "%+.0f%%", (perPixelBig / perPixelSmall - 1) * 100);
            anchorChange = text;
        }
        std::string goalText = "-";
        if (big.pair->goal > 0) {
            std::snprintf(text, sizeof text, "%.2f", big.pair->goal);
            goalText = text;
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", big.pair->operation.c_str(), ratioText.c_str(),
                    goalText.c_str(), met.c_str(), small.c_str(), large.c_str(), change.c_str(), anchorChange.c_str());
    }
    int failures = 0;
    // The flags add as 0 or 1, so a row where both sides failed counts twice.
    for (const Row& row : rows) failures += row.ours.failed + row.anchor.failed;
    return failures;
}

}  // namespace kivbench
