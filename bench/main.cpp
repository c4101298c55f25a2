// kivbench: our operations against libjpeg-turbo, libpng, libyuv and memcpy, side by side.
//
//   kivbench [--reps N] [--min-time SECONDS] [--sizes WxH,WxH,...] [--filter TEXT] [--photo PATH]
//
// Prints a Markdown table: operation, size, our megapixels per second, the anchor's name and
// megapixels per second, the ratio ours / anchor (medians of N alternating samples), then the
// goals judged at the largest size and the change of our cost per pixel across sizes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <android/log.h>

#include "RWLog.h"
#include "bench/harness.h"

namespace {

// Debug lines are written on every call (conversion, rotation, codec steps); a release device
// drops them, so the benchmark does too: the toolkit's hook gets a sink that writes nothing and
// the Android log keeps warnings and errors.
void quietLog(int, ...) {}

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
    RW_LogMsg = quietLog;
    __android_log_set_minimum_priority(ANDROID_LOG_WARN);
    try {
        const auto rows = kivbench::runAll(options);
        if (kivbench::printTable(rows, options) != 0) {
            std::fprintf(stderr, "kivbench: some operations failed\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivbench: %s\n", e.what());
        return 1;
    }
    return 0;
}
