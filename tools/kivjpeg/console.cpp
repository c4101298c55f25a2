/*
 * Progress and messages from several threads share one mutex and one redrawable line on standard
 * error. A message erases that line, prints itself with a newline, and draws the progress again
 * below.
 */
#include "console.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace kivjpeg {
namespace {

std::mutex gLock;
bool gTerminal = false, gShown = false;
size_t gTotal = 0, gStarted = 0;
std::string gLast;

// Callers of clearLine() and drawLine() must already hold gLock, which is not recursive. Both do
// nothing while gShown is false, as it is before startProgress().
void clearLine() {
    if (gShown) fputs("\r\033[K", stderr);
}

void drawLine() {
    if (gShown) fprintf(stderr, "\r\033[K[%zu/%zu] %s", gStarted, gTotal, gLast.c_str());
}

}  // namespace

void startProgress(size_t total) {
    std::lock_guard<std::mutex> guard(gLock);
    gTotal = total;
    gStarted = 0;
    gTerminal = isatty(STDERR_FILENO);
    gShown = total > 1 && gTerminal;
}

void progressStarted(const std::string& name) {
    std::lock_guard<std::mutex> guard(gLock);
    gLast = name;
    ++gStarted;
    drawLine();
}

void endProgress(size_t done, size_t warned, size_t failed) {
    std::lock_guard<std::mutex> guard(gLock);
    clearLine();
    // Messages after this point print plainly; gTerminal stays set for the summary below.
    gShown = false;
    if (gTotal > 1 && gTerminal)
        fprintf(stderr, "kivjpeg: %zu files: %zu done, %zu warned, %zu failed\n", gTotal, done, warned, failed);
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
