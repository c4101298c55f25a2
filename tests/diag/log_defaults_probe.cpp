// What a host program sees of the library's log on a Linux host, for log_defaults_test to run
// under different environments and read standard output and standard error.
//   log_defaults_probe ENTRIES levels [MINIMUM]   a message of every toolkit level through the
//       initial sink and through DefaultLogMsg, with MINIMUM set as the Android log's minimum
//       first; then KIV_LOG changes and one more message goes through the initial sink (the
//       variable is read once)
//   log_defaults_probe ENTRIES roundtrips N       N one-call round trips and scales, whose
//       warnings and errors repeat on every call
// Every message that reaches the Android log is also written to the file ENTRIES, through the
// log's capture hook, as "P/TAG: TEXT" lines.
#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fastjpeg.h"
#include "PXImage.h"
#include "PXImageOps.h"
#include "RWLog.h"

namespace {

void recordEntry(int prio, const char* tag, const char* text, void* file) {
    static const char kLetters[] = "??VDIWEF";
    std::fprintf(static_cast<FILE*>(file), "%c/%s: %s\n", prio >= 2 && prio <= 7 ? kLetters[prio] : '?', tag, text);
}

void logEveryLevel() {
    const int kLevels[] = {0, 1, 2, 3, 4, 7, -1};
    for (const int level : kLevels) {
        RW_LogMsg(level, "initial sink level %d", level);
        DefaultLogMsg(level, "default sink level %d", level);
    }
    setenv("KIV_LOG", "verbose", 1);
    RW_LogMsg(1, "after the change");
}

void roundTrips(int count) {
    const int w = 64, h = 48;
    std::vector<unsigned char> nv21(w * h * 3 / 2, 128);
    for (int i = 0; i < count; ++i) {
        int size = 0;
        void* jpeg = fastJpegEncodeNV21(&size, nv21.data(), static_cast<int>(nv21.size()), w, h, 90);
        if (!jpeg) continue;
        int dw = 0, dh = 0;
        std::free(fastJpegDecode(jpeg, size, &dw, &dh, PX_FORMAT_RGBA));
        std::free(jpeg);
        PXImage* from = PXImage_createNew(w, h, PX_FORMAT_RGBA);
        PXImage* to = PXImage_createNew(w / 2, h / 2, PX_FORMAT_RGBA);
        if (from && to) PXImage_scale(from, to);
        PXImage_destroy(to);
        PXImage_destroy(from);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    FILE* entries = std::fopen(argv[1], "w");
    if (!entries) return 2;
    kiv_android_log_set_hook(recordEntry, entries);
    if (std::strcmp(argv[2], "levels") == 0) {
        if (argc > 3) __android_log_set_minimum_priority(std::atoi(argv[3]));
        logEveryLevel();
    } else if (std::strcmp(argv[2], "roundtrips") == 0 && argc > 3) {
        roundTrips(std::atoi(argv[3]));
    } else {
        return 2;
    }
    kiv_android_log_set_hook(nullptr, nullptr);
    std::fclose(entries);
    return 0;
}
