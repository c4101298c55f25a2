#include "rw_log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "RWLog.h"

namespace kivtest {
namespace {
RwLogCapture* gActive = nullptr;

std::string formatMessage(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    va_list probe;
    va_copy(probe, args);
    const int length = vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}
}  // namespace

RwLogCapture::RwLogCapture() : mPrevious(RW_LogMsg) {
    if (gActive != nullptr) abort();  // one capture at a time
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
    for (size_t i = static_cast<size_t>(from < 0 ? 0 : from); i < mEntries.size(); ++i) {
        if (mEntries[i].level == level && mEntries[i].text == text) return static_cast<int>(i);
    }
    return -1;
}

bool RwLogCapture::isReportLine(const std::string& text, const std::string& name, int value,
                                const std::string& path) {
    const std::string head = name + " (" + std::to_string(value) + "): " + path + ":";
    if (text.compare(0, head.size(), head) != 0) return false;
    const std::string line = text.substr(head.size());
    return std::regex_match(line, std::regex("[1-9][0-9]*"));
}

int RwLogCapture::countReports(const std::string& name, int value, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mMutex);
    int n = 0;
    for (const RwLogEntry& e : mEntries) {
        if (e.level == RW_LOG_ERROR && isReportLine(e.text, name, value, path)) ++n;
    }
    return n;
}

int RwLogCapture::countAllReports() const {
    static const std::regex pattern("PX_ERROR_[A-Z_]+ \\(-[0-9]+\\): [a-z_/]+:[1-9][0-9]*");
    std::lock_guard<std::mutex> lock(mMutex);
    int n = 0;
    for (const RwLogEntry& e : mEntries) {
        if (std::regex_match(e.text, pattern)) ++n;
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
