// Standard error shared by the jobs of a batch: one progress line on a terminal, rewritten as
// files are done, and whole message lines that never mix with it or with each other.
#ifndef KIVJPEG_CONSOLE_H
#define KIVJPEG_CONSOLE_H

#include <cstddef>
#include <string>

namespace kivjpeg {

// Shows "[n/total] name" from now on when standard error is a terminal and total > 1: n counts
// the files started so far, so that it only rises however the jobs of a batch interleave, and
// name is the file started last.
void startProgress(size_t total);
void progressStarted(const std::string& name);
// Clears the progress line; on a terminal a batch of more than one file ends with one line of
// counts ("kivjpeg: N files: N done, N warned, N failed"). Elsewhere standard error keeps one
// line per failure or warning, and nothing else, for the scripts that read it.
void endProgress(size_t done, size_t warned, size_t failed);

// "kivjpeg: FILE: reason" on a line of its own.
void reportError(const std::string& file, const std::string& reason);
// "kivjpeg: KIND: FILE: text", KIND "warning" or "note".
void reportNotice(const char* kind, const std::string& file, const std::string& text);

}  // namespace kivjpeg

#endif
