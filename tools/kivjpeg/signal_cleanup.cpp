#include "signal_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace kivjpeg {
namespace {

// Enough for one temporary file per parallel job.
constexpr int kSlots = 256;

struct Slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};

Slot gSlots[kSlots];
std::mutex gSlotsLock;  // between threads taking slots; the handler only reads

void removeTemporaries(int signo) {
    // Only async-signal-safe calls from here on.
    for (Slot& slot : gSlots)
        if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
    _exit(128 + signo);
}

}  // namespace

void installSignalCleanup() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporaries;
    sigfillset(&action.sa_mask);  // a second signal waits until the first has cleaned up
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int registerTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    std::lock_guard<std::mutex> guard(gSlotsLock);
    for (int i = 0; i < kSlots; ++i) {
        if (gSlots[i].used.load(std::memory_order_relaxed)) continue;
        memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
        gSlots[i].used.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseTemporary(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard<std::mutex> guard(gSlotsLock);
    gSlots[slot].used.store(false, std::memory_order_release);
}

}  // namespace kivjpeg
