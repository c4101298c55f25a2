// The libjpeg decoder and the codec interface keep their decompress objects, scratch and records
// between calls: the second decode of a stream of the same size allocates nothing (aligned blocks
// refused too), on one thread or spread over several, in pieces or in resynchronised bands, and
// gives the same pixels; a kept object decodes a stream without
// tables of its own as a new one does; what is kept goes at kivcodec_release_caches().
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "KivJpegLibjpeg.h"
#include "PXImage.h"
#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "failing_alloc.h"
#include "frames.h"
#include "kernels/worker_pool.h"
#include "kivcodec.h"
#include "libjpeg_streams.h"
#include "spread_libjpeg_test.h"
#include "test_files.h"

using namespace android;

namespace {

// Sets the worker count for the life of the object. The destructor passes 0 whatever was set
// before, so these do not nest: an inner one ending also ends the outer one's count.
struct Workers {
    explicit Workers(int count) { kiv::setWorkerCountForTesting(count); }
    ~Workers() { kiv::setWorkerCountForTesting(0); }
};

// The backend encoder's stream of a photograph (a restart marker after every MCU row), encoded
// on one thread.
std::vector<std::uint8_t> restartStream(int width, int height) {
    // Its destructor resets the count on return, so a test must call this before it makes a
    // Workers of its own. Called afterwards, it would leave the test running without its chosen
    // thread count.
    Workers one(1);
    return kivtest::ownStream(width, height, 90);
}

// TurboJPEG's own stream of the same photograph: baseline, no restart markers.
std::vector<std::uint8_t> baselineStream(int width, int height) {
    const kivtest::Planes p = kivtest::photoPlanes(width, height);
    return kivtest::turboEncodePlanes(p.y, p.cb, p.cr, width, height, TJSAMP_420, 90);
}

// One backend decoder with the stream it reads and the buffer it writes, both allocated at
// construction, so that repeated run() calls use the same memory. The buffer has two bytes a
// pixel, what YUYV and YVYU need; NV21 and NV12 fill only the first one and a half.
class Decoder {
public:
    Decoder(std::vector<std::uint8_t> stream, int width, int height, int format)
        : mStream(std::move(stream)),
          mOut(static_cast<std::size_t>(width) * height * 2),
          mDecoder(create_KivJpegLibjpegDec(nullptr)),
          mWidth(width),
          mHeight(height),
          mFormat(format) {}
    ~Decoder() { KivJpegDecoder::release(mDecoder); }

    // Builds the job afresh on the stack from the stored buffers and returns the decoder's status,
    // 0 for success. Nothing here takes heap memory, so an allocation refused during a call is the
    // decoder's own.
    int run() {
        jpeg_decoder job{};
        job.inBuf = mStream.data();
        job.inBufSize = static_cast<int>(mStream.size());
        job.outBuf = mOut.data();
        job.outBufSize = static_cast<int>(mOut.size());
        job.format = static_cast<RAW_FORMAT>(mFormat);
        job.width = mWidth;
        job.height = mHeight;
        return mDecoder->startDecodeSync(job);
    }
    // Returns a reference to the live buffer, which the next run() overwrites; a caller that wants
    // to compare two decodes has to copy the first.
    const std::vector<std::uint8_t>& pixels() const { return mOut; }
    // Zeroes the pixels in place, so that those of an earlier decode cannot pass for the output of
    // the next one.
    void clear() { std::fill(mOut.begin(), mOut.end(), 0); }

private:
    std::vector<std::uint8_t> mStream, mOut;
    KivJpegDecoder* mDecoder;
    int mWidth, mHeight, mFormat;
};

// Decodes twice with one decoder, the second time with the first allocation set to be refused, and
// expects success, no refusal and equal pixels. The streams without restart markers run on one
// thread here; their decode over several threads is covered by the band test below.
TEST(DecodeAllocations, NoneOnTheSecondCallOfTheSameSize) {
    struct Case {
        const char* stream;
        int width, height, format, threads;
    };
    const Case cases[] = {{"restart", 2048, 1536, RAW_NV21, 4}, {"restart", 2048, 1536, RAW_NV12, 7},
                          {"restart", 1920, 1080, RAW_YUYV, 3}, {"restart", 1280, 720, RAW_NV21, 1},
                          {"baseline", 1280, 720, RAW_NV21, 1}, {"baseline", 1920, 1080, RAW_YVYU, 1}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.stream) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " on " + std::to_string(c.threads);
        // Made before the Workers below, because restartStream() resets the worker count when it
        // returns.
        std::vector<std::uint8_t> stream = std::string(c.stream) == "restart" ? restartStream(c.width, c.height)
                                                                              : baselineStream(c.width, c.height);
        ASSERT_FALSE(stream.empty()) << name;
        Workers workers(c.threads);
        Decoder decoder(std::move(stream), c.width, c.height, c.format);
        ASSERT_EQ(decoder.run(), 0) << name;  // first use: threads, decoders, records
        // The copy allocates, so it is taken before the refusal is armed.
        const std::vector<std::uint8_t> first = decoder.pixels();
        decoder.clear();
        // Declared outside the block so that the checks run after the refusal has ended: building
        // the messages and comparing results may allocate, and must not be counted against the
        // decoder.
        int status;
        bool refused;
        {
            kivtest::ScopedFailNth failFirst(1, true);
            status = decoder.run();
            // Asked separately from the status, since a decode that got by without the refused
            // block could still return 0.
            refused = kivtest::FailingAlloc::fired();
        }
        EXPECT_EQ(status, 0) << name;
        EXPECT_FALSE(refused) << "an allocation in the second decode of " << name;
        EXPECT_TRUE(decoder.pixels() == first) << name;
    }
}

// Checks that what a spread decode keeps is really given back. The first decode and release bring
// the process to a steady state, with the pool's threads made and the caches empty, and the count
// taken there is the one the last release must return to exactly.
TEST(DecodeAllocations, KeptDecodersGoWhenReleased) {
    const std::vector<std::uint8_t> stream = restartStream(2048, 1536);
    Workers workers(4);
    Decoder decoder(stream, 2048, 1536, RAW_NV21);
    ASSERT_EQ(decoder.run(), 0);  // the pool's threads are made on first use, and stay
    kivcodec_release_caches();
    const std::int64_t before = kivtest::FailingAlloc::outstanding();
    ASSERT_EQ(decoder.run(), 0);
    // Without this check the final equality would also hold if the decode had kept nothing at all.
    EXPECT_GT(kivtest::FailingAlloc::outstanding(), before) << "nothing kept after a spread decode";
    kivcodec_release_caches();
    EXPECT_EQ(kivtest::FailingAlloc::outstanding(), before);
}

// The planes of a `width` x `height` picture in `format`, rows packed, over `pixels`.
kivcodec_planes planesOver(std::vector<std::uint8_t>& pixels, std::uint32_t format, int width, int height);

// A decode that must go through the resynchronised bands both times, the second without an
// allocation, with the same status and pixels.
template <class Run>
void expectSecondBandDecodeAllocatesNothing(const std::string& name, Run run, const std::vector<std::uint8_t>& pixels) {
    // The counter runs on across cases, so the checks compare with its value at the start: one
    // more after the first decode, two more after the second.
    const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
    // An ASSERT here returns from this helper only, so the calling test goes on to its own
    // clean-up.
    ASSERT_EQ(run(), 0) << name;  // first use: decoders, data, records
    ASSERT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 1) << name << ": not decoded in bands";
    // `pixels` must refer to the very buffer that `run` writes; this copy holds the first result
    // while the second decode overwrites it.
    const std::vector<std::uint8_t> first = pixels;
    int status;
    bool refused;
    {
        kivtest::ScopedFailNth failFirst(1, true);
        status = run();
        refused = kivtest::FailingAlloc::fired();
    }
    EXPECT_EQ(status, 0) << name;
    EXPECT_FALSE(refused) << "an allocation in the second decode of " << name;
    // A second decode that fell back to another path could also allocate nothing and give the same
    // pixels, so the path itself is checked.
    EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 2) << name << ": not decoded in bands again";
    EXPECT_TRUE(pixels == first) << name;
}

TEST(DecodeAllocations, NoneOnTheSecondBandDecodeOfTheSameSize) {
    const int width = 2048, height = 1536;
    kivtest::JpegEncoding insideRows{"restart every 7 MCUs", width, height};
    // A row of 2048 pixels has 128 MCUs of 16 pixels: 18 intervals of 7 and 2 MCUs over, so
    // restart intervals run across row ends instead of lining up with them.
    insideRows.restartMcus = 7;
    const std::vector<std::uint8_t> baseline = baselineStream(width, height);
    const std::vector<std::uint8_t> restartsInsideRows = kivtest::libjpegEncode(insideRows);
    struct Case {
        const char* name;
        // A reference, so the cases share two streams; both vectors are declared before the array
        // and outlive it.
        const std::vector<std::uint8_t>& stream;
        int threads;
        bool rgba;  // through the codec interface, upsampled rows; else the backend's planes
    };
    const Case cases[] = {{"baseline", baseline, 2, false},
                          {"baseline", baseline, 3, false},
                          {"baseline", baseline, 7, false},
                          {"baseline", baseline, 3, true},
                          {"baseline", baseline, 7, true},
                          {"restart every 7 MCUs", restartsInsideRows, 7, false},
                          {"restart every 7 MCUs", restartsInsideRows, 3, true}};
    // Counted in bands however long a loaded host holds the caller up before a pool thread wakes,
    // and whatever hand-over delay it has measured.
    kiv::jpegscan::setStopWhenAloneForTesting(false);
    // Both settings last beyond this test until the calls after the loop change them. Keep
    // ASSERT_* out of the loop body itself, as it would return from the test before those calls.
    kiv::setHandoverNanosForTesting(0);
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + (c.rgba ? " RGBA" : " NV21") + " on " +
                                 std::to_string(c.threads);
        Workers workers(c.threads);
        kivcodec_release_caches();  // whatever other cases kept
        if (c.rgba) {
            std::vector<std::uint8_t> pixels;
            // `planes` points into `pixels`, which must not be resized from here on.
            const kivcodec_planes planes = planesOver(pixels, PX_FORMAT_RGBA, width, height);
            kivcodec_context* ctx = kivcodec_create();
            expectSecondBandDecodeAllocatesNothing(
                name, [&] { return kivcodec_decode_into(ctx, c.stream.data(), c.stream.size(), nullptr, &planes); },
                pixels);
            kivcodec_destroy(ctx);
        } else {
            Decoder decoder(c.stream, width, height, RAW_NV21);
            expectSecondBandDecodeAllocatesNothing(
                name,
                [&] {
                    // Cleared before each run, so the second decode has to write the picture again
                    // to match.
                    decoder.clear();
                    return decoder.run();
                },
                decoder.pixels());
        }
    }
    kiv::setHandoverNanosForTesting(-1);
    kiv::jpegscan::setStopWhenAloneForTesting(true);
    kivcodec_release_caches();
}

// The planes of a `width` x `height` picture in `format`, rows packed, over `pixels`.
kivcodec_planes planesOver(std::vector<std::uint8_t>& pixels, std::uint32_t format, int width, int height) {
    kivcodec_planes p{};
    p.format = format;
    p.width = width;
    p.height = height;
    // Four bytes a pixel suffice for the largest format used here: 12582912 bytes at 2048x1536.
    // Sized before the pointers are taken, since assign() may move the storage.
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    p.data[0] = pixels.data();
    if (format == PX_FORMAT_NV21 || format == PX_FORMAT_NV12) {
        // Luma first, then interleaved chroma right behind it: at 2048x1536 the second plane
        // starts at byte 3145728. A chroma row holds half as many pairs as there are pixels, so it
        // is as wide as a luma row.
        p.stride[0] = p.stride[1] = width;
        p.data[1] = pixels.data() + static_cast<std::size_t>(width) * height;
    } else {
        // A row of 2048 pixels takes 4096 bytes in YUYV, 6144 in RGB8 and 8192 in RGBA or BGRA; a
        // format not named here is taken as four bytes a pixel.
        p.stride[0] = width * (format == PX_FORMAT_YUYV ? 2 : format == PX_FORMAT_RGB8 ? 3 : 4);
    }
    return p;
}

// The same check as for the backend, through kivcodec_decode_into() with one context for both
// calls. The output belongs to the caller, so the library has no reason to allocate for the pixels
// either.
TEST(DecodeAllocations, NoneOnTheSecondDecodeIntoTheCallersPlanes) {
    struct Case {
        std::uint32_t format;
        int threads;
    };
    const Case cases[] = {{PX_FORMAT_NV21, 4}, {PX_FORMAT_YUYV, 3}, {PX_FORMAT_RGBA, 1},
                          {PX_FORMAT_BGRA, 1}, {PX_FORMAT_RGBA, 4}, {PX_FORMAT_RGB8, 7}};
    const int width = 2048, height = 1536;
    const std::vector<std::uint8_t> stream = restartStream(width, height);
    for (const Case& c : cases) {
        Workers workers(c.threads);
        std::vector<std::uint8_t> pixels;
        const kivcodec_planes planes = planesOver(pixels, c.format, width, height);
        kivcodec_context* ctx = kivcodec_create();
        ASSERT_EQ(kivcodec_decode_into(ctx, stream.data(), stream.size(), nullptr, &planes), KIVCODEC_OK);
        const std::vector<std::uint8_t> first = pixels;
        // Zeroed in place, because `planes` still points at this storage.
        std::fill(pixels.begin(), pixels.end(), 0);
        int status;
        bool refused;
        {
            kivtest::ScopedFailNth failFirst(1, true);
            status = kivcodec_decode_into(ctx, stream.data(), stream.size(), nullptr, &planes);
            refused = kivtest::FailingAlloc::fired();
        }
        EXPECT_EQ(status, KIVCODEC_OK) << c.format << " on " << c.threads;
        EXPECT_FALSE(refused) << "an allocation in the second decode into format " << std::hex << c.format;
        EXPECT_TRUE(pixels == first) << c.format << " on " << c.threads;
        kivcodec_destroy(ctx);
    }
}

// A stream with Huffman tables of its own (optimised), so that a kept object holds tables that
// are not libjpeg's defaults.
std::vector<std::uint8_t> optimisedStream(int width, int height) {
    std::vector<std::uint8_t> nv21 = kivtest::toRawFrame(kivtest::photoPlanes(width, height), RAW_NV21);
    std::vector<std::uint8_t> pixels;
    kivcodec_planes planes = planesOver(pixels, PX_FORMAT_NV21, width, height);
    // The raw frame has the packed layout planesOver() describes, so one copy fills both planes;
    // the rest of the larger buffer lies outside them.
    std::copy(nv21.begin(), nv21.end(), pixels.begin());
    kivcodec_encode_options options;
    kivcodec_encode_options_init(&options);
    options.flags = KIVCODEC_ENCODE_OPTIMIZE;
    kivcodec_context* ctx = kivcodec_create();
    void* jpeg = nullptr;
    std::size_t size = 0;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(kivcodec_encode(ctx, &planes, &options, &jpeg, &size), KIVCODEC_OK);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(jpeg), static_cast<std::uint8_t*>(jpeg) + size);
    kivcodec_free(jpeg);
    kivcodec_destroy(ctx);
    return out;
}

// The stream without its quantisation tables.
std::vector<std::uint8_t> withoutQuantTables(const std::vector<std::uint8_t>& jpeg) {
    // Keeps the two-byte start-of-image marker, which has no length field, then walks the segments
    // after it. The input must be a well-formed stream whose segments before the first scan all
    // carry a length.
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    // Stops at the start-of-scan marker (0xDA): entropy-coded data follows that segment, and it
    // cannot be walked by lengths.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        // The length is big-endian and counts its own two bytes but not the marker's. A table
        // segment (0xDB) with length bytes 00 43 is 67 long, so the walk moves on by 69.
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (jpeg[at + 1] != 0xDB) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

// What a decode gave, compared as a whole, so that a refusal has to be repeated with the same
// status and a success with the same pixels.
struct Outcome {
    int status;
    std::vector<std::uint8_t> pixels;
    bool operator==(const Outcome& o) const { return status == o.status && pixels == o.pixels; }
};

Outcome backendDecode(const std::vector<std::uint8_t>& stream, int width, int height, int format) {
    Decoder decoder(stream, width, height, format);
    const int status = decoder.run();
    // A failed decode gives no pixels, so two failures compare by status alone, whatever was
    // written to the buffer before the failure.
    return {status, status == 0 ? decoder.pixels() : std::vector<std::uint8_t>{}};
}

// Decodes to RGBA in a buffer the library provides, and copies it out before freeing it. Context
// and image are new in each call, so only what the library keeps between calls can carry over to
// the next.
Outcome interfaceDecode(const std::vector<std::uint8_t>& stream) {
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_planes image{};
    kivcodec_decode_options options;
    kivcodec_decode_options_init(&options);
    options.format = PX_FORMAT_RGBA;
    Outcome o{kivcodec_decode(ctx, stream.data(), stream.size(), &options, &image), {}};
    if (o.status == KIVCODEC_OK)
        o.pixels.assign(image.data[0], image.data[0] + static_cast<std::size_t>(image.stride[0]) * image.height);
    kivcodec_free(image.data[0]);
    kivcodec_destroy(ctx);
    return o;
}

// Compares each stream's result from empty caches with its result after another stream has used
// the kept objects. Tables left over from that stream would show: the motion-JPEG frame would be
// decoded with the wrong Huffman tables, and the stream without quantisation tables might decode
// instead of being refused.
TEST(DecodeAllocations, KeptObjectsDecodeStreamsWithoutTablesAsNewOnesDo) {
    // A motion-JPEG frame without Huffman tables (libjpeg's defaults stand in), 4:2:2 with restart
    // markers; and a stream without its quantisation tables, which libjpeg refuses.
    const std::vector<std::uint8_t> mjpeg = kivtest::readFile(kivtest::testdataPath("reftest/mjpeg.jpg"));
    ASSERT_FALSE(mjpeg.empty());
    const std::vector<std::uint8_t> earlier = optimisedStream(960, 720);
    const std::vector<std::uint8_t> noQuant = withoutQuantTables(restartStream(960, 720));
    for (int threads : {1, 4}) {
        Workers workers(threads);
        for (const std::vector<std::uint8_t>* stream : {&mjpeg, &noQuant}) {
            // The streams are told apart by address. YUYV has the 4:2:2 chroma layout of the
            // motion-JPEG frame.
            const int format = stream == &mjpeg ? RAW_YUYV : RAW_NV21;
            // Empties the caches so that the next decodes start from new objects; without it they
            // would inherit those of the previous round.
            kivcodec_release_caches();
            const Outcome fresh = backendDecode(*stream, 960, 720, format);
            const Outcome freshRgba = interfaceDecode(*stream);
            // These must succeed, or the kept objects might never have taken up the tables that
            // the comparison below depends on.
            EXPECT_EQ(backendDecode(earlier, 960, 720, RAW_NV21).status, 0);
            EXPECT_EQ(interfaceDecode(earlier).status, KIVCODEC_OK);
            EXPECT_TRUE(backendDecode(*stream, 960, 720, format) == fresh)
                << (stream == &mjpeg ? "motion JPEG" : "no quantisation tables") << " on " << threads;
            EXPECT_TRUE(interfaceDecode(*stream) == freshRgba)
                << (stream == &mjpeg ? "motion JPEG" : "no quantisation tables") << " on " << threads;
        }
    }
    kivcodec_release_caches();
}

}  // namespace
