// Process-wide settings taken from the environment once, on first use. The library reads no
// configuration file; these variables exist so that a host can bound the library's cost (threads
// it may use, memory a hostile picture may claim) without a new call in the interface.
#ifndef KIV_DIAG_SETTINGS_H
#define KIV_DIAG_SETTINGS_H

namespace kiv {

struct Settings {
    // KIV_THREADS: the most threads one job may use; 0 when the variable is absent or not a
    // positive number (the usable cores decide then), 1 keeps every job on the caller's thread.
    int threads;
    // KIV_MAX_PIXELS, KIV_MAX_MEMORY, KIV_MAX_SCANS: what one decode may cost (see
    // diag/decode_limits.h for their use and defaults, which stand when a variable is absent or
    // not a positive number).
    long long maxPixels;  // largest width x height decoded
    long long maxMemory;  // bytes of libjpeg working memory for one decode
    int maxScans;         // scans of one progressive stream
};

// The settings as read on the first call; later changes to the environment are not seen.
const Settings& settings();

// Reads a positive decimal number below `ceiling` from the variable `name`; `fallback` when the
// variable is absent, empty, malformed, zero, negative or not below the ceiling.
long long positiveSetting(const char* name, long long fallback, long long ceiling);

}  // namespace kiv

#endif
