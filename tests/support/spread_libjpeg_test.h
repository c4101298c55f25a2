// A fixture for tests of the libjpeg paths spread over worker threads: every frame, however
// small, takes the spread path, and the thresholds, chunk length and worker count a test sets are
// put back when it ends.
#ifndef KIV_TESTS_SUPPORT_SPREAD_LIBJPEG_TEST_H
#define KIV_TESTS_SUPPORT_SPREAD_LIBJPEG_TEST_H

#include <gtest/gtest.h>

#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"

namespace kivtest {

class SpreadLibjpegTest : public testing::Test {
protected:
    void SetUp() override { kiv::libjpeg::setParallelMinimumPixelsForTesting(0); }
    void TearDown() override {
        kiv::libjpeg::setParallelMinimumPixelsForTesting(-1);
        kiv::libjpeg::setChunkRowsForTesting(0);
        kiv::setWorkerCountForTesting(0);
    }
};

}  // namespace kivtest

#endif
