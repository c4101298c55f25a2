// Process-wide settings taken from the environment once, on first use. The library reads no
// configuration file; these variables exist so that a host can bound the library's cost (threads
// it may use, memory a hostile picture may claim) and choose what its log copies to standard
// output, without a new call in the interface.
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
    // KIV_KERNEL_LEVEL: the name of the highest row-kernel level the library may use ("plain",
    // "sse2", "ssse3", "avx2"; kernels/kernel_level.cpp reads it), as given; empty when the
    // variable is absent or too long to be a level's name. A fault-finding switch: results are
    // the same bytes at every level.
    char kernelLevel[16];
};

// The settings as read on the first call; later changes to the environment are not seen.
const Settings& settings();

// KIV_LOG, read once as the settings are: the lowest Android log priority (verbose 2 to error 6)
// whose toolkit messages the initial sink also prints on standard output; kNoLogCopy when the
// variable is absent, names no level or says "silent", since on a Linux host standard output is
// the host program's own. Read apart from the other settings, so that reading those may log.
int logCopyMinimum();

// No message is copied to standard output (above every priority, as the log's "silent").
constexpr int kNoLogCopy = 8;

// Reads a positive decimal number below `ceiling` from the variable `name`; `fallback` when the
// variable is absent, empty, malformed, zero, negative or not below the ceiling.
long long positiveSetting(const char* name, long long fallback, long long ceiling);

}  // namespace kiv

#endif
