/*
 * Builds paths to test data, photographs and build output, reads and writes whole files, and hands
 * out temporary folders. The path functions check existence through failIfMissing, which throws
 * just while a test or suite is running, so parameter lists can be built at program start without
 * the files. readFile applies the same check after a failed open. Temporary folders are entered in
 * a fixed table under a mutex, and an exit handler empties it.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace kivtest {

namespace {

const char kTestdataHint[] =
    "the test images are part of the repository under tests/data (restore them with "
    "`git checkout -- tests/data`), or configure with -DKIV_TESTDATA_DIR=<a complete copy>";
const char kPhotoDir[] = "/usr/share/backgrounds/mate/";
const char kPhotoHint[] =
    "the photographs come from Debian's mate-backgrounds package (`bash scripts/install-deps.sh tests` "
    "installs it)";

// Outside a test (a parameter list built when the program starts, or CTest listing the tests) a
// missing file is not reported, so that the listing still works; the test that reads it fails.
bool insideATest() {
    // The suite is asked as well because code such as SetUpTestSuite runs while no single test is
    // current.
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    return unit->current_test_info() != nullptr || unit->current_test_suite() != nullptr;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// How to get a file of the test data, or null when `path` is not one.
const char* hintFor(const std::string& path) {
    // The slash keeps a sibling folder whose name merely begins with the same characters from
    // matching.
    if (startsWith(path, std::string(KIV_TESTDATA_DIR) + "/")) return kTestdataHint;
    if (startsWith(path, kPhotoDir)) return kPhotoHint;
    return nullptr;
}

void failIfMissing(const std::string& path, const char* hint) {
    std::error_code error;
    // A null hint means the path is not test data, and nothing is thrown. With the error_code
    // overload, a path whose status cannot be read counts as missing instead of raising a
    // filesystem error.
    if (hint && insideATest() && !std::filesystem::exists(path, error))
        throw std::runtime_error("missing test file " + path + ": " + hint);
}

}  // namespace

std::string testdataPath(const std::string& relative) {
    const std::string path = std::string(KIV_TESTDATA_DIR) + "/" + relative;
    failIfMissing(path, kTestdataHint);
    return path;
}

std::string debianPhoto(const std::string& relative) {
    // kPhotoDir already ends in a slash.
    const std::string path = kPhotoDir + relative;
    failIfMissing(path, kPhotoHint);
    return path;
}

std::string binaryPath(const std::string& relative) { return std::string(KIV_BINARY_DIR) + "/" + relative; }

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // For a path outside the test data the hint is null, so the caller gets an empty vector.
        // The same happens outside a test, and for a file that exists but cannot be opened.
        failIfMissing(path, hintFor(path));
        return {};
    }
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> photographs() {
    // Each path is checked as the list is built, so inside a test the first missing photograph
    // throws; outside one the full list is returned regardless.
    return {debianPhoto("nature/GreenMeadow.jpg"), debianPhoto("nature/FreshFlower.jpg"),
            debianPhoto("desktop/GreenTraditional.jpg")};
}

std::vector<std::string> testImages() {
    return {testdataPath("ijg/testorig.jpg"),
            testdataPath("reftest/progressive3.jpg"),
            testdataPath("reftest/mjpeg.jpg"),
            testdataPath("reftest/restarts.jpg"),
            testdataPath("reftest/grayscale_24x16_sampling2x2.jpg"),
            testdataPath("reftest/mozilla/jpg-size-33x33.jpg"),
            testdataPath("reftest/mozilla/jpg-progressive.jpg"),
            testdataPath("reftest/blank_800x280.jpg")};
}

namespace {

// Folders made by makeTempDir, removed when the test process exits. A fixed table, so that
// registering a folder allocates nothing (allocation-failure sweeps may be running).
constexpr int kMaxTempDirs = 256;
// makeTempDir's paths have 19 characters plus the terminator, which fits in 32.
char gTempDirs[kMaxTempDirs][32];
int gTempDirCount = 0;
std::mutex gTempDirMutex;

void removeTempDirs() {
    std::lock_guard<std::mutex> lock(gTempDirMutex);
    for (int i = 0; i < gTempDirCount; ++i) {
        // The error_code overload reports a failed removal here instead of throwing; an exception
        // leaving an exit handler would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(gTempDirs[i], ignored);
    }
    gTempDirCount = 0;
}

void registerTempDir(const char* path) {
    std::lock_guard<std::mutex> lock(gTempDirMutex);
    // The handler is registered with the first folder, while the table is still empty; later
    // folders just join the table.
    if (gTempDirCount == 0) std::atexit(removeTempDirs);
    // Once the table is full, or if a path is too long, the folder is left out and stays on disk
    // after exit.
    if (gTempDirCount < kMaxTempDirs && std::strlen(path) < sizeof gTempDirs[0])
        std::strcpy(gTempDirs[gTempDirCount++], path);
}

}  // namespace

std::string makeTempDir() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kivtest-XXXXXX";
    const char* made = mkdtemp(pattern);
    // The fallback is returned before registration, so the exit handler never removes /tmp itself.
    if (!made) return std::string("/tmp");
    registerTempDir(made);
    return std::string(made);
}

}  // namespace kivtest
