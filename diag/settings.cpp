// Settings read once from the environment.
#include "diag/settings.h"

#include <cerrno>
#include <cstdlib>

namespace kiv {

namespace {

// The largest thread count worth asking for; anything above is treated as a typing error.
constexpr long long kThreadCeiling = 1024;

Settings readSettings() {
    Settings s{};
    s.threads = static_cast<int>(positiveSetting("KIV_THREADS", 0, kThreadCeiling));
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

}  // namespace kiv
