// Streams that carry a great many metadata segments or chunks are read with work linear in their
// number. The work is counted, not timed: the blocks and bytes the decode asks the allocator for
// on its thread, for a stream and one with four times as many segments. Keeping each segment in
// a block of its own, or growing a table by a fixed step or to the exact size each time, shows
// there as blocks that follow the segments or bytes that grow with their square. (libjpeg's own
// marker list takes its blocks from the library's arena and costs a walk per segment, which no
// allocation shows: the decoder must not hand the segments to it, and bench/ times that decode.)
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "failing_alloc.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "test_files.h"

using namespace kivtest;

namespace {

struct Work {
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
};

Work workOf(const std::function<void()>& op) {
    const std::uint64_t blocks = FailingAlloc::madeOnThisThread();
    const std::uint64_t bytes = FailingAlloc::bytesAskedOnThisThread();
    op();
    return Work{FailingAlloc::madeOnThisThread() - blocks, FailingAlloc::bytesAskedOnThisThread() - bytes};
}

size_t keptSegmentCount(kivcodec_context* ctx) {
    const kivcodec_segment* list = nullptr;
    size_t count = 0;
    EXPECT_EQ(kivcodec_get_segments(ctx, &list, &count), KIVCODEC_OK);
    return count;
}

// Decodes `stream` with `flags`, checks that `kept` segments come back, and counts the work.
Work decodeCounted(const Bytes& stream, uint32_t flags, size_t kept) {
    // What the first decode of the process sets up once is not counted.
    static const bool warm = [] {
        decodeAs(readFile(testdataPath("reftest/mozilla/jpg-size-33x33.jpg")), 0, KIVCODEC_DECODE_METADATA);
        decodeAs(readFile(testdataPath("reftest/mozilla/jpg-size-33x33.png")), 0, KIVCODEC_DECODE_METADATA);
        return true;
    }();
    (void)warm;
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.flags = flags;
    Decoded d;
    const Work work = workOf([&] { d = decodeWith(ctx, stream, options); });
    EXPECT_EQ(d.status, KIVCODEC_OK) << d.error;
    EXPECT_EQ(keptSegmentCount(ctx), kept);
    kivcodec_destroy(ctx);
    return work;
}

// Four times the segments: a handful more blocks where they are kept in growing tables (none
// where they are stepped over), and at most about four times the bytes; a geometric table's
// last doubling may land on either side of the count, hence the margin to eight.
constexpr std::uint64_t kMostExtraBlocks = 64;
constexpr std::uint64_t kMostByteRatio = 8;

void expectLinear(const Work& few, const Work& many, bool blocksPerSegment) {
    if (!blocksPerSegment) {
        EXPECT_LE(many.blocks, few.blocks + kMostExtraBlocks) << few.blocks << " blocks, then " << many.blocks;
    }
    EXPECT_LE(many.bytes, few.bytes * kMostByteRatio) << few.bytes << " bytes, then " << many.bytes;
}

}  // namespace

TEST(HostileMetadata, ManyJpegSegmentsAreKeptWithWorkLinearInTheirNumber) {
    const Bytes jpeg = readFile(testdataPath("reftest/mozilla/jpg-size-33x33.jpg"));
    auto withEmptyApp5 = [&](int count) {
        Bytes many(jpeg.begin(), jpeg.begin() + 2);
        for (int i = 0; i < count; ++i) many.insert(many.end(), {0xFF, 0xE5, 0x00, 0x02});
        many.insert(many.end(), jpeg.begin() + 2, jpeg.end());
        return many;
    };
    // The file's own JFIF segment comes back too.
    const Work few = decodeCounted(withEmptyApp5(40000), KIVCODEC_DECODE_METADATA, 40001);
    const Work many = decodeCounted(withEmptyApp5(160000), KIVCODEC_DECODE_METADATA, 160001);
    expectLinear(few, many, false);
}

// Text chunks are stepped over unread unless asked for, and kept as stored when they are.
TEST(HostileMetadata, ManyTextChunksAreReadWithWorkLinearInTheirNumber) {
    const Bytes png = readFile(testdataPath("reftest/mozilla/jpg-size-33x33.png"));
    const Bytes one = pngChunk("tEXt", Bytes{'k', 0, 'v'});
    auto withText = [&](size_t count) { return withChunks(png, std::vector<Bytes>(count, one)); };
    const Bytes fewChunks = withText(40000), manyChunks = withText(160000);
    for (uint32_t flags : {0u, static_cast<uint32_t>(KIVCODEC_DECODE_METADATA)}) {
        SCOPED_TRACE(flags);
        const bool keep = flags != 0;
        const Work few = decodeCounted(fewChunks, flags, keep ? 40000 : 0);
        const Work many = decodeCounted(manyChunks, flags, keep ? 160000 : 0);
        // libpng hands each kept chunk over in a block of its own.
        expectLinear(few, many, keep);
    }
}
