// A test-only allocator wrapped around the process's real one: malloc, calloc, realloc, free and
// every form of operator new/delete (plain, array, nothrow, aligned) defined in the test
// executable take precedence over the C library's and the C++ runtime's (and over a sanitizer's,
// which they forward to), so they see every allocation of the library, of libjpeg, of libpng, of
// the C++ runtime and of the C library itself.
//
// While a countdown is armed, the n-th call of malloc, calloc, realloc or operator new (counted
// across all threads) fails: malloc and its kin return null, the nothrow forms of new return
// null, the others throw std::bad_alloc. posix_memalign and its kin are counted, and refused only
// when the countdown is armed with `alignedToo` (the sweeps leave them alone; a test that no
// allocation at all is made refuses them as well).
// Outstanding allocations are counted at all times, so a test can tell that an operation gave
// back everything it took; the blocks the dynamic loader takes inside dlopen and dlclose are
// refused like the others but not counted (they are the C library's to keep).
#ifndef KIV_TESTS_RELIABILITY_FAILING_ALLOC_H
#define KIV_TESTS_RELIABILITY_FAILING_ALLOC_H

#include <cstddef>
#include <cstdint>

#include "../support/thread_count.h"

namespace kivtest {

class FailingAlloc {
public:
    // Fails the n-th allocation from now on (n >= 1), posix_memalign and its kin among them when
    // `alignedToo`; 0 disarms.
    static void failNth(std::uint64_t n, bool alignedToo = false);
    static void disarm() { failNth(0); }
    // Stops counting down for the rest of the armed run, keeping fired(): lets a test read its
    // results back without the reading itself meeting the refusal.
    static void suspend();
    // True once the armed allocation has been refused.
    static bool fired();
    // Blocks from malloc/calloc/realloc/new not yet freed, process-wide.
    static std::int64_t outstanding();
    // Blocks this thread has been given so far (realloc and the aligned forms included), and the
    // bytes it asked for in them: a count of the work an operation does in memory that does not
    // depend on the machine's speed.
    static std::uint64_t madeOnThisThread();
    static std::uint64_t bytesAskedOnThisThread();
};

// Exempts the allocations of this thread from the countdown for its lifetime: the test's own
// bookkeeping inside an armed run (its buffers, its copies of a result) is not what is tested.
class Unrefused {
public:
    Unrefused();
    ~Unrefused();
    Unrefused(const Unrefused&) = delete;
    Unrefused& operator=(const Unrefused&) = delete;

private:
    bool mOuter;
};

// Arms the countdown for its lifetime.
class ScopedFailNth {
public:
    explicit ScopedFailNth(std::uint64_t n, bool alignedToo = false) { FailingAlloc::failNth(n, alignedToo); }
    ~ScopedFailNth() { FailingAlloc::disarm(); }
    ScopedFailNth(const ScopedFailNth&) = delete;
    ScopedFailNth& operator=(const ScopedFailNth&) = delete;
};

// The process's thread count, and the wait for threads to end (thread_count.h), with the test's
// own reading of /proc exempt from the countdown.
inline int threadsWithoutRefusals() {
    Unrefused own;
    return threadCount();
}

inline void waitWithoutRefusals(int baseline) {
    Unrefused own;
    waitForThreadsToEnd(baseline);
}

}  // namespace kivtest

#endif
