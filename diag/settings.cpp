// Settings read once from the environment.
#include "diag/settings.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/decode_limits.h"

namespace kiv {

namespace {

// The largest thread count worth asking for; anything above is treated as a typing error.
constexpr long long kThreadCeiling = 1024;
// Past these a decode limit means nothing: JPEG sides stop at 65535, PNG sides at 2^31 - 1, and
// a scan count does not need an int's range.
constexpr long long kPixelCeiling = 1LL << 62;
constexpr long long kMemoryCeiling = 1LL << 62;
constexpr long long kScanCeiling = 1LL << 30;

// The names KIV_LOG takes, with the Android log priorities they stand for (case ignored).
int logCopyMinimumFrom(const char* text) {
    static const struct {
        const char* name;
        int priority;
    } kLevels[] = {{"verbose", 2}, {"debug", 3}, {"info", 4}, {"warn", 5}, {"error", 6}, {"silent", kNoLogCopy}};
    if (text != nullptr)
        for (const auto& level : kLevels)
            if (strcasecmp(text, level.name) == 0) return level.priority;
    return kNoLogCopy;
}

// The variable's text into `out`; empty when it is absent or does not fit (no name is cut short
// into another).
void copySetting(const char* name, char* out, size_t capacity) {
    out[0] = '\0';
    const char* text = std::getenv(name);
    if (text == nullptr || std::strlen(text) >= capacity) return;
    std::memcpy(out, text, std::strlen(text) + 1);
}

Settings readSettings() {
    Settings s{};
    s.threads = static_cast<int>(positiveSetting("KIV_THREADS", 0, kThreadCeiling));
    s.maxPixels = positiveSetting("KIV_MAX_PIXELS", kDefaultMaxPixels, kPixelCeiling);
    s.maxMemory = positiveSetting("KIV_MAX_MEMORY", kDefaultMaxMemory, kMemoryCeiling);
    s.maxScans = static_cast<int>(positiveSetting("KIV_MAX_SCANS", kDefaultMaxScans, kScanCeiling));
    copySetting("KIV_KERNEL_LEVEL", s.kernelLevel, sizeof s.kernelLevel);
    return s;
}

}  // namespace

long long positiveSetting(const char* name, long long fallback, long long ceiling) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value >= ceiling) return fallback;
    return value;
}

const Settings& settings() {
    // A function-local static: initialised once, thread-safe, no order-of-load question.
    static const Settings s = readSettings();
    return s;
}

int logCopyMinimum() {
    static const int minimum = logCopyMinimumFrom(std::getenv("KIV_LOG"));
    return minimum;
}

}  // namespace kiv
