// Fixture of the one-call tests that run with the controlled plug-ins on the loader's path: every
// plug-in refuses until a test lets one accept, and the test ends with nothing left behind.
#ifndef KIV_TESTS_CODEC_PLUGIN_FIXTURE_H
#define KIV_TESTS_CODEC_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>

#include "fastjpeg_checks.h"
#include "plugin_control.h"

namespace kivtest {

inline kivdouble_control* encoderOf(int plugin) { return kivdouble_control_of(plugin, KIVDOUBLE_ENCODER); }
inline kivdouble_control* decoderOf(int plugin) { return kivdouble_control_of(plugin, KIVDOUBLE_DECODER); }

// Whether `bytes` bytes carry the plug-in's output pattern.
inline bool hasPattern(const void* data, std::size_t bytes, int plugin) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != KIVDOUBLE_PATTERN(plugin, i)) return false;
    return true;
}

// Whether a stream written by the plug-in's encoder is its pattern between the SOI and EOI markers.
inline bool isStreamOf(const void* data, int size, int plugin) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[size - 2] != 0xFF || p[size - 1] != 0xD9) return false;
    for (int i = 2; i < size - 2; ++i)
        if (p[i] != KIVDOUBLE_PATTERN(plugin, i)) return false;
    return true;
}

class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { finish(); }
    void start() {
        kivdouble_reset();
        for (int plugin = 0; plugin < KIVDOUBLE_PLUGINS; ++plugin) {
            encoderOf(plugin)->refuse = 1;
            decoderOf(plugin)->refuse = 1;
        }
        mBefore = leftovers();
    }
    void finish() { expectSameLeftovers(mBefore, leftovers()); }
    Leftovers mBefore;
};

}  // namespace kivtest

#endif
