/*
 * Replaces the global hook RW_LogMsg with a sink that formats each message and stores it in the
 * one live capture. The hook is a plain function pointer without a context argument, so the sink
 * finds its object through gActive. Messages may arrive from several threads: record and the
 * queries take the same mutex, and entries hands out a copy. Report lines are recognised from the
 * stored text alone.
 */
#include "rw_log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "RWLog.h"

namespace kivtest {
namespace {
RwLogCapture* gActive = nullptr;

// Accepts "120" but not "", "0", "012" or "12a": a positive decimal without leading zeros.
bool isLineNumber(const std::string& s) {
    if (s.empty() || s[0] < '1' || s[0] > '9') return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "PX_ERROR_<NAME> (-<digits>): <path>:<line>"
bool isAnyReportLine(const std::string& text) {
    if (text.compare(0, 9, "PX_ERROR_") != 0) return false;
    const size_t open = text.find(" (-");
    const size_t close = text.find("): ", open == std::string::npos ? 0 : open);
    const size_t colon = text.rfind(':');
    // In "PX_ERROR_X (-3): a.c:12" the closing part starts at 14 and the last colon is at 20.
    // Without a colon after the path, rfind would find the one at 15, inside "): ", which this
    // test rejects.
    if (open == std::string::npos || close == std::string::npos || colon <= close + 2) return false;
    return isLineNumber(text.substr(colon + 1));
}

std::string formatMessage(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    va_list probe;
    // vsnprintf consumes its argument list, so the measuring pass works on a copy and `args` is
    // kept for the real one.
    va_copy(probe, args);
    const int length = vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (length <= 0) return std::string();
    // One byte more for the terminator that vsnprintf writes, cut off again below: "%d" with 42
    // measures 2, uses 3 and ends as 2.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}
}  // namespace

RwLogCapture::RwLogCapture() : mPrevious(RW_LogMsg) {
    if (gActive != nullptr) abort();  // one capture at a time
    // Set before the hook is switched, so that the first message through the sink already finds
    // its capture; the destructor undoes the two in the reverse order.
    gActive = this;
    RW_LogMsg = &RwLogCapture::sink;
}

RwLogCapture::~RwLogCapture() {
    RW_LogMsg = mPrevious;
    gActive = nullptr;
}

void RwLogCapture::sink(int level, ...) {
    va_list args;
    va_start(args, level);
    // The format is itself a variadic argument, so it has to be taken off the list before the rest
    // can be formatted.
    const char* format = va_arg(args, const char*);
    const std::string text = formatMessage(format, args);
    va_end(args);
    if (gActive != nullptr) gActive->record(level, format, text);
}

void RwLogCapture::record(int level, const char* format, const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back({level, format != nullptr ? format : "", text});
}

std::vector<RwLogEntry> RwLogCapture::entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

size_t RwLogCapture::count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.size();
}

int RwLogCapture::find(int level, const std::string& text, int from) const {
    std::lock_guard<std::mutex> lock(mMutex);
    // A negative `from` counts as 0, and one past the end finds nothing. Passing the last result
    // plus 1 continues a search.
    for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < mEntries.size(); ++i) {
        if (mEntries[i].level == level && mEntries[i].text == text) return static_cast<int>(i);
    }
    return -1;
}

bool RwLogCapture::isReportLine(const std::string& text, const std::string& name, int value, const std::string& path) {
    // For "PX_ERROR_X", -3 and "a.c" the head is "PX_ERROR_X (-3): a.c:", and the rest must be a
    // line number alone.
    const std::string head = name + " (" + std::to_string(value) + "): " + path + ":";
    if (text.compare(0, head.size(), head) != 0) return false;
    return isLineNumber(text.substr(head.size()));
}

int RwLogCapture::countReports(const std::string& name, int value, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mMutex);
    int n = 0;
    for (const RwLogEntry& e : mEntries) {
        // isReportLine is static and takes no lock; find or count called here would lock the mutex
        // a second time and hang.
        if (e.level == RW_LOG_ERROR && isReportLine(e.text, name, value, path)) ++n;
    }
    return n;
}

int RwLogCapture::countAllReports() const {
    std::lock_guard<std::mutex> lock(mMutex);
    int n = 0;
    for (const RwLogEntry& e : mEntries) {
        // The level is not looked at here, unlike in countReports.
        if (isAnyReportLine(e.text)) ++n;
    }
    return n;
}

void RwLogCapture::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.clear();
}

std::string RwLogCapture::dump() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::ostringstream out;
    for (const RwLogEntry& e : mEntries) out << e.level << ": " << e.text << "\n";
    return out.str();
}

}  // namespace kivtest
