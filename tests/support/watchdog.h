// Runs a body that may deadlock on a thread of its own. A body that has not ended within the limit
// ends the process with a message naming it, so that a hang fails its test instead of stalling
// the whole suite.
#ifndef KIV_TESTS_SUPPORT_WATCHDOG_H
#define KIV_TESTS_SUPPORT_WATCHDOG_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace kivtest {

inline void runWithWatchdog(const std::string& what, std::function<void()> body,
                            std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread runner([body = std::move(body), finished] {
        body();
        finished->set_value();
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s: still running after %lld s: taken as a deadlock\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(nullptr);
        std::_Exit(3);
    }
    runner.join();
}

}  // namespace kivtest

#endif
