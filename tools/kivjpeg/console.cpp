/*
 * Keeps one progress line at the bottom of a terminal while messages from several threads scroll
 * above it. Each public function takes the same lock, and a message erases the line, prints itself
 * and redraws the line.
 */
#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace kivjpeg {
namespace {

std::mutex gLock;
bool gShown = false;
size_t gTotal = 0, gShownIndex = 0;
std::string gLast;

// The caller must hold `gLock`, here and in drawLine; it is not recursive, so neither may take it.
// The sequence returns to column one and erases to the end of the line.
void clearLine() {
    if (gShown) fputs("\r\033[K", stderr);
}

void drawLine() {
    // Indexes count from 0, so index 0 of 5 shows as [1/5].
    if (gShown) fprintf(stderr, "\r\033[K[%zu/%zu] %s", gShownIndex + 1, gTotal, gLast.c_str());
}

}  // namespace

void startProgress(size_t total) {
    std::lock_guard<std::mutex> guard(gLock);
    gTotal = total;
    gShownIndex = 0;
    // One job, or an error stream that is not a terminal, gets no progress line, which keeps
    // redirected output free of control codes.
    gShown = total > 1 && isatty(STDERR_FILENO);
}

void progressStarted(size_t index, const std::string& name) {
    std::lock_guard<std::mutex> guard(gLock);
    gLast = name;
    // Shows the latest start to be reported, so with several threads the number can step back.
    gShownIndex = index;
    drawLine();
}

void endProgress() {
    std::lock_guard<std::mutex> guard(gLock);
    clearLine();
    gShown = false;
}

void reportError(const std::string& file, const std::string& reason) {
    std::lock_guard<std::mutex> guard(gLock);
    clearLine();
    fprintf(stderr, "kivjpeg: %s: %s\n", file.c_str(), reason.c_str());
    drawLine();
}

void reportNotice(const char* kind, const std::string& file, const std::string& text) {
    std::lock_guard<std::mutex> guard(gLock);
    clearLine();
    fprintf(stderr, "kivjpeg: %s: %s: %s\n", kind, file.c_str(), text.c_str());
    drawLine();
}

}  // namespace kivjpeg
