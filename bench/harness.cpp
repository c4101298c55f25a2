/*
 * Times registered operations against an anchor and against memcpy, and prints the results as
 * Markdown tables. Register objects fill the list behind pairs(); runAll sorts it, builds a Scene
 * per size, has each selected pair make a Trial, and hands that to measure, which alternates our
 * side, the anchor and the copy line and fills a Row. A standard exception turns into a failed
 * row, so the run goes on. printTable takes the rows afterwards and returns how many sides failed.
 * Rows hold pointers into the list, so nothing may be registered or sorted while rows are in use.
 */
#include "bench/harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <exception>
#include <memory>

#include "bench/scene.h"
#include "kernels/worker_pool.h"

namespace kivbench {

// A local static is built on first use, so Register objects in other source files can add to the
// list during static initialisation in whatever order those files come.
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
    const double again = timeRuns(run, 1);
    if (again < 0) {
        failed = true;
        return 0;
    }
    if (again >= minSeconds) return 1;
    // Rounds up so the sample reaches the minimum: 0.05 s at 0.012 s a run gives 4.17 and so 5
    // runs. The floor of 1e-7 s avoids a division by zero and bounds the count, here at 500000.
    return int(std::ceil(minSeconds / std::max(again, 1e-7)));
}

// Takes a copy because it sorts. An even count averages the middle two, so 1, 2, 4, 9 gives 3. The
// list must not be empty, which the callers check first.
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

// User plus system time of the whole process, so work done on pool threads counts too: seven
// threads busy for 1 ms each add about 7 ms.
double cpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double loadAverage() {
    double load = 0;
    // The first number in this Linux file is the one-minute load average. Where the file cannot be
    // opened or read, the load is reported as 0.
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// The copy line of a trial: memcpy of its bytes at its best, on one thread or cut into one band
// per thread of the operation's count, whichever is faster on this frame.
std::function<bool()> copyLine(const Trial& trial) {
    // An empty function marks the copy line as absent, and measure then leaves it out.
    if (trial.copyBytes <= 0) return {};
    const size_t bytes = size_t(trial.copyBytes);
    // The returned function shares ownership of both buffers, so they live as long as it does.
    // Filling them here also touches their pages before anything is timed.
    auto from = std::make_shared<std::vector<uint8_t>>(bytes, 1);
    auto to = std::make_shared<std::vector<uint8_t>>(bytes);
    // Cuts the bytes into pretend rows of about 64 bytes, because banded splits by rows: 48000000
    // bytes make 750000 rows. The count is capped at 1048576 and made even, as banded cuts at even
    // rows.
    const int rows = int(std::min<size_t>(bytes / 64, 1 << 20)) & ~1;
    const size_t rowBytes = bytes / size_t(rows > 0 ? rows : 1);
    BandCall copy = [from, to, rowBytes, bytes, rows](int first, int end) {
        const size_t at = rowBytes * size_t(first);
        // The last band takes the remainder that rowBytes rounds away: 1000 bytes give 14 rows of
        // 71, 994 in all, and the last band copies the other 6 as well.
        const size_t n = end == rows ? bytes - at : rowBytes * size_t(end - first);
        std::memcpy(to->data() + at, from->data() + at, n);
    };
    auto whole = banded(copy, rows, 1);
    if (trial.threads <= 1) return whole;
    auto spread = banded(copy, rows, trial.threads);
    // The choice is made once per trial, before the measure, and a tie goes to the single thread.
    return fastestOf(spread) < fastestOf(whole) ? spread : whole;
}

// One contestant in measure; `run` and `measure` point at objects it does not own. `runs` is the
// count per repetition, with 0 for a side that takes no part. `total` is reset for each
// repetition, while `cpu` adds up over the whole measure.
struct Side {
    const std::function<bool()>* run;
    Measure* measure;
    int runs = 0;
    std::vector<double> samples;
    double cpu = 0;
    double total = 0;
};

// The sides (ours, the anchor, the copy line) alternate run by run, in each of the six orders in
// turn over the whole measure, so that bursts of load from other processes, clock changes and
// cache state fall on all alike: every side follows each of the other two as often. (Turning the
// first side alone made ours always follow the copy line, whose buffers push the shared source
// out of the cache, and the anchor always follow ours, which had just brought it back in.) A
// repetition gives each side one sample: the mean of its runs; a side's result is the median of
// its samples, with the fastest and the slowest.
constexpr int kOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};

void measure(const Trial& trial, const std::function<bool()>& copy, const Options& options, Row& row) {
    // The positions matter: kOrders and the ratio below refer to ours as 0, the anchor as 1 and
    // the copy line as 2.
    Side sides[3] = {{&trial.ours, &row.ours, 0, {}, 0, 0},
                     {&trial.anchor, &row.anchor, 0, {}, 0, 0},
                     {&copy, &row.copy, 0, {}, 0, 0}};
    for (Side& side : sides) {
        side.measure->present = bool(*side.run);
        if (side.measure->present) side.runs = runsPerSample(*side.run, options.minSampleSeconds, side.measure->failed);
        if (side.measure->failed) side.runs = 0;
    }
    // Every side runs as often, the most any of them needs: a side given more runs than another
    // would have the extra ones back to back with itself, its data still in the cache.
    int most = 0;
    // With needs of 5, 12 and 3 runs, all three sides get 12. Absent and failed sides hold 0 and
    // stay there.
    for (const Side& side : sides) most = std::max(most, side.runs);
    for (Side& side : sides)
        if (side.runs > 0) side.runs = most;
    std::vector<double> ratios;
    // Carries on across repetitions. With 4 steps in each, the second repetition starts at order
    // 4, so the six orders stay evenly used even when the steps are not a multiple of six.
    int order = 0;
    for (int rep = 0; rep < options.repetitions; ++rep) {
        for (Side& side : sides) side.total = 0;
        int steps = 0;
        for (const Side& side : sides) steps = std::max(steps, side.runs);
        for (int i = 0; i < steps; ++i, ++order) {
            for (int turn = 0; turn < 3; ++turn) {
                Side& side = sides[kOrders[order % 6][turn]];
                if (i >= side.runs || side.measure->failed) continue;
                // The CPU reading stays outside timeOnce, so the cost of getrusage does not enter
                // the wall time.
                const double cpu = cpuNow();
                const double t = timeOnce(*side.run);
                side.cpu += cpuNow() - cpu;
                // The -1 still goes into the total, but a failed side gives no sample, so that
                // total is not used.
                if (t < 0) side.measure->failed = true;
                side.total += t;
            }
        }
        for (Side& side : sides)
            if (side.runs > 0 && !side.measure->failed) side.samples.push_back(side.total / side.runs);
        // The size test makes sure both samples stem from this repetition. Dividing them pair by
        // pair lets load that slowed both sides in the same stretch cancel out: 10 ms for the
        // anchor over 8 ms for ours gives 1.25.
        if (sides[0].samples.size() == size_t(rep + 1) && sides[1].samples.size() == size_t(rep + 1) &&
            sides[0].samples.back() > 0)
            ratios.push_back(sides[1].samples.back() / sides[0].samples.back());
    }
    for (Side& side : sides) {
        Measure& m = *side.measure;
        if (m.failed || side.samples.empty()) continue;
        m.seconds = median(side.samples);
        m.fastest = *std::min_element(side.samples.begin(), side.samples.end());
        m.slowest = *std::max_element(side.samples.begin(), side.samples.end());
        // A mean per run, unlike the median above: 0.6 s of CPU over 12 runs in each of 5
        // repetitions is 10 ms.
        m.cpuSeconds = side.cpu / (double(side.runs) * double(side.samples.size()));
    }
    // The median of the ratios can differ from the ratio of the two medians. Without a pair of
    // samples `ratio` stays 0, which sends ratio() to its fallback.
    if (!ratios.empty()) {
        row.ratio = median(ratios);
        row.ratioLow = *std::min_element(ratios.begin(), ratios.end());
        row.ratioHigh = *std::max_element(ratios.begin(), ratios.end());
    }
}

bool selected(const Pair& pair, const Options& options) {
    if (options.filter.empty()) return true;
    return pair.operation.find(options.filter) != std::string::npos ||
           pair.anchor.find(options.filter) != std::string::npos ||
           pair.group.find(options.filter) != std::string::npos;
}

double megapixelsPerSecond(const Measure& m, double pixels) { return m.seconds > 0 ? pixels / m.seconds / 1e6 : 0; }

std::string cell(const Measure& m, double pixels) {
    if (!m.present) return "n/a";
    if (m.failed) return "FAILED";
    char text[96];
    // Throughput: the slowest repetition, the median, the fastest.
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", m.slowest > 0 ? pixels / m.slowest / 1e6 : 0,
                  megapixelsPerSecond(m, pixels), m.fastest > 0 ? pixels / m.fastest / 1e6 : 0);
    return text;
}

std::string cpuCell(const Measure& m) {
    if (!m.present || m.failed) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", m.cpuSeconds * 1e3);
    return text;
}

bool bothTimed(const Row& row) {
    return row.ours.present && !row.ours.failed && row.anchor.present && !row.anchor.failed && row.ours.seconds > 0 &&
           row.anchor.seconds > 0;
}

double ratio(const Row& row) { return row.ratio > 0 ? row.ratio : row.anchor.seconds / row.ours.seconds; }

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// Must match the endings ThreadedPairs gives its two operations, or the thread table finds no
// pairs.
const std::string kOneThread = ", 1 thread";
const std::string kSevenThreads = ", 7 threads";

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every operation measured on one thread and on seven, at every size: the seven-thread median
// over the one-thread median. They are separate rows of the same run, not alternated with each
// other, so a shortfall within 5% is told apart from one beyond it.
void printThreadTable(const std::vector<Row>& rows) {
    bool header = false;
    for (const Row& seven : rows) {
        const std::string& name = seven.pair->operation;
        if (!endsWith(name, kSevenThreads) || !seven.ours.present || seven.ours.failed || seven.ours.seconds <= 0)
            continue;
        const std::string oneName = name.substr(0, name.size() - kSevenThreads.size()) + kOneThread;
        const Row* one = nullptr;
        for (const Row& r : rows)
            if (r.pair->operation == oneName && r.width == seven.width && r.height == seven.height) one = &r;
        if (!one || !one->ours.present || one->ours.failed || one->ours.seconds <= 0) continue;
        if (!header) {
            std::printf(
                "\n| operation on 7 threads | size | ours MP/s 1 thread | ours MP/s 7 threads | 7 / 1 | slower on 7 "
                "|\n|---|---|---:|---:|---:|---|\n");
            header = true;
        }
        // One-thread time over seven-thread time: 12 ms against 3 ms is 4.00. The last column uses
        // the unrounded value, so 0.997 prints as 1.00 and still reads within 5%.
        const double gain = one->ours.seconds / seven.ours.seconds;
        std::printf("| %s | %s | %.1f | %.1f | %.2f | %s |\n", name.c_str(),
                    sizeText(seven.width, seven.height).c_str(), megapixelsPerSecond(one->ours, one->pixels),
                    megapixelsPerSecond(seven.ours, seven.pixels), gain,
                    gain < 0.95  ? "YES"
                    : gain < 1.0 ? "within 5%"
                                 : "no");
    }
}

}  // namespace

// Rounds the spacing up to a multiple of 4096 and makes room for two targets that far apart, both
// at the same offset within a 4096-byte page: 5000 bytes give a spacing of 8192 and a block of
// 13192. block_ is computed from spacing_, so the class has to declare spacing_ first.
TwinTargets::TwinTargets(size_t bytes)
    : bytes_(bytes), spacing_((bytes + 4095) / 4096 * 4096), block_(spacing_ + bytes) {}

std::function<bool()> banded(BandCall call, int height, int threads) {
    return [call, height, threads] {
        if (threads <= 1) {
            call(0, height);
            return true;
        }
        // Rounds up to whole rows per band and then to an even number, so each band starts on an
        // even row. 1080 rows on 7 threads give 156 per band, and the last one gets 144.
        const int per = ((height + threads - 1) / threads + 1) & ~1;
        auto band = [&](int i) {
            const int first = i * per;
            // Rounding up can leave bands with nothing to do: 8 rows on 7 threads make four bands
            // of 2, and the other three are skipped.
            if (first < height) call(first, std::min(height, first + per));
        };
        kiv::setWorkerCountForTesting(threads);
        kiv::parallelFor(threads, band, threads);
        // The count outlasts this call, so it is put back to 0 before the next side runs.
        kiv::setWorkerCountForTesting(0);
        return true;
    };
}

// Load from other processes lengthens a run, so the least of five is a steadier figure than a mean
// for choosing between two ways.
double fastestOf(const std::function<bool()>& run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::function<bool()> onThreads(std::function<bool()> run, int threads) {
    return [run, threads] {
        kiv::setWorkerCountForTesting(threads);
        const bool ok = run();
        kiv::setWorkerCountForTesting(0);
        return ok;
    };
}

// Gives the anchor the faster of its two forms for the thread count. The whole-frame call is the
// default and stays on a tie; the name records which form was taken and is what the table prints.
void anchorAtBest(Trial& trial, const std::string& name, BandCall call, int height, int threads) {
    auto whole = banded(call, height, 1);
    trial.anchor = whole;
    trial.anchorName = threads > 1 ? name + ", whole frame" : name;
    if (threads <= 1) return;
    auto spread = banded(call, height, threads);
    if (fastestOf(spread) < fastestOf(whole)) {
        trial.anchor = spread;
        trial.anchorName = name + ", banded by hand on " + std::to_string(threads) + " threads";
    }
}

// Registers the same operation for one and for seven threads, each with its own goal and a copy of
// the maker. The endings added here are how the thread table and the goals find the two rows
// again.
ThreadedPairs::ThreadedPairs(const std::string& group, const std::string& operation, const std::string& anchor,
                             double goalOne, double goalSeven, ThreadedMaker make)
    : one(group, operation + ", 1 thread", anchor, goalOne, [make](Scene& s) { return make(s, 1); }),
      seven(group, operation + ", 7 threads", anchor + ", 7 threads", goalSeven,
            [make](Scene& s) { return make(s, 7); }) {}

// Table order: the codec first, then the one-call path, the 2D layer, the toolkit.
int groupRank(const std::string& group) {
    static const char* const order[] = {"encode", "decode", "onecall", "2d", "convert", "rotate", "scale", "copy"};
    for (int i = 0; i < int(sizeof order / sizeof order[0]); ++i)
        if (group == order[i]) return i;
    // A group not in the list sorts after those that are.
    return int(sizeof order / sizeof order[0]);
}

std::vector<Row> runAll(const Options& options) {
    // Sorted before any row is made, because rows keep the address of their pair and sorting moves
    // the pairs. A stable sort keeps the order of registration within a group.
    std::stable_sort(pairs().begin(), pairs().end(),
                     [](const Pair& a, const Pair& b) { return groupRank(a.group) < groupRank(b.group); });
    const Photo photo = loadPhoto(options.photo.empty() ? defaultPhotoPath() : options.photo);
    std::vector<Row> rows;
    for (const auto& size : options.sizes) {
        Scene scene(photo, size.first, size.second);
        for (const Pair& pair : pairs()) {
            if (!selected(pair, options)) continue;
            Row row{&pair, size.first, size.second, 0, {}, {}, {}, 0, 0, 0, 0, {}};
            try {
                const Trial trial = pair.make(scene);
                row.pixels = trial.pixels;
                row.anchorName = trial.anchorName;
                measure(trial, copyLine(trial), options, row);
                row.load = loadAverage();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s at %s: %s\n", pair.operation.c_str(),
                             sizeText(size.first, size.second).c_str(), e.what());
                // Both flags are needed: cell prints n/a for a side that is not present, and
                // printTable counts `failed`.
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
    std::printf(
        "MP/s as slowest / median / fastest repetition; ratio ours/anchor per repetition as median (least-most);"
        " CPU ms of the process per run; copy: memcpy of the same bytes on the same threads\n\n");
    std::printf(
        "| operation | size | ours MP/s | anchor | anchor MP/s | ours/anchor | goal | copy MP/s | CPU ms ours | CPU ms "
        "anchor | load |\n");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        std::string ratioText = "-", goalText = row.pair->goal > 0 ? "" : "-";
        if (bothTimed(row)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", ratio(row), row.ratioLow, row.ratioHigh);
            ratioText = text;
        }
        if (row.pair->goal > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", row.pair->goal);
            goalText = text;
        }
        const std::string copyText = row.copy.present ? cell(row.copy, row.pixels) : "-";
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.1f |\n", row.pair->operation.c_str(),
                    sizeText(row.width, row.height).c_str(), cell(row.ours, row.pixels).c_str(),
                    row.anchorName.empty() ? row.pair->anchor.c_str() : row.anchorName.c_str(),
                    cell(row.anchor, row.pixels).c_str(), ratioText.c_str(), goalText.c_str(), copyText.c_str(),
                    cpuCell(row.ours).c_str(), cpuCell(row.anchor).c_str(), row.load);
    }

    // Goals are judged at the largest size measured; flatness compares the cost per pixel of
    // our side at the smallest and the largest size.
    if (options.sizes.empty()) return 0;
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
        // The same pair pointer means the same operation. This stays null if the smallest size has
        // no row, and the change columns then show a dash.
        const Row* little = nullptr;
        for (const Row& r : rows)
            if (r.pair == big.pair && r.width == smallest.first && r.height == smallest.second) little = &r;
        std::string ratioText = "-", met = "-", small = "-", large = "-", change = "-", anchorChange = "-";
        char text[32];
        if (bothTimed(big)) {
            std::snprintf(text, sizeof text, "%.2f", ratio(big));
            ratioText = text;
            if (big.pair->goal > 0) met = ratio(big) >= big.pair->goal ? "yes" : "NO";
        }
        const bool oursBig = big.ours.present && !big.ours.failed && big.ours.seconds > 0;
        const bool oursSmall = little && little->ours.present && !little->ours.failed && little->ours.seconds > 0;
        if (oursBig) {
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
            // 0.80 ns per pixel at the smallest size and 1.00 at the largest give +25%; about 0%
            // means the cost per pixel does not grow with the frame.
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
    printThreadTable(rows);
    int failures = 0;
    // The bools add as 0 or 1, so a row with both sides failed counts twice; a failed copy line is
    // not counted.
    for (const Row& row : rows) failures += row.ours.failed + row.anchor.failed;
    return failures;
}

}  // namespace kivbench
