// csc_run looks for "libcsc.so" on every call and keeps nothing of an earlier search: a converter
// put on the loader's path later, or loaded by its full path, is used by the next conversion, and
// one taken away is no longer used. The folder on the loader's path (KIV_CSC_LATER_DIR) exists
// from the start and begins empty.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "PXConverter.h"
#include "PXImage.h"
#include "rw_log_capture.h"

namespace {

const std::string kLaterDir = KIV_CSC_LATER_DIR;
const std::string kPlainDouble = std::string(KIV_CSC_DOUBLES_DIR) + "/csc-plain/libcsc.so";
const std::string kNeonDouble = std::string(KIV_CSC_DOUBLES_DIR) + "/csc-neon/libcsc.so";

struct Images {
    std::vector<uint8_t> bgra = std::vector<uint8_t>(4 * 2 * 4, 90), nv12 = std::vector<uint8_t>(4 * 2 * 3 / 2);
    PXImage* src = PXImage_createWrap(bgra.data(), 4, 2, PX_FORMAT_BGRA, 0, 0);
    PXImage* dst = PXImage_createWrap(nv12.data(), 4, 2, PX_FORMAT_NV12, int(nv12.size()), 0);
    ~Images() {
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
};

// The letter the double wrote into the first luma byte ('N' or 'P'), or 0 when csc_run declined.
char convertedBy() {
    Images images;
    return csc_run(images.src, images.dst) == 0 ? char(images.nv12[0]) : 0;
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to + ".part", std::ios::binary);
    out << in.rdbuf();
    out.close();
    ASSERT_TRUE(in.good() && out.good()) << from;
    ASSERT_EQ(rename((to + ".part").c_str(), to.c_str()), 0) << to;
}

TEST(CscRunLaterTest, ConverterThatAppearsIsUsedByTheNextCall) {
    struct stat info;
    ASSERT_EQ(stat(kLaterDir.c_str(), &info), 0) << "the folder must exist before the process starts";
    const std::string installed = kLaterDir + "/libcsc.so";
    unlink(installed.c_str());  // a run that stopped half-way
    kivtest::RwLogCapture log;

    EXPECT_EQ(convertedBy(), 0);
    EXPECT_EQ(convertedBy(), 0);

    // Loaded by its full path: the loader answers the bare name from the loaded copy.
    void* byPath = dlopen(kNeonDouble.c_str(), RTLD_NOW);
    ASSERT_NE(byPath, nullptr) << dlerror();
    EXPECT_EQ(convertedBy(), 'N');
    ASSERT_EQ(dlclose(byPath), 0);
    EXPECT_EQ(convertedBy(), 0);
    EXPECT_EQ(convertedBy(), 0);

    // Put into a searched folder: found by the very next call.
    copyFile(kPlainDouble, installed);
    EXPECT_EQ(convertedBy(), 'P');
    EXPECT_EQ(convertedBy(), 'P');

    // Taken away again: declined, and converted by the library itself.
    ASSERT_EQ(unlink(installed.c_str()), 0);
    EXPECT_EQ(convertedBy(), 0);
    EXPECT_EQ(log.countReports("PX_ERROR_UNSUPPORTED", -6, "pxcore/src/px_csc"), 5) << log.dump();
    EXPECT_EQ(log.countReports("PX_ERROR_NOT_IMPLEMENTED", -42, "pxcore/src/px_csc"), 8) << log.dump();
}

}  // namespace
