// The image record: size rule, states, ownership and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PXImage.h"
#include "RWLog.h"
#include "rw_log_capture.h"
#include "pixels.h"

namespace {

// Pins down the contract of the PXImage record as its callers see it: field layout, format codes,
// the rule for required sizes, and who frees the buffer. A record moves between three states,
// header only, owning a buffer, and wrapping a caller's buffer, and the tests drive it through
// create, allocate, wrap, deallocate, reset, clone and destroy while reading the fields after each
// step. Failures are checked by return value and, where a report is due, by counting log entries
// that carry this path. Several ownership checks show their failure only when run under
// AddressSanitizer.
const char kPath[] = "pxcore/src/px_image";

// Measures the offset on a live object, because offsetof is only conditionally supported for a
// class with a virtual destructor.
ptrdiff_t offsetIn(const PXImage* img, const void* field) {
    return static_cast<const char*>(field) - reinterpret_cast<const char*>(img);
}

// With 8-byte pointers the fields lie at 8, 16, 20, 24, 28, 32 and 36 and the record takes 40
// bytes; with 4-byte pointers the last field is at 28 and the total is 32. Adding, reordering or
// resizing a field breaks this.
TEST(PXImageRecordTest, LayoutIsTablePointerThenSevenWords) {
    PXImage* img = PXImage_createEmpty(1, 1, PX_FORMAT_GREY);
    const ptrdiff_t p = sizeof(void*);
    EXPECT_EQ(offsetIn(img, &img->data), p);
    EXPECT_EQ(offsetIn(img, &img->width), 2 * p);
    EXPECT_EQ(offsetIn(img, &img->height), 2 * p + 4);
    EXPECT_EQ(offsetIn(img, &img->format), 2 * p + 8);
    EXPECT_EQ(offsetIn(img, &img->wrapped), 2 * p + 12);
    EXPECT_EQ(offsetIn(img, &img->size), 2 * p + 16);
    EXPECT_EQ(offsetIn(img, &img->chromaOffset), 2 * p + 20);
    EXPECT_EQ(sizeof(PXImage), static_cast<size_t>(2 * p + 24));
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(PXImage), 32u);
    }
    PXImage_destroy(img);
}

TEST(PXImageRecordTest, FourCCValuesSpellTheirCodesInMemory) {
    const struct {
        unsigned value;
        const char* code;
    } formats[] = {
        {PX_FORMAT_NV21, "NV21"}, {PX_FORMAT_NV12, "NV12"}, {PX_FORMAT_YV12, "YV12"}, {PX_FORMAT_YUVP, "YUVP"},
        {PX_FORMAT_YUYV, "YUYV"}, {PX_FORMAT_YVYU, "YVYU"}, {PX_FORMAT_GREY, "GREY"}, {PX_FORMAT_RGB8, "RGB8"},
        {PX_FORMAT_BGR8, "BGR8"}, {PX_FORMAT_RGBA, "RGBA"}, {PX_FORMAT_BGRA, "BGRA"}, {PX_FORMAT_ARGB, "ARGB"},
        {PX_FORMAT_ABGR, "ABGR"}, {PX_FORMAT_JPEG, "JPEG"}, {ANDROID_BITMAP, "RGBA"},
    };
    for (const auto& f : formats) {
        char bytes[4];
        memcpy(bytes, &f.value, 4);  // little-endian target
        EXPECT_EQ(std::string(bytes, 4), f.code);
        // The first character goes into the lowest byte, which is why the code reads in order from
        // little-endian memory.
        EXPECT_EQ(f.value, PX_FOURCC(f.code[0], f.code[1], f.code[2], f.code[3]));
    }
}

// The 4:2:0 formats take (3 * w * h + 1) / 2 bytes, rounding up: 3 x 3 gives 28 / 2 = 14 and 5 x 1
// gives 16 / 2 = 8. Packed 4:2:2 takes 2 bytes a pixel even at odd widths. The -4 x -4 case has a
// positive product, so the sides must be tested one by one. A format with no size rule gives 0,
// the same answer as an empty image.
TEST(PXImageRecordTest, RequiredSizeRule) {
    const struct {
        int w, h;
        unsigned format;
        int size;
    } cases[] = {
        {3, 3, PX_FORMAT_NV21, 14},  {2, 2, PX_FORMAT_NV21, 6},  {4, 2, PX_FORMAT_YV12, 12}, {4, 2, PX_FORMAT_NV12, 12},
        {5, 1, PX_FORMAT_YUVP, 8},   {3, 1, PX_FORMAT_YUYV, 6},  {3, 1, PX_FORMAT_YVYU, 6},  {3, 5, PX_FORMAT_GREY, 15},
        {3, 5, PX_FORMAT_RGB8, 45},  {3, 5, PX_FORMAT_BGR8, 45}, {3, 5, PX_FORMAT_RGBA, 60}, {3, 5, PX_FORMAT_BGRA, 60},
        {3, 5, PX_FORMAT_ARGB, 60},  {3, 5, PX_FORMAT_ABGR, 60}, {0, 10, PX_FORMAT_RGBA, 0}, {10, 0, PX_FORMAT_RGBA, 0},
        {-4, -4, PX_FORMAT_RGBA, 0}, {4, 4, PX_FORMAT_JPEG, 0},  {4, 4, 0x12345678u, 0},     {4, 4, 0u, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PXImage_requiredSize(c.w, c.h, c.format), c.size)
            << c.w << "x" << c.h << " " << kivtest::fourccName(c.format);
    }
}

TEST(PXImageRecordTest, RequiredSizeRefusesProductsBeyond32Bits) {
    // 46341^2 exceeds 2^31; 4 * 23171^2 does too, while 23171^2 alone fits.
    EXPECT_EQ(PXImage_requiredSize(46341, 46341, PX_FORMAT_GREY), 0);
    // 23171 * 23171 is 536895241, and four times that is 2147580964, just above the largest int,
    // 2147483647.
    EXPECT_EQ(PXImage_requiredSize(23171, 23171, PX_FORMAT_RGBA), 0);
    EXPECT_EQ(PXImage_requiredSize(23171, 23171, PX_FORMAT_GREY), 23171 * 23171);
    EXPECT_EQ(PXImage_requiredSize(65536, 65536, PX_FORMAT_RGBA), 0);  // wraps to 0 in 32 bits
    EXPECT_EQ(PXImage_requiredSize(0x7fffffff, 2, PX_FORMAT_NV21), 0);
    // 3*w*h = 2^31 - 1 fits, the rounding +1 would not.
    EXPECT_EQ(PXImage_requiredSize(1, 715827882, PX_FORMAT_NV21), 1073741823);
    // Here w * h still fits an int, but the result would be 3221225471, which does not.
    EXPECT_EQ(PXImage_requiredSize(0x7fffffff, 1, PX_FORMAT_NV21), 0);
    // A size that had wrapped to a small number would produce a record with far too little memory
    // behind it, so creation has to fail.
    EXPECT_EQ(PXImage_createNew(65536, 65536, PX_FORMAT_RGBA), nullptr);
}

// A size field of 0 means "not recorded", and the size then follows from the header: 4 * 2 * 3 / 2
// = 12. A recorded size is returned as it stands. The 1000 here exceeds the 16-byte buffer, but
// nothing reads the pixels.
TEST(PXImageRecordTest, SizeStandsForRequiredSizeUnlessRecorded) {
    unsigned char buffer[16];
    EXPECT_EQ(PXImage_size(nullptr), 0u);
    PXImage* img = PXImage_createWrap(buffer, 4, 2, PX_FORMAT_NV21, 0, 0);
    EXPECT_EQ(PXImage_size(img), 12u);
    PXImage_destroy(img);
    img = PXImage_createWrap(buffer, 4, 2, PX_FORMAT_NV21, 1000, 0);
    EXPECT_EQ(PXImage_size(img), 1000u);
    PXImage_destroy(img);
    img = PXImage_createEmpty(0, 2, PX_FORMAT_NV21);
    EXPECT_EQ(PXImage_size(img), 0u);
    PXImage_destroy(img);
}

// Creating a header validates nothing, so a record may hold negative sides or an unknown format
// until a later call such as allocate rejects it.
TEST(PXImageRecordTest, CreateEmptyStoresHeaderUnchecked) {
    PXImage* img = PXImage_createEmpty(-3, 0, 0xdeadbeefu);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->data, nullptr);
    EXPECT_EQ(img->width, -3);
    EXPECT_EQ(img->height, 0);
    EXPECT_EQ(img->format, 0xdeadbeefu);
    EXPECT_EQ(img->wrapped, 0);
    EXPECT_EQ(img->size, 0u);
    EXPECT_EQ(img->chromaOffset, 0u);
    PXImage_destroy(img);
}

TEST(PXImageRecordTest, CreateNewOwnsRequiredSize) {
    PXImage* img = PXImage_createNew(3, 3, PX_FORMAT_NV21);
    ASSERT_NE(img, nullptr);
    EXPECT_NE(img->data, nullptr);
    EXPECT_EQ(img->wrapped, 0);
    EXPECT_EQ(img->size, 14u);
    EXPECT_EQ(img->chromaOffset, 0u);
    memset(img->data, 1, img->size);  // the whole size is writable (ASan)
    PXImage_destroy(img);
    // An empty side, a negative side and a format without a size rule all give null, not a record
    // without a buffer.
    EXPECT_EQ(PXImage_createNew(0, 3, PX_FORMAT_NV21), nullptr);
    EXPECT_EQ(PXImage_createNew(3, -1, PX_FORMAT_NV21), nullptr);
    EXPECT_EQ(PXImage_createNew(3, 3, PX_FORMAT_JPEG), nullptr);
}

TEST(PXImageRecordTest, CreateWrap) {
    unsigned char buffer[32];
    PXImage* img = PXImage_createWrap(buffer, 4, 2, PX_FORMAT_NV21, 32, 16);
    EXPECT_EQ(img->data, buffer);
    EXPECT_EQ(img->wrapped, 1);
    EXPECT_EQ(img->size, 32u);
    EXPECT_EQ(img->chromaOffset, 16u);
    PXImage_destroy(img);  // must not free the caller's buffer (ASan)

    // A negative size is recorded as 0, so the size falls back to the header's. PXImage_wrap
    // differs here, as it stores the value it was given.
    img = PXImage_createWrap(buffer, 4, 2, PX_FORMAT_NV21, -5, 16);
    EXPECT_EQ(img->size, 0u);
    EXPECT_EQ(img->chromaOffset, 16u);
    PXImage_destroy(img);

    // Without a buffer the result is a plain header: size and chroma offset are dropped and
    // wrapped is 0, while the dimensions stay.
    img = PXImage_createWrap(nullptr, 4, 2, PX_FORMAT_NV21, 99, 16);
    EXPECT_EQ(img->data, nullptr);
    EXPECT_EQ(img->wrapped, 0);
    EXPECT_EQ(img->size, 0u);
    EXPECT_EQ(img->chromaOffset, 0u);
    EXPECT_EQ(img->width, 4);
    PXImage_destroy(img);
}

TEST(PXImageRecordTest, AllocateHeaderOnlyRecord) {
    kivtest::RwLogCapture log;
    PXImage* img = PXImage_createEmpty(3, 3, PX_FORMAT_NV21);
    EXPECT_EQ(PXImage_allocate(img), 14);
    EXPECT_NE(img->data, nullptr);
    EXPECT_EQ(img->size, 14u);
    EXPECT_EQ(img->wrapped, 0);
    PXImage_destroy(img);

    // A recorded size is allocated as it stands, whatever the header.
    img = PXImage_createEmpty(0, 0, 0);
    // With an empty header the required size is 0, so only the recorded 7 can lead to an
    // allocation.
    img->size = 7;
    EXPECT_EQ(PXImage_allocate(img), 7);
    ASSERT_NE(img->data, nullptr);
    memset(img->data, 0, 7);
    PXImage_destroy(img);
    EXPECT_EQ(log.count(), 0u) << log.dump();
}

// When a buffer is already present, allocate only returns the size the record stands for: 12 from
// the header, then 16 once wrap has recorded it. The record stays wrapped, so destroy leaves the
// stack array alone.
TEST(PXImageRecordTest, AllocateOverExistingBufferAllocatesNothing) {
    unsigned char buffer[16];
    PXImage* img = PXImage_createWrap(buffer, 4, 2, PX_FORMAT_NV21, 0, 0);
    EXPECT_EQ(PXImage_allocate(img), 12);
    EXPECT_EQ(img->data, buffer);
    EXPECT_EQ(img->wrapped, 1);
    PXImage_wrap(img, buffer, 16, 0);
    EXPECT_EQ(PXImage_allocate(img), 16);
    PXImage_destroy(img);
}

TEST(PXImageRecordTest, AllocateFailuresReport) {
    kivtest::RwLogCapture log;
    EXPECT_EQ(PXImage_allocate(nullptr), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 1) << log.dump();

    PXImage* img = PXImage_createEmpty(0, 4, PX_FORMAT_RGBA);
    EXPECT_EQ(PXImage_allocate(img), PX_ERROR_INVALID_PARAM);
    EXPECT_EQ(img->data, nullptr);
    // Clears the first case's header before the second is set up by hand. Both failures go to the
    // same log capture, hence the count of 2.
    PXImage_reset(img);
    img->width = 4;
    img->height = 4;
    img->format = PX_FORMAT_JPEG;
    EXPECT_EQ(PXImage_allocate(img), PX_ERROR_INVALID_PARAM);
    EXPECT_EQ(log.countReports("PX_ERROR_INVALID_PARAM", -3, kPath), 2) << log.dump();
    PXImage_destroy(img);
}

TEST(PXImageRecordTest, AllocateRefusesAmountsBeyondTheIntResult) {
    kivtest::RwLogCapture log;
    PXImage* img = PXImage_createEmpty(4, 4, PX_FORMAT_RGBA);
    // This is 2147483648, one more than an int can return; handed back as an int it would look
    // like an error code. The request is refused before any buffer is attached.
    img->size = 0x80000000u;
    EXPECT_EQ(PXImage_allocate(img), PX_ERROR_INVALID_PARAM);
    EXPECT_EQ(img->data, nullptr);
    EXPECT_EQ(log.countReports("PX_ERROR_INVALID_PARAM", -3, kPath), 1) << log.dump();
    PXImage_destroy(img);
}

// malloc is made to fail by an address-space limit in a child process.
TEST(PXImageRecordTest, AllocateFailingMallocReports) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space beyond any limit";
#else
    // The address-space limit applies to the whole process, so it is set in a child and the
    // remaining tests keep their memory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 512ul << 20;
        setrlimit(RLIMIT_AS, &limit);
        kivtest::RwLogCapture log;
        PXImage* img = PXImage_createEmpty(4, 4, PX_FORMAT_RGBA);
        // The amount still fits an int, so it passes the range check and gets as far as malloc,
        // where the 512 MiB limit makes it fail.
        img->size = 0x70000000u;  // 1.75 GiB
        // A failed gtest assertion in the child would not reach the parent, so all conditions are
        // folded into one flag and sent back as the exit status. The recorded size and the header
        // must survive the failure.
        const bool ok = PXImage_allocate(img) == PX_ERROR_ALLOC_FAILED && img->data == nullptr &&
                        img->size == 0x70000000u && img->width == 4 &&
                        log.countReports("PX_ERROR_ALLOC_FAILED", -5, kPath) == 1;
        // _exit leaves without running the exit handlers and stream flushes copied from the
        // parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that crashed from one that finished and reported a failed condition.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(PXImageRecordTest, DeallocateKeepsHeaderResetClearsIt) {
    PXImage* img = PXImage_createNew(4, 2, PX_FORMAT_NV12);
    PXImage_deallocate(img);
    EXPECT_EQ(img->data, nullptr);
    // The size described the released buffer, so it goes with it. Width, height and format remain,
    // and the record can be allocated again.
    EXPECT_EQ(img->size, 0u);
    EXPECT_EQ(img->width, 4);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(img->format, PX_FORMAT_NV12);
    PXImage_reset(img);
    EXPECT_EQ(img->width, 0);
    EXPECT_EQ(img->height, 0);
    EXPECT_EQ(img->format, 0u);
    PXImage_destroy(img);

    unsigned char buffer[12];
    img = PXImage_createWrap(buffer, 4, 2, PX_FORMAT_NV12, 12, 0);
    PXImage_reset(img);  // forgets the caller's buffer without freeing it
    EXPECT_EQ(img->data, nullptr);
    EXPECT_EQ(img->wrapped, 0);
    PXImage_destroy(img);

    // All three calls must accept null without doing anything.
    PXImage_deallocate(nullptr);
    PXImage_reset(nullptr);
    PXImage_destroy(nullptr);
}

TEST(PXImageRecordTest, WrapRecordsSizeAndReturnsIt) {
    unsigned char a[16], b[16];
    PXImage* img = PXImage_createNew(4, 2, PX_FORMAT_NV21);  // owned buffer: freed by wrap (ASan)
    // Passing size 0 returns the 12 bytes the header calls for, yet the field stays 0, so "not
    // recorded" is kept apart from a recorded 12.
    EXPECT_EQ(PXImage_wrap(img, a, 0, 0), 12);
    EXPECT_EQ(img->data, a);
    EXPECT_EQ(img->wrapped, 1);
    EXPECT_EQ(img->size, 0u);
    EXPECT_EQ(PXImage_wrap(img, b, -7, 3), -7);  // a wrapped buffer is let go, not freed
    EXPECT_EQ(img->data, b);
    // The int is stored bit for bit in the unsigned field, so -7 becomes 4294967289.
    EXPECT_EQ(img->size, static_cast<uint32_t>(-7));
    EXPECT_EQ(img->chromaOffset, 3u);
    PXImage_destroy(img);
}

// Re-wrapping the record's own buffer only records a new size and chroma offset: the record keeps
// the buffer and frees it when destroyed (a leak under the leak checker otherwise).
TEST(PXImageRecordTest, WrapOfTheRecordsOwnBufferKeepsItOwned) {
    // If wrap released the old buffer before comparing pointers, the record would end up pointing
    // at freed memory; if it set wrapped, destroy would never free the buffer.
    PXImage* img = PXImage_createNew(4, 2, PX_FORMAT_NV21);
    unsigned char* own = img->data;
    own[0] = 42;
    EXPECT_EQ(PXImage_wrap(img, own, 0, 0), 12);
    EXPECT_EQ(img->data, own);
    EXPECT_EQ(img->wrapped, 0);
    EXPECT_EQ(img->data[0], 42);  // still readable: not freed (ASan)
    EXPECT_EQ(PXImage_wrap(img, own, 10, 8), 10);
    EXPECT_EQ(img->wrapped, 0);
    EXPECT_EQ(img->size, 10u);
    EXPECT_EQ(img->chromaOffset, 8u);
    PXImage_destroy(img);  // frees the buffer it still owns
}

TEST(PXImageRecordTest, WrapFailuresReportAndLeaveRecord) {
    kivtest::RwLogCapture log;
    unsigned char a[16];
    EXPECT_EQ(PXImage_wrap(nullptr, a, 16, 0), PX_ERROR_NULL_PARAM);
    PXImage* img = PXImage_createWrap(a, 4, 2, PX_FORMAT_NV21, 16, 0);
    // The arguments have to be checked before the current buffer is let go, because the record
    // must still point at a after the failure.
    EXPECT_EQ(PXImage_wrap(img, nullptr, 16, 0), PX_ERROR_NULL_PARAM);
    EXPECT_EQ(img->data, a);
    EXPECT_EQ(log.countReports("PX_ERROR_NULL_PARAM", -2, kPath), 2) << log.dump();
    PXImage_destroy(img);
}

TEST(PXImageRecordTest, CloneCopiesIntoOwnedBuffer) {
    unsigned char pixels[12];
    for (int i = 0; i < 12; ++i) pixels[i] = static_cast<unsigned char>(i + 1);
    PXImage* src = PXImage_createWrap(pixels, 4, 2, PX_FORMAT_NV21, 0, 0);
    PXImage* clone = PXImage_clone(src);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->wrapped, 0);
    // The source recorded no size, but the clone records the 12 bytes it allocated.
    EXPECT_EQ(clone->size, 12u);
    EXPECT_EQ(memcmp(clone->data, pixels, 12), 0);
    PXImage_destroy(clone);
    PXImage_destroy(src);
}

TEST(PXImageRecordTest, CloneGathersChromaFromItsOffset) {
    // Luma fills bytes 0 to 7 and chroma bytes 16 to 19, with a gap of 8 between them. The clone
    // closes the gap, so it needs 12 bytes and its chroma offset goes back to 0, which means
    // directly after the luma.
    unsigned char pixels[20] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 21, 22, 23, 24};
    PXImage* src = PXImage_createWrap(pixels, 4, 2, PX_FORMAT_NV21, 20, 16);
    PXImage* clone = PXImage_clone(src);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->size, 12u);
    EXPECT_EQ(clone->chromaOffset, 0u);
    const unsigned char expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 21, 22, 23, 24};
    EXPECT_EQ(memcmp(clone->data, expected, 12), 0);
    PXImage_destroy(clone);
    PXImage_destroy(src);
}

TEST(PXImageRecordTest, CloneCopiesNoMoreThanTheSourceRecords) {
    // The source records 5 bytes of a 12-byte image: the clone copies those 5 and reads no more.
    unsigned char* five = static_cast<unsigned char*>(malloc(5));
    // The block is exactly five bytes long, so reading a sixth is caught under ASan. The clone
    // still gets the full 4 * 3 = 12 bytes, and the test says nothing about the last seven.
    memset(five, 9, 5);
    PXImage* src = PXImage_createWrap(five, 4, 3, PX_FORMAT_GREY, 5, 0);
    PXImage* clone = PXImage_clone(src);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->size, 12u);
    EXPECT_EQ(memcmp(clone->data, five, 5), 0);
    PXImage_destroy(clone);
    PXImage_destroy(src);
    free(five);
}

TEST(PXImageRecordTest, CloneRefusesUnusableSources) {
    kivtest::RwLogCapture log;
    EXPECT_EQ(PXImage_clone(nullptr), nullptr);
    PXImage* header = PXImage_createEmpty(4, 2, PX_FORMAT_NV21);  // no buffer: nothing to read
    EXPECT_EQ(PXImage_clone(header), nullptr);
    PXImage_destroy(header);

    unsigned char pixels[20] = {};
    // Each row fails for one reason: an empty side, a format without a size rule, chroma ending at
    // 17 + 4 = 21, and luma longer than the recorded size although chroma ends at 1 + 4 = 5.
    const struct {
        int w, h;
        unsigned format;
        int size;
        unsigned chroma;
    } bad[] = {
        {0, 2, PX_FORMAT_NV21, 20, 0},
        {4, 2, PX_FORMAT_JPEG, 20, 0},
        {4, 2, PX_FORMAT_NV21, 20, 17},  // chroma would end past the recorded 20 bytes
        {4, 2, PX_FORMAT_NV21, 5, 1},    // chroma fits the 5 bytes, the 8 luma bytes do not
    };
    for (const auto& c : bad) {
        PXImage* src = PXImage_createWrap(pixels, c.w, c.h, c.format, c.size, c.chroma);
        EXPECT_EQ(PXImage_clone(src), nullptr);
        PXImage_destroy(src);
    }
    // Clone answers null without a report, unlike allocate and wrap, so a caller learns of the
    // refusal from the return value alone.
    EXPECT_EQ(log.count(), 0u) << log.dump();
}

TEST(PXImageRecordTest, CloneHeader) {
    EXPECT_EQ(PXImage_cloneHeader(nullptr), nullptr);
    PXImage* src = PXImage_createNew(4, 2, PX_FORMAT_BGRA);
    PXImage* copy = PXImage_cloneHeader(src);
    EXPECT_EQ(copy->data, nullptr);
    EXPECT_EQ(copy->width, 4);
    EXPECT_EQ(copy->height, 2);
    EXPECT_EQ(copy->format, PX_FORMAT_BGRA);
    // The source recorded 32 bytes, but the size belongs to its buffer and is not carried over to
    // a header that has none.
    EXPECT_EQ(copy->size, 0u);
    PXImage_destroy(copy);
    PXImage_destroy(src);
}

TEST(PXImageRecordTest, DeleteThroughVirtualDestructorFreesOwnedBuffer) {
    PXImage* img = PXImage_createNew(8, 8, PX_FORMAT_RGBA);
    // Plain delete must release the buffer just as PXImage_destroy does, so the freeing has to
    // happen in the destructor.
    delete img;  // leak would show under ASan
}

}  // namespace
