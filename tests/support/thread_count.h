// The threads of the test process, as the kernel lists them. A test that starts detached workers
// waits for them to be gone before the process ends: the C library frees a thread's own state
// (the message buffer of a failed dlopen, for one) only as the thread exits, and a worker still
// on its way out when the leak checker runs would have that reported against the test.
#ifndef KIV_TESTS_SUPPORT_THREAD_COUNT_H
#define KIV_TESTS_SUPPORT_THREAD_COUNT_H

#include <dirent.h>

#include <chrono>
#include <thread>

namespace kivtest {

inline int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Waits, for at most `limit`, until no more threads run than `baseline`; true when they are gone.
inline bool waitForThreadsToEnd(int baseline, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (threadCount() > baseline) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kivtest

#endif
