// The worker pool: every index runs once, nested and concurrent callers progress, limits hold.
#include "kernels/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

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
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        active.fetch_sub(1);
    };
    kiv::parallelFor(64, body, 2);
    EXPECT_LE(most.load(), 2);
    EXPECT_LE(most.load(), GetParam());
}

TEST_P(WorkerPool, NestedCallsRunInlineWithoutWaitingForThePool) {
    std::atomic<int> total{0};
    auto outer = [&](int) {
        auto inner = [&](int) { total.fetch_add(1); };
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
                auto body = [&](int) { total.fetch_add(1); };
                kiv::parallelFor(9, body);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 8 * 50 * 9);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST_P(WorkerPool, AForkedChildStartsWithAWorkingPool) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child";
    std::atomic<int> total{0};
    auto body = [&](int) { total.fetch_add(1); };
    kiv::parallelFor(32, body);  // the parent's threads exist now
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> inChild{0};
        auto count = [&](int) { inChild.fetch_add(1); };
        kiv::parallelFor(32, count);
        _exit(inChild.load() == 32 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkerPool, ::testing::Values(1, 2, 7, 16));

TEST(WorkerCount, IsAtLeastOneAndFollowsTheTestingValue) {
    EXPECT_GE(kiv::workerCount(), 1);
    kiv::setWorkerCountForTesting(5);
    EXPECT_EQ(kiv::workerCount(), 5);
    kiv::setWorkerCountForTesting(0);
    EXPECT_GE(kiv::workerCount(), 1);
}

}  // namespace
