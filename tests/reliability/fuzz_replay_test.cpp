// Replays through every fuzz target the inputs that once made it fail (regressions/<target>/),
// its hand-made seeds (fuzz/seeds/<target>/) and, for the targets that read JPEG streams, every
// test image, so that the fuzz bodies
// and their findings stay part of the ordinary suite.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_limits.h"
#include "fuzz/fuzz_target.h"
#include "quiet_logs.h"
#include "test_files.h"

namespace {

// The limits of a fuzz run, set before the first call into the library as the fuzzers set them.
const bool kFuzzLimits = (kivfuzz::applyDecodeLimits(), true);

std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            for (auto& inner : filesBelow(path)) found.push_back(inner);
        } else if (S_ISREG(st.st_mode)) {
            found.push_back(path);
        }
    }
    closedir(d);
    return found;
}

// Targets whose input is a JPEG stream with a few settings bytes; the others describe records.
bool takesImages(const std::string& target) { return target != "pximage_ops" && target != "kivcodec_resample"; }

class FuzzReplay : public ::testing::TestWithParam<std::string> {
protected:
    void replay(const std::string& path) {
        const std::vector<unsigned char> bytes = kivtest::readFile(path);
        SCOPED_TRACE(path);
        kivfuzz::targets().at(GetParam())(bytes.data(), bytes.size());
    }

    kivtest::QuietLogs quiet;
};

TEST_P(FuzzReplay, RecordedFindings) {
    ASSERT_TRUE(kFuzzLimits);
    for (const auto& path : filesBelow(KIV_SOURCE_DIR "/tests/reliability/regressions/" + GetParam())) replay(path);
}

TEST_P(FuzzReplay, HandMadeSeeds) {
    for (const auto& path : filesBelow(KIV_SOURCE_DIR "/fuzz/seeds/" + GetParam())) replay(path);
}

// The targets that read JPEG streams also get every test image.
class FuzzReplayImages : public FuzzReplay {};

TEST_P(FuzzReplayImages, TestImages) {
    for (const auto& path : filesBelow(kivtest::testdataPath(""))) {
        if (path.size() > 4 && (path.substr(path.size() - 4) == ".jpg" || path.substr(path.size() - 4) == ".png"))
            replay(path);
    }
}

std::vector<std::string> targetNames(bool imagesOnly) {
    std::vector<std::string> names;
    for (const auto& entry : kivfuzz::targets())
        if (!imagesOnly || takesImages(entry.first)) names.push_back(entry.first);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(targetNames(false)),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayImages, ::testing::ValuesIn(targetNames(true)),
                         [](const auto& info) { return info.param; });

}  // namespace
