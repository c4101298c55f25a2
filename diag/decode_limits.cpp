// The decode limits: the settings, a test override, and the refusal noted per thread.
#include "diag/decode_limits.h"

#include <atomic>
#include <cstdio>

#include "diag/settings.h"

namespace kiv {

namespace {

// A test override; off until a test sets one. Read by decoders on any thread.
std::atomic<bool> gOverridden{false};
// These three values count only while gOverridden is true; its release store publishes them, so
// their own accesses can be relaxed.
std::atomic<std::int64_t> gMaxPixels{0};
std::atomic<std::int64_t> gMaxMemory{0};
std::atomic<int> gMaxScans{0};

// One per thread, so parallel decodes don't overwrite each other's refusal; it must be taken on
// the thread that noted it.
thread_local DecodeRefusal tRefusal;

}  // namespace

DecodeLimits decodeLimits() {
    // The acquire pairs with the release store in setDecodeLimitsForTesting: a thread that sees
    // true also sees the values stored before it.
    if (gOverridden.load(std::memory_order_acquire))
        return DecodeLimits{gMaxPixels.load(std::memory_order_relaxed), gMaxMemory.load(std::memory_order_relaxed),
                            gMaxScans.load(std::memory_order_relaxed)};
    const Settings& s = settings();
    return DecodeLimits{s.maxPixels, s.maxMemory, s.maxScans};
}

void setDecodeLimitsForTesting(const DecodeLimits* limits) {
    if (!limits) {
        // The old values stay in place but are no longer read.
        gOverridden.store(false, std::memory_order_release);
        return;
    }
    gMaxPixels.store(limits->maxPixels, std::memory_order_relaxed);
    gMaxMemory.store(limits->maxMemory, std::memory_order_relaxed);
    gMaxScans.store(limits->maxScans, std::memory_order_relaxed);
    // Stored last, after the values it announces.
    gOverridden.store(true, std::memory_order_release);
}

// The limit itself is allowed: with a limit of 1,000,000, 1000 x 1000 passes and 1000 x 1001
// exceeds it.
bool exceedsPixelLimit(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return false;
    // Both sides fit 32 bits wherever a decoder reads them, so the product fits 64.
    return width * height > decodeLimits().maxPixels;
}

void noteDecodeRefusal(DecodeLimit limit, std::int64_t width, std::int64_t height) {
    // Replaces a refusal not yet taken; only the latest is kept.
    tRefusal = DecodeRefusal{limit, width, height};
}

DecodeRefusal takeDecodeRefusal() {
    const DecodeRefusal refusal = tRefusal;
    // Cleared on reading, so that a later decode on this thread doesn't report an old refusal.
    tRefusal = DecodeRefusal{};
    return refusal;
}

void describeRefusal(const DecodeRefusal& refusal, char* line, std::size_t size) {
    // With no room even for the terminator, line is left untouched.
    if (size == 0) return;
    // Read now, not when the refusal was noted, so an override changed in between shows its new
    // number.
    const DecodeLimits limits = decodeLimits();
    switch (refusal.limit) {
        case DecodeLimit::Pixels:
            std::snprintf(line, size,
                          "Image of %lldx%lld pixels is over the decode limit of %lld pixels (KIV_MAX_PIXELS)",
                          static_cast<long long>(refusal.width), static_cast<long long>(refusal.height),
                          static_cast<long long>(limits.maxPixels));
            return;
        case DecodeLimit::Memory:
            std::snprintf(line, size,
                          "Image needs more working memory than the decode limit of %lld bytes (KIV_MAX_MEMORY)",
                          static_cast<long long>(limits.maxMemory));
            return;
        case DecodeLimit::Scans:
            std::snprintf(line, size, "Image has more scans than the decode limit of %d (KIV_MAX_SCANS)",
                          limits.maxScans);
            return;
        case DecodeLimit::None: break;
    }
    // Without a refusal the caller still gets a terminated, empty line.
    line[0] = '\0';
}

}  // namespace kiv
