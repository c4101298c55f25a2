// Refusals of the functions that write one record into another (PXImage_rotateInto,
// PXImage_orientInto): each refused call reports its status once and writes neither buffer.
#ifndef KIV_TESTS_PXCORE_IMAGE_INTO_REFUSALS_H
#define KIV_TESTS_PXCORE_IMAGE_INTO_REFUSALS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "PXImage.h"
#include "rw_log_capture.h"

namespace kivtest {

struct IntoRefusal {
    const char* what;
    uint8_t* srcData;  // null: a record without a buffer
    int sw, sh;
    uint32_t sf;
    uint32_t srcSize;
    uint8_t* dstData;
    int dw, dh;
    uint32_t df;
    uint32_t dstSize;
    int how;  // the angle or the orientation
    int code;
    const char* name;
};

// `a` and `b` are the buffers the cases point into; `call(src, dst, how)` makes the call.
template <class Call>
void expectRefusalsWriteNothing(std::vector<uint8_t>& a, std::vector<uint8_t>& b, const std::vector<IntoRefusal>& cases,
                                const char* path, Call call) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
        std::fill(b.begin(), b.end(), 2);
        const std::vector<uint8_t> aBefore = a, bBefore = b;
        PXImage* src = c.srcData ? PXImage_createWrap(c.srcData, c.sw, c.sh, c.sf, static_cast<int>(c.srcSize), 0)
                                 : PXImage_createEmpty(c.sw, c.sh, c.sf);
        PXImage* dst = c.dstData ? PXImage_createWrap(c.dstData, c.dw, c.dh, c.df, static_cast<int>(c.dstSize), 0)
                                 : PXImage_createEmpty(c.dw, c.dh, c.df);
        ASSERT_TRUE(src && dst);
        RwLogCapture log;
        EXPECT_EQ(call(src, dst, c.how), c.code);
        EXPECT_EQ(log.countReports(c.name, c.code, path), 1) << log.dump();
        EXPECT_EQ(a, aBefore);
        EXPECT_EQ(b, bBefore);
        EXPECT_EQ(dst->width, c.dw);
        EXPECT_EQ(dst->height, c.dh);
        PXImage_destroy(src);
        PXImage_destroy(dst);
    }
    // No record at all, on either side.
    RwLogCapture log;
    PXImage* img = PXImage_createWrap(a.data(), 4, 2, PX_FORMAT_RGBA, 0, 0);
    const int how = cases.empty() ? 0 : cases.back().how;
    EXPECT_EQ(call(nullptr, img, how), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(call(img, nullptr, how), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, path), 2);
    PXImage_destroy(img);
}

}  // namespace kivtest

#endif
