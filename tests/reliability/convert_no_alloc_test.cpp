// PXImage_convert allocates nothing per call, on one thread or spread over the pool: every
// allocation is refused while it runs, and it still converts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "PXImage.h"
#include "failing_alloc.h"
#include "kernels/worker_pool.h"

namespace {

struct Pair {
    uint32_t from, to;
};

// The pairs that never consult an outside converter (which opens a module by name on every
// call): between RGB orders and between YUV layouts.
const Pair kPairs[] = {{PX_FORMAT_RGBA, PX_FORMAT_BGRA},
                       {PX_FORMAT_RGB8, PX_FORMAT_ARGB},
                       {PX_FORMAT_NV21, PX_FORMAT_YUVP},
                       {PX_FORMAT_YUYV, PX_FORMAT_NV21},
                       {PX_FORMAT_NV12, PX_FORMAT_GREY}};

TEST(ConvertAllocations, NoneOnAnyNumberOfThreads) {
    const int w = 2050, h = 2050;  // large enough for bands on every thread
    for (const int threads : {1, 7}) {
        kiv::setWorkerCountForTesting(threads);
        for (const Pair& p : kPairs) {
            std::vector<uint8_t> in(static_cast<size_t>(PXImage_requiredSize(w, h, p.from)), 77);
            std::vector<uint8_t> out(static_cast<size_t>(PXImage_requiredSize(w, h, p.to)));
            PXImage* src = PXImage_createWrap(in.data(), w, h, p.from, static_cast<int>(in.size()), 0);
            PXImage* dst = PXImage_createWrap(out.data(), w, h, p.to, static_cast<int>(out.size()), 0);
            ASSERT_EQ(PXImage_convert(src, dst), 0);  // first use: tables and threads
            int result;
            bool refused;
            {
                kivtest::ScopedFailNth failFirst(1, true);
                result = PXImage_convert(src, dst);
                refused = kivtest::FailingAlloc::fired();
            }
            EXPECT_EQ(result, 0) << threads;
            EXPECT_FALSE(refused) << "an allocation in a conversion on " << threads << " threads";
            PXImage_destroy(src);
            PXImage_destroy(dst);
        }
    }
    kiv::setWorkerCountForTesting(0);
}

}  // namespace
