// Android clock stand-in: the platform's monotonic clock since boot.
#ifndef KIV_PLATFORM_SYSTEM_CLOCK_H
#define KIV_PLATFORM_SYSTEM_CLOCK_H

#include <stdint.h>

namespace android {

// CLOCK_BOOTTIME in nanoseconds.
__attribute__((visibility("default"))) int64_t elapsedRealtimeNano();

// Test hook: while set, elapsedRealtimeNano() returns what `source` returns. Null restores the
// real clock.
using ClockSource = int64_t (*)();
__attribute__((visibility("default"))) void setElapsedRealtimeNanoSource(ClockSource source);

}  // namespace android

#endif
