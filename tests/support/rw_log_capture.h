// Captures the messages sent through the toolkit's logging hook RW_LogMsg, for assertions on
// log lines and report lines.
//
// Link the object library kiv_test_rwlog (tests/CMakeLists.txt) next to the library the
// test uses; it refers to RW_LogMsg of whichever copy the test links.
#ifndef KIV_TESTS_SUPPORT_RW_LOG_CAPTURE_H
#define KIV_TESTS_SUPPORT_RW_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

namespace kivtest {

struct RwLogEntry {
    int level;
    std::string format;  // the format string as passed
    std::string text;    // the formatted message
};

// While alive, RW_LogMsg points at a recording sink that writes nothing anywhere; the previous
// hook comes back on destruction. One capture at a time.
class RwLogCapture {
public:
    RwLogCapture();
    ~RwLogCapture();
    RwLogCapture(const RwLogCapture&) = delete;
    RwLogCapture& operator=(const RwLogCapture&) = delete;

    std::vector<RwLogEntry> entries() const;
    size_t count() const;
    // Index of the first entry at or after `from` with this level and exact text; -1 if none.
    int find(int level, const std::string& text, int from = 0) const;
    bool contains(int level, const std::string& text) const { return find(level, text) >= 0; }
    // Report lines "NAME (VALUE): PATH:LINE" at error level with any positive LINE.
    int countReports(const std::string& name, int value, const std::string& path) const;
    // Number of entries that are report lines of any code.
    int countAllReports() const;
    void clear();
    // All entries as "LEVEL: TEXT" lines, for failure messages.
    std::string dump() const;

    // True when `text` is the report line of NAME, VALUE and PATH with a positive line number.
    static bool isReportLine(const std::string& text, const std::string& name, int value, const std::string& path);

private:
    static void sink(int level, ...);
    void record(int level, const char* format, const std::string& text);

    mutable std::mutex mMutex;
    std::vector<RwLogEntry> mEntries;
    void (*mPrevious)(int, ...);
};

}  // namespace kivtest

#endif
