// The refusing allocator and the sweep themselves: a refusal must reach code in other libraries,
// and the sweep must notice a leak, a broken result and a holder left behind.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "failing_alloc.h"

namespace {

using kivtest::FailingAlloc;
using kivtest::Outcome;
using kivtest::ScopedFailNth;
using kivtest::sweepAllocations;

// Three allocations, each failure handled by giving back what was taken.
Outcome threeBlocks() {
    void* a = std::malloc(16);
    if (!a) return Outcome::FailedCleanly;
    void* b = std::calloc(4, 8);
    if (!b) {
        std::free(a);
        return Outcome::FailedCleanly;
    }
    void* c = std::realloc(nullptr, 32);
    std::free(a);
    std::free(b);
    if (!c) return Outcome::FailedCleanly;
    std::free(c);
    return Outcome::Succeeded;
}

TEST(FailingAlloc, RefusesExactlyTheNthAllocation) {
    ScopedFailNth refusal(2);
    void* first = std::malloc(8);
    void* second = std::malloc(8);
    void* third = std::malloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(FailingAlloc::fired());
    std::free(first);
    std::free(third);
}

TEST(FailingAlloc, ReachesAllocationsInsideTheCLibrary) {
    ScopedFailNth refusal(1);
    FILE* file = std::fopen("/dev/null", "rb");  // the FILE record comes from malloc
    EXPECT_EQ(file, nullptr);
    if (file) std::fclose(file);
}

TEST(FailingAlloc, NewIsCountedButNeverRefused) {
    const auto before = FailingAlloc::outstanding();
    ScopedFailNth refusal(1);
    auto value = std::make_unique<std::string>(100, 'x');
    EXPECT_EQ(FailingAlloc::outstanding(), before + 2);  // the object and the string's storage
    value.reset();
    EXPECT_EQ(FailingAlloc::outstanding(), before);
}

TEST(AllocSweep, StopsAtTheFirstRunThatMeetsNoRefusal) { EXPECT_EQ(sweepAllocations("three blocks", threeBlocks), 3u); }

TEST(AllocSweep, ReportsABlockKeptAfterAFailure) {
    static std::vector<void*> kept;  // given back after the check, so LeakSanitizer stays quiet
    EXPECT_NONFATAL_FAILURE(sweepAllocations("leaky",
                                             [] {
                                                 void* a = std::malloc(16);
                                                 void* b = std::malloc(16);
                                                 if (!b) {
                                                     kept.push_back(a);
                                                     return Outcome::FailedCleanly;
                                                 }
                                                 std::free(a);
                                                 std::free(b);
                                                 return Outcome::Succeeded;
                                             }),
                            "still held");
    for (void* block : kept) std::free(block);
}

TEST(AllocSweep, ReportsABrokenResult) {
    EXPECT_NONFATAL_FAILURE(sweepAllocations("broken",
                                             [] {
                                                 void* a = std::malloc(16);
                                                 std::free(a);
                                                 return a ? Outcome::Succeeded : Outcome::Broken;
                                             }),
                            "result broken");
}

TEST(AllocSweep, ReportsHoldersLeftBehind) {
    static long holders = 0;
    kivtest::setSharedStateProbe([] { return holders; });
    EXPECT_NONFATAL_FAILURE(sweepAllocations("holder",
                                             [] {
                                                 void* a = std::malloc(16);
                                                 if (!a) {
                                                     ++holders;  // a holder that is never given back
                                                     return Outcome::FailedCleanly;
                                                 }
                                                 std::free(a);
                                                 return Outcome::Succeeded;
                                             }),
                            "shared holders");
    kivtest::setSharedStateProbe(nullptr);
}

}  // namespace
