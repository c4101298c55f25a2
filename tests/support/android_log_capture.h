// Captures the messages that reach the Android log stand-in, for assertions on log lines.
#ifndef KIV_TESTS_SUPPORT_ANDROID_LOG_CAPTURE_H
#define KIV_TESTS_SUPPORT_ANDROID_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

namespace kivtest {

struct LogEntry {
    int priority;
    std::string tag;
    std::string text;
};

// Entries as "P/TAG: TEXT" lines, P the priority's letter (V, D, I, W, E, F), for comparisons and
// failure messages.
std::string formatLogLines(const std::vector<LogEntry>& entries);

// While alive, records every message written to the Android log and keeps standard error quiet.
// One capture at a time.
class AndroidLogCapture {
public:
    AndroidLogCapture();
    ~AndroidLogCapture();
    AndroidLogCapture(const AndroidLogCapture&) = delete;
    AndroidLogCapture& operator=(const AndroidLogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    std::vector<LogEntry> entries(const std::string& tag) const;
    // Index of the first entry at or after `from` with this priority, tag and exact text; -1 if none.
    int find(int priority, const std::string& tag, const std::string& text, int from = 0) const;
    bool contains(int priority, const std::string& tag, const std::string& text) const {
        return find(priority, tag, text) >= 0;
    }
    void clear();
    // All entries as "P/TAG: TEXT" lines, for failure messages.
    std::string dump() const;

private:
    static void record(int priority, const char* tag, const char* text, void* self);
    mutable std::mutex mMutex;
    std::vector<LogEntry> mEntries;
    int mPreviousMinimum;
};

}  // namespace kivtest

#endif
