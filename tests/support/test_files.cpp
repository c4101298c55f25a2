#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace kivtest {

std::string testdataPath(const std::string& relative) { return std::string(KIV_TESTDATA_DIR) + "/" + relative; }

std::string binaryPath(const std::string& relative) { return std::string(KIV_BINARY_DIR) + "/" + relative; }

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

namespace {

// Folders made by makeTempDir, removed when the test process exits. A fixed table, so that
// registering a folder allocates nothing (allocation-failure sweeps may be running).
constexpr int kMaxTempDirs = 256;
char gTempDirs[kMaxTempDirs][32];
int gTempDirCount = 0;
std::mutex gTempDirMutex;

void removeTempDirs() {
    std::lock_guard<std::mutex> lock(gTempDirMutex);
    for (int i = 0; i < gTempDirCount; ++i) {
        std::error_code ignored;
        std::filesystem::remove_all(gTempDirs[i], ignored);
    }
    gTempDirCount = 0;
}

void registerTempDir(const char* path) {
    std::lock_guard<std::mutex> lock(gTempDirMutex);
    if (gTempDirCount == 0) std::atexit(removeTempDirs);
    if (gTempDirCount < kMaxTempDirs && std::strlen(path) < sizeof gTempDirs[0])
        std::strcpy(gTempDirs[gTempDirCount++], path);
}

}  // namespace

std::string makeTempDir() {
    char pattern[] = "/tmp/kivtest-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return std::string("/tmp");
    registerTempDir(made);
    return std::string(made);
}

}  // namespace kivtest
