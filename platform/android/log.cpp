#include "android/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::atomic<int> gMinimumPriority{ANDROID_LOG_VERBOSE};

struct Hook {
    kiv_android_log_hook fn = nullptr;
    void* context = nullptr;
};
std::mutex gHookMutex;
Hook gHook;

Hook currentHook() {
    std::lock_guard<std::mutex> lock(gHookMutex);
    return gHook;
}

char priorityLetter(int prio) {
    static const char kLetters[] = "??VDIWEF";
    return (prio >= ANDROID_LOG_VERBOSE && prio <= ANDROID_LOG_FATAL) ? kLetters[prio] : '?';
}

void writeLine(int prio, const char* tag, const char* text) {
    // One write() per message so that lines of concurrent threads never interleave.
    std::string line;
    line.reserve(32 + std::char_traits<char>::length(text));
    line += priorityLetter(prio);
    line += '/';
    line += tag ? tag : "";
    line += ": ";
    line += text;
    line += '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (!text) text = "(null)";
    Hook hook = currentHook();
    if (hook.fn) hook.fn(prio, tag ? tag : "", text, hook.context);
    if (prio < gMinimumPriority.load(std::memory_order_relaxed)) return 0;
    writeLine(prio, tag, text);
    return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    if (!fmt) return __android_log_write(prio, tag, "");
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    int needed = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (needed < 0) return __android_log_write(prio, tag, "");
    if (static_cast<size_t>(needed) < sizeof small) return __android_log_write(prio, tag, small);
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    big.resize(static_cast<size_t>(needed));
    return __android_log_write(prio, tag, big.c_str());
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int result = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return result;
}

extern "C" int __android_log_set_minimum_priority(int priority) {
    return gMinimumPriority.exchange(priority);
}

extern "C" void kiv_android_log_set_hook(kiv_android_log_hook hook, void* context) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = Hook{hook, context};
}
