// kivbench: our operations against libjpeg-turbo, libpng, libyuv and memcpy, side by side.
//
//   kivbench [--reps N] [--min-time SECONDS] [--sizes WxH,WxH,...] [--filter TEXT] [--photo PATH]
//
// KIVBENCH_KERNEL_LEVEL=plain|sse2|ssse3|avx2 holds our row kernels at that level and keeps
// libyuv to the same instruction sets, to measure a processor without the higher ones (32-bit
// devices run SSSE3 without AVX2).
//
// Prints a Markdown table: operation, size, our megapixels per second, the anchor's name and
// megapixels per second, the ratio ours / anchor (medians of N alternating samples), then the
// goals judged at the largest size and the change of our cost per pixel across sizes, each
// operation on 7 threads against 1, the project's goals judged from the run, and the library's
// warnings and errors counted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include <android/log.h>
#include <libyuv/cpu_id.h>

#include "RWLog.h"
#include "bench/goals.h"
#include "bench/harness.h"
#include "kernels/kernel_level.h"

namespace {

// Debug lines are written on every call (conversion, rotation, codec steps); a release device
// drops them, so the benchmark does too: the toolkit's hook gets a sink that writes nothing.
void quietLog(int, ...) {}

// The Android log's warnings and errors (a decode's colour-space warning, the plug-in loader's
// "not found" on every codec made) are kept out of the tables: the log writes nothing itself,
// and its hook counts each distinct line, printed once after the tables.
class LogLines {
public:
    static void hook(int prio, const char* tag, const char* text, void* context) {
        if (prio < ANDROID_LOG_WARN) return;
        auto* self = static_cast<LogLines*>(context);
        const char letter = prio >= ANDROID_LOG_FATAL ? 'F' : prio >= ANDROID_LOG_ERROR ? 'E' : 'W';
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->counts_[std::string(1, letter) + "/" + tag + ": " + text];
    }
    void print() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (counts_.empty()) return;
        std::printf("\nLog lines of the run (warnings and errors of the library, each distinct line once):\n\n");
        for (const auto& line : counts_) std::printf("- `%s` (%ld times)\n", line.first.c_str(), line.second);
    }

private:
    std::mutex mutex_;
    std::map<std::string, long> counts_;
};

bool parseSizes(const char* text, kivbench::Options& options) {
    options.sizes.clear();
    std::string all(text);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        int width = 0, height = 0;
        if (std::sscanf(all.substr(start, end - start).c_str(), "%dx%d", &width, &height) != 2 || width < 2 ||
            height < 2 || width % 2 || height % 2)
            return false;
        options.sizes.emplace_back(width, height);
        start = end + 1;
    }
    return !options.sizes.empty();
}

// libyuv's processor flags of each of our levels (x86 only; elsewhere our levels are plain).
int libyuvFlagsOf(kiv::KernelLevel level) {
    using namespace libyuv;
    switch (level) {
        case kiv::KernelLevel::Plain: return kCpuInitialized;
        case kiv::KernelLevel::Sse2: return kCpuInitialized | kCpuHasX86 | kCpuHasSSE2;
        case kiv::KernelLevel::Ssse3: return kCpuInitialized | kCpuHasX86 | kCpuHasSSE2 | kCpuHasSSSE3;
        case kiv::KernelLevel::Avx2: return -1;
    }
    return -1;
}

// Holds libyuv to the level our tables hold, so that both sides run what one processor has.
void maskLibyuvTo(kiv::KernelLevel level) {
    libyuv::MaskCpuFlags(libyuvFlagsOf(level));
    std::printf("Kernel level: %s (ours and libyuv's)\n\n", kiv::kernelLevelName(level));
}

// Applies KIVBENCH_KERNEL_LEVEL, or without it the library's own cap (KIV_KERNEL_LEVEL); false
// for an unknown name or a level this processor lacks.
bool applyKernelLevel() {
    const char* wanted = std::getenv("KIVBENCH_KERNEL_LEVEL");
    if (wanted == nullptr || *wanted == '\0') {
        if (kiv::kernelLevel() != kiv::bestKernelLevel()) maskLibyuvTo(kiv::kernelLevel());
        return true;
    }
    for (int l = 0; l < kiv::kKernelLevelCount; ++l) {
        const auto level = static_cast<kiv::KernelLevel>(l);
        if (std::strcmp(wanted, kiv::kernelLevelName(level)) != 0) continue;
        if (!kiv::kernelLevelSupported(level)) break;
        kiv::setKernelLevelForTesting(level);
        maskLibyuvTo(level);
        return true;
    }
    std::fprintf(stderr, "kivbench: KIVBENCH_KERNEL_LEVEL=%s is not a level this processor runs\n", wanted);
    return false;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kivbench [--reps N] [--min-time SECONDS] [--sizes WxH,...] [--filter TEXT] "
                 "[--photo PATH]\n  sizes must be even; default 640x480,1920x1080,4000x3000, 5 repetitions\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kivbench::Options options;
    for (int i = 1; i < argc; i += 2) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(arg, "--reps") && value) {
            options.repetitions = std::atoi(value);
            if (options.repetitions < 1) return usage();
        } else if (!std::strcmp(arg, "--min-time") && value) {
            options.minSampleSeconds = std::atof(value);
        } else if (!std::strcmp(arg, "--sizes") && value) {
            if (!parseSizes(value, options)) return usage();
        } else if (!std::strcmp(arg, "--filter") && value) {
            options.filter = value;
        } else if (!std::strcmp(arg, "--photo") && value) {
            options.photo = value;
        } else {
            return usage();
        }
    }
    if (!applyKernelLevel()) return 2;
    RW_LogMsg = quietLog;
    // Never destroyed: the pool's threads and the library's own teardown may still log at exit.
    static LogLines* const logLines = new LogLines;
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    kiv_android_log_set_hook(LogLines::hook, logLines);
    try {
        const auto rows = kivbench::runAll(options);
        const int failures = kivbench::printTable(rows, options);
        kivbench::printGoals(rows);
        logLines->print();
        if (failures != 0) {
            std::fprintf(stderr, "kivbench: some operations failed\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivbench: %s\n", e.what());
        return 1;
    }
    return 0;
}
