#include "android/log.h"

#include <pthread.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log_lines.h"

namespace {

// On the device, debug output goes nowhere; on a Linux host it lands in the host program's
// terminal. So only warnings and errors are written unless KIV_LOG asks for more or less; at
// the verbose minimum every line is written as it comes, below it each distinct line once with
// its repeats counted.
constexpr int kDefaultMinimumPriority = ANDROID_LOG_WARN;
// Not a priority: the environment has not been read yet.
constexpr int kNotYetRead = -1;

std::atomic<int> gMinimumPriority{kNotYetRead};

int priorityFromEnvironment() {
    static const struct {
        const char* name;
        int priority;
    } kNames[] = {{"verbose", ANDROID_LOG_VERBOSE}, {"debug", ANDROID_LOG_DEBUG}, {"info", ANDROID_LOG_INFO},
                  {"warn", ANDROID_LOG_WARN},       {"error", ANDROID_LOG_ERROR}, {"silent", ANDROID_LOG_SILENT}};
    const char* text = std::getenv("KIV_LOG");
    if (text)
        for (const auto& entry : kNames)
            if (strcasecmp(text, entry.name) == 0) return entry.priority;
    return kDefaultMinimumPriority;
}

// The minimum in force: the first call reads KIV_LOG; a value set before that call wins.
int minimumPriority() {
    int current = gMinimumPriority.load(std::memory_order_acquire);
    if (current != kNotYetRead) return current;
    const int fromEnvironment = priorityFromEnvironment();
    // Two first callers read the same variable; whichever stores first decides.
    if (gMinimumPriority.compare_exchange_strong(current, fromEnvironment, std::memory_order_acq_rel))
        return fromEnvironment;
    return current;
}

struct Hook {
    kiv_android_log_hook fn = nullptr;
    void* context = nullptr;
};
std::mutex gHookMutex;
Hook gHook;

// Every message takes the mutex: a fork() while another thread logs would leave it held for good
// in the child, which has no such thread. The forking thread takes it first and gives it back on
// both sides.
void takeHookMutex() { gHookMutex.lock(); }
void giveHookMutex() { gHookMutex.unlock(); }
const bool gHookMutexKeptOverFork = pthread_atfork(takeHookMutex, giveHookMutex, giveHookMutex) == 0;

Hook currentHook() {
    std::lock_guard<std::mutex> lock(gHookMutex);
    return gHook;
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (!text) text = "(null)";
    Hook hook = currentHook();
    if (hook.fn) hook.fn(prio, tag ? tag : "", text, hook.context);
    if (!tag) tag = "";
    const int minimum = minimumPriority();
    if (prio < minimum) return 0;
    if (minimum <= ANDROID_LOG_VERBOSE)
        kiv::androidlog::writeLine(prio, tag, text);
    else
        kiv::androidlog::writeOnceCountingRepeats(prio, tag, text);
    return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    // A message below the minimum that no hook sees goes nowhere: formatting it would cost the
    // caller half a microsecond (the toolkit announces every conversion at debug level).
    if (prio < minimumPriority() && !currentHook().fn) return 0;
    if (!fmt) return __android_log_write(prio, tag, "");
    char small[1024];
    va_list copy;
    va_copy(copy, ap);
    int needed = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (needed < 0) return __android_log_write(prio, tag, "");
    if (static_cast<size_t>(needed) < sizeof small) return __android_log_write(prio, tag, small);
    // A long message in a buffer of its length; without memory for it, its first part.
    char* big = static_cast<char*>(std::malloc(static_cast<size_t>(needed) + 1));
    if (!big) return __android_log_write(prio, tag, small);
    std::vsnprintf(big, static_cast<size_t>(needed) + 1, fmt, ap);
    const int result = __android_log_write(prio, tag, big);
    std::free(big);
    return result;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int result = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return result;
}

extern "C" int __android_log_set_minimum_priority(int priority) {
    minimumPriority();  // the environment's choice is what a caller may want to restore
    return gMinimumPriority.exchange(priority, std::memory_order_acq_rel);
}

extern "C" void kiv_android_log_set_hook(kiv_android_log_hook hook, void* context) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = Hook{hook, context};
}
