// The one-call decoder with only part of the Quram functions in the process: without
// QjpgDecodeBuffer the Quram path is closed and the codec path decodes.
#include <gtest/gtest.h>

#include "quram_fixture.h"

using namespace kivtest;

namespace {

using FastJpegPartialQuram = QuramFixture;

TEST_F(FastJpegPartialQuram, MissingDecodeFunctionGoesTheCodecPathWithoutAskingQuram) {
    ASSERT_EQ(nullptr, dlsym(RTLD_DEFAULT, "QjpgDecodeBuffer"));
    ASSERT_NE(nullptr, dlsym(RTLD_DEFAULT, "QjpgGetImageInfoFromBuffer"));
    expectCodecPathDecode(false);
    EXPECT_EQ(0, quram->infoCalls);
}

}  // namespace
