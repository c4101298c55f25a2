/*
 * Returns nanoseconds since boot from CLOCK_BOOTTIME, unless a source function has been installed
 * in the shared atomic pointer, which then answers instead.
 */
#include "utils/SystemClock.h"

#include <atomic>
#include <time.h>

namespace android {

namespace {
std::atomic<ClockSource> gSource{nullptr};
}

int64_t elapsedRealtimeNano() {
    if (ClockSource source = gSource.load(std::memory_order_acquire)) return source();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Seconds are widened to 64 bits before multiplying, so the product does not overflow a 32-bit
    // time_t.
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void setElapsedRealtimeNanoSource(ClockSource source) { gSource.store(source, std::memory_order_release); }

}  // namespace android
