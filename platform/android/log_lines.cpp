// The stand-in's standard-error lines and its table of lines seen.
#include "log_lines.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "utils/SystemClock.h"

namespace kiv {
namespace androidlog {

namespace {

// A run that logs a few dozen distinct lines over and over keeps all of them; past this, the line
// seen longest ago makes room (its count written first), so memory stays bounded whatever the run.
constexpr int kTableLines = 64;
// Tag and text kept of each line: with the full length and a hash of the whole, enough to tell
// lines apart, and what a count line shows.
constexpr std::size_t kKeptBytes = 512;
// A line repeated without end still shows its count this often.
constexpr std::int64_t kReportIntervalNs = 5LL * 1000 * 1000 * 1000;

struct SeenLine {
    bool used;
    int prio;
    std::uint64_t hash;
    std::size_t tagLength;
    std::size_t textLength;
    std::size_t keptLength;
    char kept[kKeptBytes];     // the tag, then the text, cut at kKeptBytes
    long long pending;         // repeats not yet written as a count
    std::int64_t lastWritten;  // when the line or its count was last written
    std::uint64_t lastSeen;    // order of use, to find the line seen longest ago
};

// Static storage without constructors or destructors: usable from the first message to the last
// one written by another library's destructor at exit, and nothing is allocated while logging.
SeenLine gSeen[kTableLines];
std::uint64_t gUses = 0;
std::mutex gTableMutex;

// A fork() while another thread logs would leave the table's mutex held for good in the child.
// The child keeps the lines seen (they were written) but not the parent's counts, which the
// parent itself writes.
void takeTable() { gTableMutex.lock(); }
void giveTable() { gTableMutex.unlock(); }
void giveTableInChild() {
    for (SeenLine& line : gSeen) line.pending = 0;
    gTableMutex.unlock();
}
const bool gTableKeptOverFork = pthread_atfork(takeTable, giveTable, giveTableInChild) == 0;

char priorityLetter(int prio) {
    static const char kLetters[] = "??VDIWEF";
    return (prio >= 2 && prio <= 7) ? kLetters[prio] : '?';
}

// One writev() per line so that lines of concurrent threads never interleave, and no allocation:
// a message logged under memory pressure is still written, and nothing can throw out of the C
// entry points.
void writeParts(int prio, const char* tag, std::size_t tagLength, const char* text, std::size_t textLength,
                const char* tail, std::size_t tailLength) {
    const char head[2] = {priorityLetter(prio), '/'};
    char separator[] = ": ";
    iovec parts[5] = {{const_cast<char*>(head), sizeof head},
                      {const_cast<char*>(tag), tagLength},
                      {separator, 2},
                      {const_cast<char*>(text), textLength},
                      {const_cast<char*>(tail), tailLength}};
    ssize_t ignored = ::writev(STDERR_FILENO, parts, 5);
    (void)ignored;
}

std::uint64_t hashOf(const char* tag, std::size_t tagLength, const char* text, std::size_t textLength) {
    // FNV-1a over the tag, a separator no tag holds, and the text.
    std::uint64_t hash = 14695981039346656037ULL;
    auto add = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ULL; };
    for (std::size_t i = 0; i < tagLength; ++i) add(static_cast<unsigned char>(tag[i]));
    add(0);
    for (std::size_t i = 0; i < textLength; ++i) add(static_cast<unsigned char>(text[i]));
    return hash;
}

// Tag and text as they are kept: the first kKeptBytes of the two together.
std::size_t keep(char* kept, const char* tag, std::size_t tagLength, const char* text, std::size_t textLength) {
    const std::size_t fromTag = tagLength < kKeptBytes ? tagLength : kKeptBytes;
    std::memcpy(kept, tag, fromTag);
    const std::size_t room = kKeptBytes - fromTag;
    const std::size_t fromText = textLength < room ? textLength : room;
    std::memcpy(kept + fromTag, text, fromText);
    return fromTag + fromText;
}

// "P/TAG: TEXT ... repeated N times" for the repeats not yet written.
void writeCount(SeenLine& line, std::int64_t now) {
    if (line.pending == 0) return;
    char tail[64];
    const int length = std::snprintf(tail, sizeof tail, " ... repeated %lld %s\n", line.pending,
                                     line.pending == 1 ? "time" : "times");
    const std::size_t tagKept = line.tagLength < line.keptLength ? line.tagLength : line.keptLength;
    writeParts(line.prio, line.kept, tagKept, line.kept + tagKept, line.keptLength - tagKept, tail,
               static_cast<std::size_t>(length));
    line.pending = 0;
    line.lastWritten = now;
}

SeenLine* find(int prio, std::uint64_t hash, const char* kept, std::size_t keptLength, std::size_t tagLength,
               std::size_t textLength) {
    for (SeenLine& line : gSeen)
        if (line.used && line.prio == prio && line.hash == hash && line.tagLength == tagLength &&
            line.textLength == textLength && line.keptLength == keptLength &&
            std::memcmp(line.kept, kept, keptLength) == 0)
            return &line;
    return nullptr;
}

// An unused entry, else the one seen longest ago, whose count is written before it is reused.
SeenLine& freeEntry(std::int64_t now) {
    SeenLine* oldest = &gSeen[0];
    for (SeenLine& line : gSeen) {
        if (!line.used) return line;
        if (line.lastSeen < oldest->lastSeen) oldest = &line;
    }
    writeCount(*oldest, now);
    return *oldest;
}

void writeAllCounts() {
    std::lock_guard<std::mutex> lock(gTableMutex);
    const std::int64_t now = android::elapsedRealtimeNano();
    for (SeenLine& line : gSeen)
        if (line.used) writeCount(line, now);
}

// The counts still open when the process exits.
struct CountsAtExit {
    ~CountsAtExit() { writeAllCounts(); }
} gCountsAtExit;

}  // namespace

void writeLine(int prio, const char* tag, const char* text) {
    writeParts(prio, tag, std::strlen(tag), text, std::strlen(text), "\n", 1);
}

void writeOnceCountingRepeats(int prio, const char* tag, const char* text) {
    const std::size_t tagLength = std::strlen(tag);
    const std::size_t textLength = std::strlen(text);
    const std::uint64_t hash = hashOf(tag, tagLength, text, textLength);
    char kept[kKeptBytes];
    const std::size_t keptLength = keep(kept, tag, tagLength, text, textLength);

    std::lock_guard<std::mutex> lock(gTableMutex);
    const std::int64_t now = android::elapsedRealtimeNano();
    if (SeenLine* seen = find(prio, hash, kept, keptLength, tagLength, textLength)) {
        seen->lastSeen = ++gUses;
        ++seen->pending;
        if (now - seen->lastWritten >= kReportIntervalNs) writeCount(*seen, now);
        return;
    }
    SeenLine& line = freeEntry(now);
    line.used = true;
    line.prio = prio;
    line.hash = hash;
    line.tagLength = tagLength;
    line.textLength = textLength;
    line.keptLength = keptLength;
    std::memcpy(line.kept, kept, keptLength);
    line.pending = 0;
    line.lastWritten = now;
    line.lastSeen = ++gUses;
    writeParts(prio, tag, tagLength, text, textLength, "\n", 1);
}

}  // namespace androidlog
}  // namespace kiv
