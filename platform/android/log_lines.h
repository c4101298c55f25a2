// How the Android log stand-in writes its lines to standard error: each line in one write, and,
// below the verbose minimum, each distinct line once with its repeats counted, as the platform's
// log daemon keeps a busy log readable.
#ifndef KIV_PLATFORM_ANDROID_LOG_LINES_H
#define KIV_PLATFORM_ANDROID_LOG_LINES_H

namespace kiv {
namespace androidlog {

// Writes "P/TAG: TEXT" and a newline in one write, P the priority's letter.
void writeLine(int prio, const char* tag, const char* text);

// Writes the line the first time this (priority, tag, text) is seen and counts its later
// repeats instead, writing "P/TAG: TEXT ... repeated N times" at most every few seconds per
// line, when a line leaves the bounded table of lines seen, and once at exit.
void writeOnceCountingRepeats(int prio, const char* tag, const char* text);

}  // namespace androidlog
}  // namespace kiv

#endif
