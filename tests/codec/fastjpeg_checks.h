// Shared checks of the one-call tests: the interface's lines, and that a call left no codec object,
// plug-in library or holder of a shared libjpeg instance behind.
#ifndef KIV_TESTS_CODEC_FASTJPEG_CHECKS_H
#define KIV_TESTS_CODEC_FASTJPEG_CHECKS_H

#include <string>
#include <vector>

#include "android_log_capture.h"

namespace kivtest {

// The lines of the codec interface ("KivJpegInterface") in the capture, as "P/TAG: TEXT" lines.
std::string interfaceLines(const AndroidLogCapture& capture);
LogEntry debug(const std::string& text);
LogEntry warn(const std::string& text);
LogEntry error(const std::string& text);

// Counts that every call must give back: holders of the shared libjpeg instances, objects of the
// controlled plug-ins still alive, and plug-in libraries still loaded.
struct Leftovers {
    int encoderHolders = 0;
    int decoderHolders = 0;
    int pluginObjectsAlive = 0;
    std::vector<std::string> librariesLoaded;
};
Leftovers leftovers();
void expectSameLeftovers(const Leftovers& before, const Leftovers& after);

}  // namespace kivtest

#endif
