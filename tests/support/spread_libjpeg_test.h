// A fixture for tests of the libjpeg paths spread over worker threads: every frame, however
// small, takes the spread path, and the thresholds, chunk length and worker count a test sets are
// put back when it ends. With it, a decode through the libjpeg decoder on a chosen number of
// threads and everything its caller sees, to hold one thread's run against many threads' and
// against TurboJPEG.
#ifndef KIV_TESTS_SUPPORT_SPREAD_LIBJPEG_TEST_H
#define KIV_TESTS_SUPPORT_SPREAD_LIBJPEG_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/backends/libjpeg_parallel.h"
#include "kernels/worker_pool.h"
#include "pixels.h"

namespace kivtest {

class SpreadLibjpegTest : public testing::Test {
protected:
    // Frames are spread whatever the pool's threads took to come in earlier tests.
    void SetUp() override {
        kiv::libjpeg::setParallelMinimumPixelsForTesting(0);
        kiv::setHandoverNanosForTesting(0);
    }
    void TearDown() override {
        kiv::setHandoverNanosForTesting(-1);
        kiv::libjpeg::setParallelMinimumPixelsForTesting(-1);
        kiv::libjpeg::setChunkRowsForTesting(0);
        kiv::setWorkerCountForTesting(0);
    }
};

// What a caller of the libjpeg decoder sees of one synchronous decode.
struct DecodeRun {
    int status = -1;
    int width = 0, height = 0;  // the job's, after the decode (corrected when announced wrong)
    Bytes out;                  // the whole output buffer, guard bytes included
    std::vector<int> progress;  // listener events, kind * 100 + value
    std::string logs;           // the decoder's log lines
};

// Decodes `jpeg` into a RAW_FORMAT `format` frame announced as width x height, on `threads`
// workers (1: the single-thread path). The buffer has room for 640x480 at least, so that a job
// announcing too small a size still takes the real one.
DecodeRun decodeOnThreads(const Bytes& jpeg, int format, int width, int height, int threads);

// The libjpeg encoder backend's stream of a photograph of width x height (a restart marker after
// every MCU row), encoded from NV21 at `quality`; empty, with a failure recorded, if it fails.
Bytes ownStream(int width, int height, int quality = 85);

// Status, size, output, progress and log lines of two runs are the same.
void expectSameRun(const DecodeRun& one, const DecodeRun& many, const std::string& what);

// The run's NV12 output holds TurboJPEG's planes: the luma plane, then Cb and Cr interleaved.
// Chroma is compared only where the stream's chroma rows are NV12's (not 4:2:2, whose row pairs
// NV12 averages).
void expectTurboPlanes(const Bytes& jpeg, const DecodeRun& run, const std::string& what);

}  // namespace kivtest

#endif
