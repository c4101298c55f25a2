// Paths of the test images and of build artefacts, and whole-file reads.
#ifndef KIV_TESTS_SUPPORT_TEST_FILES_H
#define KIV_TESTS_SUPPORT_TEST_FILES_H

#include <string>
#include <vector>

namespace kivtest {

// Path of a file or folder below the test images (tests/data unless KIV_TESTDATA_DIR says
// otherwise), e.g. testdataPath("ijg/testorig.jpg"). Inside a test, a file that is not there
// throws std::runtime_error naming it and how to get it back, so that the test fails instead of
// passing on nothing; readFile() of such a path does the same.
std::string testdataPath(const std::string& relative);
// Path of a photograph of Debian's mate-backgrounds package, e.g.
// debianPhoto("nature/GreenMeadow.jpg"); throws like testdataPath when it is not installed.
std::string debianPhoto(const std::string& relative);
// Path below the build tree, e.g. binaryPath("lib/libkivjpeginterface.so").
std::string binaryPath(const std::string& relative);
// Whole file; empty when it cannot be read (a missing test image throws, see testdataPath).
std::vector<unsigned char> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
// A few real photographs (debianPhoto) and test images of different kinds (progressive,
// restarts, greyscale, odd sizes).
std::vector<std::string> photographs();
std::vector<std::string> testImages();
// A fresh, empty folder for this test's files, removed with its contents when the process exits.
std::string makeTempDir();

}  // namespace kivtest

// Fails the current test when the test images are not where the build was told they are.
#define KIV_REQUIRE_TESTDATA() static_cast<void>(::kivtest::testdataPath("ijg/testorig.jpg"))

#endif
