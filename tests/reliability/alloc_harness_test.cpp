// The refusing allocator and the sweep themselves: a refusal must reach code in other libraries,
// and the sweep must notice a leak, a broken result and a holder left behind.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

struct alignas(64) Aligned {
    unsigned char bytes[64];
};

// How each form of operator new meets a refusal: the throwing forms throw std::bad_alloc, the
// nothrow forms give null, and container growth reaches them too.
struct NewForm {
    const char* name;
    bool (*refusedAsItShould)();
};

// Through a volatile pointer, so that the compiler cannot leave out a new whose result is unused.
template <typename T>
void keep(T* made) {
    T* volatile p = made;
    delete p;
}
template <typename T>
void keepArray(T* made) {
    T* volatile p = made;
    delete[] p;
}

template <typename F>
bool throwsBadAlloc(F allocate) {
    try {
        allocate();
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

TEST(FailingAlloc, RefusesEveryFormOfNew) {
    const NewForm forms[] = {
        {"new", [] { return throwsBadAlloc([] { keep(new int(7)); }); }},
        {"new[]", [] { return throwsBadAlloc([] { keepArray(new int[9]); }); }},
        {"aligned new", [] { return throwsBadAlloc([] { keep(new Aligned); }); }},
        {"aligned new[]", [] { return throwsBadAlloc([] { keepArray(new Aligned[3]); }); }},
        {"nothrow new",
         [] {
             int* volatile p = new (std::nothrow) int(7);
             delete p;
             return p == nullptr;
         }},
        {"nothrow new[]",
         [] {
             int* volatile p = new (std::nothrow) int[9];
             delete[] p;
             return p == nullptr;
         }},
        {"aligned nothrow new",
         [] {
             Aligned* volatile p = new (std::nothrow) Aligned;
             delete p;
             return p == nullptr;
         }},
        {"vector growth", [] { return throwsBadAlloc([] { std::vector<int>(100, 1).push_back(2); }); }},
        {"string growth", [] { return throwsBadAlloc([] { std::string(100, 'x').append(200, 'y'); }); }},
    };
    for (const NewForm& form : forms) {
        SCOPED_TRACE(form.name);
        bool refused = false;
        bool fired = false;
        {
            ScopedFailNth refusal(1);
            refused = form.refusedAsItShould();
            fired = FailingAlloc::fired();
        }
        EXPECT_TRUE(fired);
        EXPECT_TRUE(refused);
    }
}

TEST(FailingAlloc, NewIsCountedAndAlignedBlocksAreAligned) {
    const auto before = FailingAlloc::outstanding();
    auto value = std::make_unique<std::string>(100, 'x');
    auto aligned = std::make_unique<Aligned>();
    EXPECT_EQ(FailingAlloc::outstanding(), before + 3);  // the object, the string's storage, the block
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.get()) % 64, 0u);
    value.reset();
    aligned.reset();
    EXPECT_EQ(FailingAlloc::outstanding(), before);
}

TEST(FailingAlloc, TheTestsOwnBookkeepingIsExempt) {
    ScopedFailNth refusal(1);
    {
        kivtest::Unrefused own;
        std::vector<int> copy(64, 3);
        void* block = std::malloc(16);
        EXPECT_NE(block, nullptr);
        std::free(block);
    }
    EXPECT_FALSE(FailingAlloc::fired());
    EXPECT_EQ(std::malloc(16), nullptr);  // the countdown went on where it was
    EXPECT_TRUE(FailingAlloc::fired());
}

TEST(AllocSweep, ReportsAnExceptionThatLeavesTheCall) {
    EXPECT_NONFATAL_FAILURE(sweepAllocations("throwing",
                                             [] {
                                                 keep(new int(1));
                                                 return Outcome::Succeeded;
                                             }),
                            "std::bad_alloc left the call");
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
