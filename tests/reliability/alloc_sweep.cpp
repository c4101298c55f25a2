#include "alloc_sweep.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "failing_alloc.h"

namespace kivtest {
namespace {

std::function<long()>& sharedStateProbe() {
    static std::function<long()> probe;
    return probe;
}

// The loader keeps the message of the last failed dlopen/dlsym in a block per thread, replaced by
// the next failure: a failed plug-in lookup would otherwise look like a block gained or lost.
// The second dlerror() call frees the message the first one returned.
void settleLoaderMessage() {
    dlerror();
    dlerror();
}

// The work areas the library keeps between calls (its workers' codec objects and output areas)
// are not leaks: they are freed before every count, so that each run starts and ends without
// them, whichever thread of the pool held them. Weak: the sweep links with the library or not.
extern "C" void kivcodec_release_caches(void) __attribute__((weak));

void releaseKeptAreas() {
    if (kivcodec_release_caches) kivcodec_release_caches();
}

long sharedState() { return sharedStateProbe() ? sharedStateProbe()() : 0; }

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Succeeded: return "succeeded";
        case Outcome::FailedCleanly: return "failed cleanly";
        case Outcome::Broken: return "broken";
    }
    return "?";
}

// The operation's outcome; an exception that leaves it (a refused operator new thrown through a C
// entry point, say) is a broken contract, named in `escaped`.
Outcome runCatching(const std::function<Outcome()>& op, std::string* escaped) {
    try {
        return op();
    } catch (const std::bad_alloc&) {
        *escaped = "std::bad_alloc";
    } catch (const std::exception& e) {
        *escaped = e.what();
    } catch (...) {
        *escaped = "an exception";
    }
    return Outcome::Broken;
}

struct RunFigures {
    Outcome outcome;
    std::string escaped;
    bool fired;
    std::int64_t leaked;
    long stateBefore;
    long stateAfter;
};

RunFigures runOnce(const std::function<Outcome()>& op, std::uint64_t n) {
    RunFigures run{};
    settleLoaderMessage();
    releaseKeptAreas();
    const std::int64_t heldBefore = FailingAlloc::outstanding();
    run.stateBefore = sharedState();
    {
        ScopedFailNth refusal(n);
        run.outcome = runCatching(op, &run.escaped);
        run.fired = FailingAlloc::fired();
    }
    settleLoaderMessage();
    releaseKeptAreas();
    run.leaked = FailingAlloc::outstanding() - heldBefore;
    run.stateAfter = sharedState();
    return run;
}

}  // namespace

SweepFigures& sweepTotals() {
    static SweepFigures totals;
    return totals;
}

void setSharedStateProbe(std::function<long()> probe) { sharedStateProbe() = std::move(probe); }

std::uint64_t sweepAllocations(const std::string& what, const std::function<Outcome()>& op, std::uint64_t limit) {
    SweepFigures& totals = sweepTotals();
    ++totals.operations;
    // One unarmed run first: whatever the process allocates once for good (stdio buffers, the
    // loader's tables of a library opened by name) is then behind us.
    std::string escaped;
    if (runCatching(op, &escaped) != Outcome::Succeeded) {
        ADD_FAILURE() << what << ": does not succeed without refusals" << (escaped.empty() ? "" : ", threw ")
                      << escaped;
        ++totals.mishandled;
        return 0;
    }
    std::uint64_t injected = 0;
    for (std::uint64_t n = 1; n <= limit; ++n) {
        RunFigures run = runOnce(op, n);
        // A block gained or lost may be a cache of the C library filled on the first visit of a
        // failure path (the loader's search lists, stdio's buffers): the same run again tells.
        if (run.leaked != 0 && run.fired) run = runOnce(op, n);
        const Outcome outcome = run.outcome;
        const bool fired = run.fired;
        const std::int64_t leaked = run.leaked;
        const long stateBefore = run.stateBefore;
        const long stateAfter = run.stateAfter;
        bool good = true;
        if (fired) {
            ++injected;
            ++totals.injected;
            if (!run.escaped.empty()) {
                ADD_FAILURE() << what << ": allocation " << n << " refused, " << run.escaped << " left the call";
                good = false;
            } else if (outcome == Outcome::Broken) {
                ADD_FAILURE() << what << ": allocation " << n << " refused, result " << outcomeName(outcome);
                good = false;
            }
        } else if (outcome != Outcome::Succeeded) {
            ADD_FAILURE() << what << ": no refusal met, yet " << outcomeName(outcome);
            good = false;
        }
        if (leaked != 0) {
            ADD_FAILURE() << what << ": allocation " << n << " refused, " << leaked << " block(s) still held";
            good = false;
        }
        if (stateAfter != stateBefore) {
            ADD_FAILURE() << what << ": allocation " << n << " refused, shared holders " << stateBefore << " -> "
                          << stateAfter;
            good = false;
        }
        if (!good) ++totals.mishandled;
        if (!fired) return injected;
    }
    ADD_FAILURE() << what << ": still meeting refusals after " << limit << " allocations";
    return injected;
}

}  // namespace kivtest
