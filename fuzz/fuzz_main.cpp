// libFuzzer entry point: each fuzzer executable links exactly one target file.
#include <cstdlib>
#include <cstdio>

#include <android/log.h>

#include "RWLog.h"
#include "fuzz_limits.h"
#include "fuzz_target.h"

namespace {
void discardLog(int, ...) {}
}  // namespace

// Millions of rejected inputs would each log their reason: keep the log quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivfuzz::applyDecodeLimits();
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    RW_LogMsg = &discardLog;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kivfuzz::TargetFn target = [] {
        if (kivfuzz::targets().size() != 1) {
            std::fprintf(stderr, "a fuzzer links exactly one target\n");
            std::abort();
        }
        return kivfuzz::targets().begin()->second;
    }();
    return target(data, size);
}
