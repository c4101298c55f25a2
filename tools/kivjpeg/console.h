// Standard error shared by the jobs of a batch: one progress line on a terminal, rewritten as
// files are done, and whole message lines that never mix with it or with each other.
#ifndef KIVJPEG_CONSOLE_H
#define KIVJPEG_CONSOLE_H

#include <cstddef>
#include <string>

namespace kivjpeg {

// Shows "[n/total] name", n the file last started, from now on when standard error is a terminal and total > 1.
void startProgress(size_t total);
// File `index` (from 0) of the batch started.
void progressStarted(size_t index, const std::string& name);
void endProgress();

// "kivjpeg: FILE: reason" on a line of its own.
void reportError(const std::string& file, const std::string& reason);
// "kivjpeg: KIND: FILE: text", KIND "warning" or "note".
void reportNotice(const char* kind, const std::string& file, const std::string& text);

}  // namespace kivjpeg

#endif
