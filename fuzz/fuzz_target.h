// Fuzz targets are plain functions registered by name, so that the same bodies run under
// libFuzzer (fuzz_main.cpp gives each target its entry point) and in the test suite, which
// replays the recorded findings and the seed images through every target.
#ifndef KIV_FUZZ_FUZZ_TARGET_H
#define KIV_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kivfuzz {

using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

std::map<std::string, TargetFn>& targets();

struct Registration {
    Registration(const char* name, TargetFn fn) { targets()[name] = fn; }
};

}  // namespace kivfuzz

#define KIV_FUZZ_TARGET(name) \
    static int kivFuzz_##name(const std::uint8_t* data, std::size_t size); \
    static const ::kivfuzz::Registration kivFuzzRegistration_##name(#name, kivFuzz_##name); \
    static int kivFuzz_##name(const std::uint8_t* data, std::size_t size)

#endif
