// Runs an operation with its 1st, 2nd, 3rd, ... allocation refused until it runs through without
// meeting the refusal, and checks after every run that nothing it took is still held and that
// the shared libjpeg instances have as many holders as before.
#ifndef KIV_TESTS_RELIABILITY_ALLOC_SWEEP_H
#define KIV_TESTS_RELIABILITY_ALLOC_SWEEP_H

#include <cstdint>
#include <functional>
#include <string>

namespace kivtest {

// What one run of an operation gave.
enum class Outcome {
    Succeeded,      // the full result
    FailedCleanly,  // the documented failure code or null
    Broken,         // anything else: a wrong code, a half-made result, a success reported wrongly
};

struct SweepFigures {
    std::uint64_t operations = 0;  // sweeps run
    std::uint64_t injected = 0;    // runs in which an allocation was refused
    std::uint64_t mishandled = 0;  // runs that broke the contract, leaked or left holders behind
};

// Figures of every sweep in this process so far.
SweepFigures& sweepTotals();

// Holders of the shared codec instances; the sweep compares it before and after every run.
void setSharedStateProbe(std::function<long()> probe);

// Sweeps `op` with n = 1, 2, 3, ... until a run meets no refusal (that run must succeed).
// Records a test failure for every mishandled run; returns the number of refusals injected.
std::uint64_t sweepAllocations(const std::string& what, const std::function<Outcome()>& op,
                               std::uint64_t limit = 20000);

}  // namespace kivtest

#endif
