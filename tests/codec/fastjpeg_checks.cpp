/*
 * Supports the one-call tests in two ways: it builds and filters expected log lines, and it takes
 * snapshots of what codec calls may leave behind. A test takes one snapshot before its calls and
 * one after, then compares them. The counters are shared by the whole process, so only the
 * difference between two snapshots tells anything about a test.
 */
#include "fastjpeg_checks.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "KivJpegLibjpeg.h"
#include "plugin_control.h"

namespace kivtest {

std::string interfaceLines(const AndroidLogCapture& capture) {
    return formatLogLines(capture.entries("KivJpegInterface"));
}

// 3, 5 and 6 are Android's log priorities for debug, warning and error.
LogEntry debug(const std::string& text) { return {3, "KivJpegInterface", text}; }
LogEntry warn(const std::string& text) { return {5, "KivJpegInterface", text}; }
LogEntry error(const std::string& text) { return {6, "KivJpegInterface", text}; }

Leftovers leftovers() {
    Leftovers now;
    now.encoderHolders = android::KivJpegLibjpegEnc::sharedHolders();
    now.decoderHolders = android::KivJpegLibjpegDec::sharedHolders();
    for (int plugin = 0; plugin < KIVDOUBLE_PLUGINS; ++plugin)
        for (int side = 0; side < 2; ++side) {
            const kivdouble_control* control = kivdouble_control_of(plugin, side);
            now.pluginObjectsAlive += control->created - control->deleted;
        }
    for (const char* library : {"libkivjpegboard.so", "libkivjpegquram.so", "libkivjpegarcsoft.so"}) {
        // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle counts
        // as a reference. Without the dlclose the check would itself keep the library loaded.
        if (void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(handle);
            now.librariesLoaded.push_back(library);
        }
    }
    return now;
}

void expectSameLeftovers(const Leftovers& before, const Leftovers& after) {
    EXPECT_EQ(before.encoderHolders, after.encoderHolders) << "holders of the shared libjpeg encoder";
    EXPECT_EQ(before.decoderHolders, after.decoderHolders) << "holders of the shared libjpeg decoder";
    EXPECT_EQ(before.pluginObjectsAlive, after.pluginObjectsAlive) << "plug-in codec objects alive";
    EXPECT_EQ(before.librariesLoaded, after.librariesLoaded) << "plug-in libraries loaded";
}

}  // namespace kivtest
