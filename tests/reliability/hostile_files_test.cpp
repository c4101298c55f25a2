// File paths that are not a readable image file: missing, empty, a folder, unreadable, a FIFO
// without a writer (must not hang), a file used as a folder. Each must fail with the documented
// code and leave the record usable; writing to such places must fail the same way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "PXImage.h"
#include "PXImageOps.h"
#include "quiet_logs.h"
#include "test_files.h"

namespace {

class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = kivtest::makeTempDir(); }

    // loadFromFile into a header-only RGBA record; the record must stay without a buffer.
    int load(const std::string& path) {
        PXImage* img = PXImage_createEmpty(0, 0, PX_FORMAT_RGBA);
        const int code = PXImage_loadFromFile(img, path.c_str());
        if (code != 0) {
            EXPECT_EQ(img->data, nullptr) << path;
        }
        PXImage_destroy(img);
        return code;
    }

    std::string dir;
    kivtest::QuietLogs quiet;
};

TEST_F(HostileFiles, MissingEmptyAndFolderPathsFailToLoad) {
    const std::string empty = dir + "/empty.jpg";
    ASSERT_TRUE(kivtest::writeFile(empty, {}));
    ASSERT_TRUE(kivtest::writeFile(dir + "/plain", {1, 2, 3}));
    EXPECT_EQ(load(dir + "/missing.jpg"), PX_ERROR_IO_FAILED);
    EXPECT_EQ(load(""), PX_ERROR_IO_FAILED);
    EXPECT_EQ(load(empty), PX_ERROR_IO_FAILED);
    EXPECT_EQ(load(dir + "/plain/below.jpg"), PX_ERROR_IO_FAILED);  // a file used as a folder
    // A folder opens for reading on Linux, but has no length and no bytes to read.
    const int folder = load(dir);
    EXPECT_TRUE(folder == PX_ERROR_IO_FAILED || folder == PX_ERROR_ALLOC_FAILED) << folder;
}

TEST_F(HostileFiles, UnreadableFileFailsToLoad) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop reading";
    const std::string locked = dir + "/locked.jpg";
    ASSERT_TRUE(kivtest::writeFile(locked, kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"))));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(load(locked), PX_ERROR_IO_FAILED);
}

TEST_F(HostileFiles, KernelFileWithoutLengthFailsToLoad) {
    // Readable, but measured as 0 bytes long, like every file below /proc.
    EXPECT_EQ(load("/proc/self/status"), PX_ERROR_IO_FAILED);
}

TEST_F(HostileFiles, FifoWithoutWriterDoesNotHang) {
    const std::string fifo = dir + "/pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // In a child: should the load block on the FIFO, the alarm ends the child and the test fails
    // instead of hanging the suite.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(5);
        PXImage* img = PXImage_createEmpty(4, 4, PX_FORMAT_RGBA);
        const int code = PXImage_loadFromFile(img, fifo.c_str());
        _exit(code == PX_ERROR_IO_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "loading from a FIFO blocked (signal " << WTERMSIG(status) << ")";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "loading from a FIFO did not fail with IO_FAILED";
}

TEST_F(HostileFiles, SavingToImpossiblePathsFails) {
    PXImage* img = PXImage_createNew(8, 8, PX_FORMAT_RGBA);
    ASSERT_NE(img, nullptr);
    ASSERT_TRUE(kivtest::writeFile(dir + "/plain", {1}));
    for (const std::string& path : {dir + "/no/such/folder/out.jpg", dir, dir + "/plain/out.png", std::string()}) {
        EXPECT_EQ(PXImage_saveToFile(img, path.c_str(), 90), PX_ERROR_NOT_IMPLEMENTED) << path;
    }
    PXImage_destroy(img);
}

}  // namespace
