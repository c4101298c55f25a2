// Temporary output files that an interrupted run must not leave behind: SIGINT and SIGTERM
// remove every registered file and end the process with 128 + the signal's number.
#ifndef KIVJPEG_SIGNAL_CLEANUP_H
#define KIVJPEG_SIGNAL_CLEANUP_H

#include <string>

namespace kivjpeg {

void installSignalCleanup();

// A slot for `path`, removed by a signal until released; -1 when every slot is taken (the file
// is then still removed on every ordinary exit path, only not on a signal).
int registerTemporary(const std::string& path);
void releaseTemporary(int slot);

}  // namespace kivjpeg

#endif
