/*
 * Collects Android log messages in memory by installing a hook for the lifetime of an object. The
 * hook hands each message to the static record function, which finds its capture through the self
 * pointer and appends to the list. The list is guarded by a mutex, and the search and formatting
 * functions work on copies taken under it.
 */
#include "android_log_capture.h"

#include <android/log.h>

namespace kivtest {

AndroidLogCapture::AndroidLogCapture() {
    mPreviousMinimum = __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    kiv_android_log_set_hook(&AndroidLogCapture::record, this);
}

AndroidLogCapture::~AndroidLogCapture() {
    // The hook holds a pointer to this object, so it has to be removed before the object goes
    // away.
    kiv_android_log_set_hook(nullptr, nullptr);
    __android_log_set_minimum_priority(mPreviousMinimum);
}

void AndroidLogCapture::record(int priority, const char* tag, const char* text, void* self) {
    auto* capture = static_cast<AndroidLogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->mMutex);
    capture->mEntries.push_back({priority, tag, text});
}

std::vector<LogEntry> AndroidLogCapture::entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

std::vector<LogEntry> AndroidLogCapture::entries(const std::string& tag) const {
    std::vector<LogEntry> matching;
    // entries() takes the lock itself, so it must not be held here: std::mutex is not recursive.
    for (const LogEntry& entry : entries())
        if (entry.tag == tag) matching.push_back(entry);
    return matching;
}

int AndroidLogCapture::find(int priority, const std::string& tag, const std::string& text, int from) const {
    const std::vector<LogEntry> all = entries();
    // from must not be negative. Passing the last result plus one continues a search.
    for (int i = from; i < static_cast<int>(all.size()); ++i)
        if (all[i].priority == priority && all[i].tag == tag && all[i].text == text) return i;
    return -1;
}

void AndroidLogCapture::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.clear();
}

std::string formatLogLines(const std::vector<LogEntry>& entries) {
    // Indexed by priority, with two fillers for 0 and 1: priority 4 gives 'I'.
    static const char kLetters[] = "??VDIWEF";
    std::string out;
    for (const LogEntry& entry : entries) {
        out += (entry.priority >= 2 && entry.priority <= 7) ? kLetters[entry.priority] : '?';
        out += '/' + entry.tag + ": " + entry.text + '\n';
    }
    return out;
}

std::string AndroidLogCapture::dump() const { return formatLogLines(entries()); }

}  // namespace kivtest
