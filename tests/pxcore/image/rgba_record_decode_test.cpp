// A JPEG decoded into an RGBA record goes straight into the record's buffer: the same bytes as the
// 2D layer's own decode and TurboJPEG's, on one thread and in bands on several, whichever buffer
// the record has (its own, one it wraps, or none yet, which the decode then gives it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PXImage.h"
#include "PXImageOps.h"
#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "kernels/worker_pool.h"
#include "libjpeg_streams.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkImageDecoder.h"
#include "rw_log_capture.h"
#include "synthetic.h"
#include "test_files.h"
#include "test_image.h"
#include "turbo.h"

namespace {

using kivtest::Bytes;

// The 2D layer's decode into a bitmap of its own, rows packed.
Bytes layerDecode(const Bytes& jpeg, int& width, int& height) {
    kiv::skia::SkBitmap bitmap;
    // An empty result stands for a failed decode and leaves width and height as the caller set
    // them; the test asserts that it is not empty.
    if (!kiv::skia::SkImageDecoder::DecodeMemory(jpeg.data(), jpeg.size(), &bitmap)) return {};
    width = bitmap.width();
    height = bitmap.height();
    Bytes out;
    const auto* p = static_cast<const uint8_t*>(bitmap.getPixels());
    // Bitmap rows may be longer than their pixels, so each row is copied without its padding. The
    // result can then be compared byte for byte with a packed record.
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), p + y * bitmap.rowBytes(), p + y * bitmap.rowBytes() + static_cast<size_t>(width) * 4);
    return out;
}

// The stream with a comment segment between its scan and its end-of-image marker.
Bytes withCommentAfterTheScan(const Bytes& jpeg) {
    // Relies on the stream ending in its two-byte end marker, which is cut off here and appended
    // again after the comment.
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    // The segment length of 6 counts its own two bytes and the four letters. The stream grows by 8
    // bytes in all.
    out.insert(out.end(), {0xFF, 0xFE, 0x00, 0x06, 'n', 'o', 't', 'e', 0xFF, 0xD9});
    return out;
}

// The label is more than text for messages: the test searches it for "ycck" to leave out a
// comparison.
struct Stream {
    std::string what;
    Bytes bytes;
};

std::vector<Stream> streams() {
    const Bytes rgba = kivtest::syntheticRgba(1500, 1000);
    const Bytes large = kivtest::turboEncodeRgba(rgba, 1500, 1000, 85);
    // The cut stream keeps only the first half of its bytes and so has no end marker. It must
    // still decode, and to the same pixels whatever the thread count.
    std::vector<Stream> out = {
        {"1500x1000 4:2:0", large},
        {"1500x1000 4:4:4", kivtest::turboEncodeRgba(rgba, 1500, 1000, 90, 0)},
        {"1500x1000 cut in its scan", Bytes(large.begin(), large.begin() + static_cast<long>(large.size() / 2))},
        {"1500x1000 with a comment after its scan", withCommentAfterTheScan(large)},
    };
    for (const std::string& file : kivtest::testImages()) out.push_back({file, kivtest::readFile(file)});
    for (const char* name : {"reftest/ycck.jpg", "reftest/extraneous-data.jpg", "reftest/non-interleaved-mcu.jpg"})
        out.push_back({name, kivtest::readFile(kivtest::testdataPath(name))});
    out.push_back({"nature/Storm.jpg", kivtest::readFile(kivtest::debianPhoto("nature/Storm.jpg"))});
    kivtest::JpegEncoding cmyk;
    cmyk.width = 301;
    cmyk.height = 203;
    cmyk.space = JCS_CMYK;
    cmyk.withoutAdobeMarker = true;
    out.push_back({"CMYK without Adobe marker", kivtest::libjpegEncode(cmyk)});
    return out;
}

// The first two start without a buffer, so the decode has to supply one; the second also records
// more bytes than the picture needs. Wrapped supplies memory that must be filled in place.
enum class Buffer { None, NoneWithLargerRecordedSize, Wrapped };

TEST(RgbaRecordDecode, EveryBufferHoldsTheLayersAndTurboJpegsPixels) {
    for (const Stream& stream : streams()) {
        int width = 0, height = 0;
        // The expected pixels are made with one worker, so the decodes on seven threads are
        // measured against a result that was not split up.
        kiv::setWorkerCountForTesting(1);
        const Bytes expected = layerDecode(stream.bytes, width, height);
        kiv::setWorkerCountForTesting(0);
        ASSERT_FALSE(expected.empty()) << stream.what;
        const kivtest::RgbaImage turbo = kivtest::turboDecodeRgba(stream.bytes.data(), stream.bytes.size());
        // Where TurboJPEG reports other dimensions, and for the YCCK stream, the layer's own
        // decode is the only yardstick.
        if (turbo.width == width && turbo.height == height && stream.what.find("ycck") == std::string::npos) {
            EXPECT_TRUE(turbo.pixels == expected) << stream.what << ": the 2D layer differs from TurboJPEG";
        }
        const size_t bytes = expected.size();
        for (const Buffer buffer : {Buffer::None, Buffer::NoneWithLargerRecordedSize, Buffer::Wrapped}) {
            for (const int threads : {1, 7}) {
                const std::string what = stream.what + " on " + std::to_string(threads) + " threads, buffer " +
                                         std::to_string(static_cast<int>(buffer));
                // The header says 1x1 on purpose: the decode must put the picture's real
                // dimensions there. The buffer holds exactly the bytes needed, so a write past the
                // end reaches the guard. For the other two kinds this object goes unused.
                kivtest::TestImage wrapped(1, 1, PX_FORMAT_RGBA, buffer == Buffer::Wrapped ? bytes : 0, 0,
                                           static_cast<uint32_t>(bytes));
                PXImage* img = buffer == Buffer::Wrapped ? wrapped.get() : PXImage_createEmpty(0, 0, PX_FORMAT_RGBA);
                ASSERT_NE(img, nullptr);
                // For 1500x1000 the picture needs 6,000,000 bytes and the record claims 6,000,064.
                if (buffer == Buffer::NoneWithLargerRecordedSize) img->size = static_cast<uint32_t>(bytes + 64);
                kiv::setWorkerCountForTesting(threads);
                kivtest::RwLogCapture log;
                const int code = PXImage_decodeFromJpeg(img, stream.bytes.data(),
                                                        static_cast<unsigned>(stream.bytes.size()));
                kiv::setWorkerCountForTesting(0);
                // From here on the checks are EXPECTs, so that a failure still reaches the
                // PXImage_destroy below.
                EXPECT_EQ(code, 0) << what << log.dump();
                EXPECT_EQ(img->width, width) << what;
                EXPECT_EQ(img->height, height) << what;
                if (code == 0) {
                    EXPECT_TRUE(Bytes(img->data, img->data + bytes) == expected) << what;
                }
                if (buffer == Buffer::Wrapped) {
                    // An unchanged pointer shows that the pixels went into the caller's memory and
                    // that no new buffer took its place.
                    EXPECT_EQ(img->data, wrapped.bytes()) << what;
                    EXPECT_TRUE(wrapped.guardIntact()) << what;
                } else {
                    EXPECT_EQ(img->wrapped, 0) << what;
                    // A larger recorded size is kept rather than reduced to the picture's own, and
                    // without one the record gets the exact byte count.
                    EXPECT_EQ(img->size, buffer == Buffer::None ? bytes : bytes + 64) << what;
                    PXImage_destroy(img);
                }
            }
        }
    }
}

// A stream held in the record's own buffer is read whole before the pixels replace it.
TEST(RgbaRecordDecode, StreamInsideTheRecordsBufferDecodesAsFromElsewhere) {
    const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(300, 200), 300, 200, 85);
    const kivtest::RgbaImage turbo = kivtest::turboDecodeRgba(jpeg.data(), jpeg.size());
    ASSERT_EQ(turbo.width, 300);
    // The stream lies once at the very start, where the first rows of pixels land on it, and once
    // so that its last byte is the last of the 240,000, where the final rows do.
    for (const size_t at : {size_t{0}, size_t{300 * 200 * 4} - jpeg.size()}) {
        Bytes buffer(300 * 200 * 4, 0);
        std::copy(jpeg.begin(), jpeg.end(), buffer.begin() + static_cast<long>(at));
        PXImage* img = PXImage_createWrap(buffer.data(), 300, 200, PX_FORMAT_RGBA, 0, 0);
        ASSERT_EQ(PXImage_decodeFromJpeg(img, buffer.data() + at, static_cast<unsigned>(jpeg.size())), 0) << at;
        EXPECT_TRUE(buffer == turbo.pixels) << "stream at " << at;
        PXImage_destroy(img);
    }
}

// A large baseline photograph into an RGBA record on several threads is decoded in bands.
TEST(RgbaRecordDecode, LargeBaselineStreamIsDecodedInBands) {
    const Bytes jpeg = kivtest::turboEncodeRgba(kivtest::syntheticRgba(1500, 1000), 1500, 1000, 85);
    kivtest::TestImage img(1500, 1000, PX_FORMAT_RGBA, 1500 * 1000 * 4);
    // The counter runs on across decodes, so only its growth during this test says anything.
    const unsigned long before = kiv::libjpeg::resyncedDecodesForTesting();
    kiv::jpegscan::setStopWhenAloneForTesting(false);  // pool threads that come late on a loaded machine
    kiv::setWorkerCountForTesting(7);
    kiv::setHandoverNanosForTesting(0);  // nor by threads that came late to earlier tests
    // An EXPECT and not an ASSERT, because the settings changed above must be put back even when
    // the decode fails; later tests in the process would otherwise run with them.
    EXPECT_EQ(PXImage_decodeFromJpeg(img.get(), jpeg.data(), static_cast<unsigned>(jpeg.size())), 0);
    kiv::setHandoverNanosForTesting(-1);
    kiv::setWorkerCountForTesting(0);
    kiv::jpegscan::setStopWhenAloneForTesting(true);
    // One more than before means that this decode was counted as a band decode. The pixels are not
    // compared here; the first test does that for seven threads.
    EXPECT_EQ(kiv::libjpeg::resyncedDecodesForTesting(), before + 1);
}

}  // namespace
