// Side-by-side timing of one of our operations against an anchor from a peer library.
//
// A pair is registered once with a maker; for every image size the driver asks the maker for a
// Trial (both sides bound to the same prepared input), times the two sides alternately and
// records the median throughput of each. A side that is not available leaves its function empty.
#ifndef KIV_BENCH_HARNESS_H
#define KIV_BENCH_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivbench {

class Scene;

struct Trial {
    std::function<bool()> ours;    // one run of our operation; false when it failed
    std::function<bool()> anchor;  // one run of the anchor
    double pixels = 0;             // pixels processed by one run (the throughput's unit)
    // The copy line: when set, a memcpy of this many bytes, cut over `threads` threads of the
    // pool like the operation, runs in turn with both sides (memory-bound rows).
    double copyBytes = 0;
    int threads = 1;
    std::string anchorName;  // when set, the anchor this trial chose (printed for the pair's)
};

using TrialMaker = std::function<Trial(Scene& scene)>;

struct Pair {
    std::string group;      // the goal this pair answers to ("encode", "convert", ...)
    std::string operation;  // our side, as printed
    std::string anchor;     // the anchor's name, as printed
    double goal;            // least acceptable ratio ours / anchor at the largest size; 0: none
    TrialMaker make;
};

// Registration from static initialisers: one call per pair, in table order.
std::vector<Pair>& pairs();
struct Register {
    Register(std::string group, std::string operation, std::string anchor, double goal, TrialMaker make);
};

struct Options {
    int repetitions = 5;
    double minSampleSeconds = 0.05;  // each sample repeats the operation at least this long
    std::vector<std::pair<int, int>> sizes{{640, 480}, {1920, 1080}, {4000, 3000}};
    std::string filter;  // run only operations containing this text
    std::string photo;   // source photograph; empty: the default one
};

// One measured side: seconds per run over the repetitions (median, fastest and slowest
// repetition), the process's CPU seconds per run, or a failure.
struct Measure {
    bool present = false;
    bool failed = false;
    double seconds = 0;
    double fastest = 0, slowest = 0;
    double cpuSeconds = 0;
};

struct Row {
    const Pair* pair;
    int width, height;
    double pixels;
    Measure ours, anchor, copy;
    // ours / anchor throughput of each repetition: median, least, most.
    double ratio = 0, ratioLow = 0, ratioHigh = 0;
    double load = 0;  // the machine's one-minute load average when the row was done
    std::string anchorName;
};

std::vector<Row> runAll(const Options& options);

// Rows [first, end) of a peer library's call: a band of the frame (first and end even).
using BandCall = std::function<void(int first, int end)>;
// The call over the whole frame, or cut by hand into one band of row pairs per thread on the
// library's pool, as a caller of the peer library would spread it.
std::function<bool()> banded(BandCall call, int height, int threads);
// Seconds of the fastest of a few runs.
double fastestOf(const std::function<bool()>& run);
// Our side on `threads` threads of the pool (the pool's own count again afterwards).
std::function<bool()> onThreads(std::function<bool()> run, int threads);
// Gives the trial its anchor at its best on `threads` threads: the peer's call over the whole
// frame, or on several threads also banded by hand, whichever is faster here; the row names the
// form that won.
void anchorAtBest(Trial& trial, const std::string& name, BandCall call, int height, int threads);

// The targets of ours and of the anchor in one block, the anchor's a whole number of pages after
// ours, so that both sides write at the same place relative to the source's cache lines and
// pages. Targets placed by the heap apart made the ratio of the same call against itself swing by
// a tenth with the heap's layout (the offset between source and target decides how often loads
// and stores alias).
class TwinTargets {
public:
    explicit TwinTargets(size_t bytes);
    uint8_t* ours() { return block_.data(); }
    uint8_t* anchor() { return block_.data() + spacing_; }
    size_t size() const { return bytes_; }

private:
    size_t bytes_, spacing_;
    std::vector<uint8_t> block_;
};

// One operation registered twice, on one thread and on seven, each against its anchor on as many;
// the second table then also compares the two rows (no operation may be slower on seven).
using ThreadedMaker = std::function<Trial(Scene& scene, int threads)>;
struct ThreadedPairs {
    ThreadedPairs(const std::string& group, const std::string& operation, const std::string& anchor, double goalOne,
                  double goalSeven, ThreadedMaker make);
    Register one, seven;
};
// Prints both tables; returns the number of sides that failed.
int printTable(const std::vector<Row>& rows, const Options& options);

}  // namespace kivbench

#endif
