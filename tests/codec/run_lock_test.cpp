// The per-object run locks: exact objects, waits that end, waits that never could, and records
// that are given back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "codec/run_lock.h"
#include "meeting.h"
#include "sanitizers.h"
#include "watchdog.h"

using kiv::RunClaim;
using Outcome = RunClaim::Outcome;

using kivtest::kThreadSanitizer;
using kivtest::Meeting;

namespace {

Outcome tryTakeOnAnotherThread(const void* object) {
    Outcome seen = Outcome::NoRoom;
    std::thread([&] { seen = RunClaim::tryTake(object).outcome(); }).join();
    return seen;
}

}  // namespace

TEST(RunLock, ALockBelongsToExactlyOneObject) {
    // Addresses that a table indexed by address bits would put together.
    alignas(64) static char objects[64 * 64 + 1];
    const RunClaim first = RunClaim::tryTake(&objects[0]);
    ASSERT_TRUE(first.held());
    EXPECT_EQ(tryTakeOnAnotherThread(&objects[0]), Outcome::Busy);
    EXPECT_EQ(RunClaim::tryTake(&objects[0]).outcome(), Outcome::Busy) << "not recursive";
    for (int offset : {1, 16, 64 * 16, 64 * 64})
        EXPECT_EQ(tryTakeOnAnotherThread(&objects[offset]), Outcome::Held) << offset;
}

TEST(RunLock, TakingALockThisThreadHoldsWouldNeverEnd) {
    int object = 0;
    const RunClaim held = RunClaim::take(&object);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(RunClaim::take(&object).outcome(), Outcome::WouldDeadlock);
    EXPECT_TRUE(held.held());
}

TEST(RunLock, AWaiterGetsTheLockOnceItsHolderGivesItBack) {
    kivtest::runWithWatchdog("waiter", [] {
        int object = 0;
        std::atomic<bool> released{false};
        Outcome waited = Outcome::NoRoom;
        bool sawRelease = false;
        std::thread waiter;
        {
            const RunClaim held = RunClaim::take(&object);
            waiter = std::thread([&] {
                const RunClaim claim = RunClaim::take(&object);
                waited = claim.outcome();
                sawRelease = released.load();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            released = true;
        }
        waiter.join();
        EXPECT_EQ(waited, Outcome::Held);
        EXPECT_TRUE(sawRelease);
    });
}

// A ring of threads, each holding its own lock and then taking its neighbour's. Whatever the
// order, the wait that would close the ring is refused, and every other thread gets its lock
// once the refused one gives its own back.
class RunLockRing : public testing::TestWithParam<int> {};

TEST_P(RunLockRing, TheWaitClosingARingIsRefusedAndTheRestGoOn) {
    const int threads = GetParam();
    kivtest::runWithWatchdog("ring", [threads] {
        std::vector<int> objects(threads);
        std::vector<Outcome> outcomes(threads, Outcome::NoRoom);
        Meeting meeting(threads);
        std::vector<std::thread> ring;
        for (int i = 0; i < threads; ++i)
            ring.emplace_back([&, i] {
                const RunClaim own = RunClaim::take(&objects[i]);
                meeting.arrive();
                outcomes[i] = RunClaim::take(&objects[(i + 1) % threads]).outcome();
            });
        for (std::thread& thread : ring) thread.join();
        int refused = 0, held = 0;
        for (Outcome outcome : outcomes) {
            refused += outcome == Outcome::WouldDeadlock;
            held += outcome == Outcome::Held;
        }
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(held, threads - 1);
    });
    EXPECT_EQ(RunClaim::recordsInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RunLockRing, testing::Values(2, 3, 5));

TEST(RunLock, ManyObjectsHeldAtOnceEachGetALockAndGiveTheRecordBack) {
    constexpr int kObjects = 300;  // more than one block of records
    std::vector<int> objects(kObjects);
    {
        std::vector<RunClaim> claims;
        claims.reserve(kObjects);
        for (int& object : objects) claims.push_back(RunClaim::take(&object));
        for (const RunClaim& claim : claims) EXPECT_TRUE(claim.held());
        EXPECT_EQ(RunClaim::recordsInUse(), kObjects);
        EXPECT_EQ(tryTakeOnAnotherThread(&objects[kObjects - 1]), Outcome::Busy);
    }
    EXPECT_EQ(RunClaim::recordsInUse(), 0);
    EXPECT_EQ(tryTakeOnAnotherThread(&objects[0]), Outcome::Held);
}

// Forks while other threads keep taking and giving back locks of their own objects, so that some
// fork lands while one of them is inside the table: the child, which has only the forking thread,
// must still take a lock of its own.
TEST(RunLock, AForkedChildTakesLocksWhateverTheOtherThreadsWereDoing) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer cannot fork a process with threads running";
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&stop] {
            int object = 0;
            while (!stop.load(std::memory_order_relaxed)) RunClaim claim = RunClaim::take(&object);
        });
    int hung = 0;
    for (int round = 0; round < 200 && hung == 0; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);  // a child that waits for a mutex nobody can give back ends by the alarm
            int own = 0;
            const bool held = RunClaim::take(&own).held();
            _exit(held ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status))
            ++hung;
        else
            EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    stop = true;
    for (std::thread& t : busy) t.join();
    EXPECT_EQ(hung, 0) << "a forked child waited for the table mutex held by a thread it does not have";
}
