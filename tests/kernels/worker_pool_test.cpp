// The worker pool: every index runs once, nested and concurrent callers progress, limits hold.
#include "kernels/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sanitizers.h"

namespace {

// Calls parallelFor with pool sizes from 1 to 16 and counts the body's runs in atomics. The
// fixture sets the size before each test and puts back 0 after it, so no size leaks into the next.
// Bodies and counters are locals of the caller, which works only because parallelFor returns after
// the last index has finished; the checks right after each call depend on that too. The fork tests
// report through the child's exit status, since a gtest failure recorded in the child would not
// reach the parent.
class WorkerPool : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { kiv::setWorkerCountForTesting(GetParam()); }
    void TearDown() override { kiv::setWorkerCountForTesting(0); }
};

TEST_P(WorkerPool, RunsEveryIndexExactlyOnce) {
    for (int count : {0, 1, 2, 3, 7, 16, 1000}) {
        std::vector<std::atomic<int>> runs(count);
        auto body = [&](int i) { runs[i].fetch_add(1); };
        kiv::parallelFor(count, body);
        for (int i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "count " << count;
    }
}

TEST_P(WorkerPool, NeverRunsMoreThreadsAtOnceThanAsked) {
    std::atomic<int> active{0}, most{0};
    auto body = [&](int) {
        const int now = active.fetch_add(1) + 1;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into seen,
        // so the loop ends as soon as another thread has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Keeps each body running long enough for others to overlap it; without the pause a broken
        // limit could go unseen.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        active.fetch_sub(1);
    };
    kiv::parallelFor(64, body, 2);
    EXPECT_LE(most.load(), 2);
    // The calling thread counts as well if it runs the body, so a pool size of 1 allows one body
    // at a time.
    EXPECT_LE(most.load(), GetParam());
}

TEST_P(WorkerPool, NestedCallsRunInlineWithoutWaitingForThePool) {
    std::atomic<int> total{0};
    auto outer = [&](int) {
        auto inner = [&](int) { total.fetch_add(1); };
        // Called from inside a body. If it waited for a free worker while all were busy in outer
        // bodies, none would come free and the test would hang.
        kiv::parallelFor(10, inner);
    };
    kiv::parallelFor(20, outer);
    EXPECT_EQ(total.load(), 200);
}

TEST_P(WorkerPool, ConcurrentCallersEachFinishTheirOwnBatch) {
    std::vector<std::thread> callers;
    std::atomic<int> total{0};
    for (int c = 0; c < 8; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                // A new body each round, gone when the round ends: a worker that still called it
                // after parallelFor returned would use a dead object.
                auto body = [&](int) { total.fetch_add(1); };
                kiv::parallelFor(9, body);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 8 * 50 * 9);
}

TEST_P(WorkerPool, AForkedChildStartsWithAWorkingPool) {
    if (kivtest::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child";
    std::atomic<int> total{0};
    auto body = [&](int) { total.fetch_add(1); };
    kiv::parallelFor(32, body);  // the parent's threads exist now
    // Only the thread that calls fork exists in the child, so the workers started above are
    // missing there while the pool's memory still describes them.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> inChild{0};
        auto count = [&](int) { inChild.fetch_add(1); };
        kiv::parallelFor(32, count);
        // _exit leaves without the exit handlers and stream flushes copied from the parent, and
        // without running the remaining tests a second time.
        _exit(inChild.load() == 32 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_P(WorkerPool, AForkedChildRunsBatchesWhateverTheOtherThreadsWereDoing) {
    if (kivtest::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child";
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i)
        busy.emplace_back([&stop] {
            std::atomic<int> sink{0};
            auto body = [&](int) { sink.fetch_add(1); };
            while (!stop.load(std::memory_order_relaxed)) kiv::parallelFor(16, body);
        });
    int hung = 0, wrong = 0;
    // The moment of the fork against the busy threads is chance, so it is tried 40 times. One hang
    // ends the loop, as each costs the ten seconds of the alarm.
    for (int round = 0; round < 40 && hung == 0; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);  // a child that waits for the pool's mutex held by a lost thread ends here
            std::atomic<int> inChild{0};
            auto count = [&](int) { inChild.fetch_add(1); };
            kiv::parallelFor(32, count);
            _exit(inChild.load() == 32 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // SIGALRM is not handled, so it kills the child and shows up here as a signal, apart from
        // a child that finished with a wrong count.
        if (WIFSIGNALED(status))
            ++hung;
        else if (WEXITSTATUS(status) != 0)
            ++wrong;
    }
    // Must come before the joins, or the busy threads would loop for ever.
    stop = true;
    for (std::thread& t : busy) t.join();
    EXPECT_EQ(hung, 0) << "a forked child waited for the pool's mutex or a batch of the parent's";
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkerPool, ::testing::Values(1, 2, 7, 16));

TEST(WorkerCount, IsAtLeastOneAndFollowsTheTestingValue) {
    EXPECT_GE(kiv::workerCount(), 1);
    kiv::setWorkerCountForTesting(5);
    EXPECT_EQ(kiv::workerCount(), 5);
    // Takes the testing value away again; this test has no fixture to do it.
    kiv::setWorkerCountForTesting(0);
    EXPECT_GE(kiv::workerCount(), 1);
}

}  // namespace
