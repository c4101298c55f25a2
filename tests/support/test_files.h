// Paths of the shared test images and of build artefacts, and whole-file reads.
#pragma once

#include <string>
#include <vector>

namespace kivtest {

// Path of a file below the shared test-image folder, e.g. testdataPath("ijg/testorig.jpg").
std::string testdataPath(const std::string& relative);
// Path below the build tree, e.g. binaryPath("lib/libkivjpeginterface.so").
std::string binaryPath(const std::string& relative);
// Whole file; empty when it cannot be read.
std::vector<unsigned char> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
// A fresh, empty folder for this test's files, removed with its contents when the process exits.
std::string makeTempDir();

}  // namespace kivtest

// Skips the current test when the shared test images are not beside the project.
#define KIV_REQUIRE_TESTDATA()                                                         \
    do {                                                                               \
        if (::kivtest::readFile(::kivtest::testdataPath("ijg/testorig.jpg")).empty())  \
            GTEST_SKIP() << "shared test images not found at " KIV_TESTDATA_DIR;       \
    } while (0)
