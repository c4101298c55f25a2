// JPEG encoding for the codec interface: the parameters (shared by the single-thread encode and
// the chunks of a frame spread over the pool, which must write the same stream), the feeding of
// rows from every layout, the metadata after the JFIF header, and the growing output.
#ifndef KIV_CODEC_KIVCODEC_JPEG_ENCODE_H
#define KIV_CODEC_KIVCODEC_JPEG_ENCODE_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "kivcodec.h"

namespace kiv {
namespace codec {

// A compress object with its error manager, recovery point and growing output.
struct CompressSession {
    struct ErrorManager {
        jpeg_error_mgr pub;  // first, so that cinfo->err converts back
        std::jmp_buf recovery;
        char reason[JMSG_LENGTH_MAX];
    };
    struct Destination {
        jpeg_destination_mgr pub;  // first, so that cinfo->dest converts back
        uint8_t* buffer = nullptr;
        std::size_t capacity = 0;
        bool outOfMemory = false;
    };

    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination dest;
    bool created = false;

    explicit CompressSession(std::size_t initialCapacity);
    ~CompressSession();
    CompressSession(const CompressSession&) = delete;
    CompressSession& operator=(const CompressSession&) = delete;

    std::size_t written() const { return dest.capacity - dest.pub.free_in_buffer; }
    // Hands the output over to the caller (null when there is none).
    uint8_t* release();
};

// Rows of one layout handed to libjpeg: scanlines for RGB and grey, padded raw planes for YUV.
class RowFeeder {
public:
    RowFeeder(const kivcodec_planes& image, bool greyOut);
    bool raw() const { return mRaw; }
    // Lines per call of the raw interface (one row of MCUs), 1 for scanlines.
    int bandLines() const { return mBandLines; }
    // Scratch for one band, made before libjpeg runs; false when memory is short.
    bool prepare();
    // Writes the image lines [top, top + lines) into the started compression.
    void feed(j_compress_ptr cinfo, int top, int lines);

private:
    void fillBand(int top);

    kivcodec_planes mImage;
    bool mGreyOut;
    bool mRaw;
    bool m420;
    int mBandLines = 1;
    std::size_t mPaddedWidth = 0, mPaddedChromaWidth = 0;
    std::vector<uint8_t> mScratch;
    std::vector<JSAMPROW> mRows;
    JSAMPARRAY mPlanes[3] = {};
};

// Sets up `cinfo` (created, with its destination) for `image` as `options` ask, `height` lines.
void setEncodeParameters(j_compress_ptr cinfo, const kivcodec_planes& image, const kivcodec_encode_options& options,
                         int height);

// Writes the options' segments and ICC profile after the JFIF header (call right after
// jpeg_start_compress).
void writeMetadata(j_compress_ptr cinfo, const kivcodec_encode_options& options);

// Runs body(arg) under the session's recovery point (see runUnderLibjpeg): true when it ran to
// its end, false with the reason in session.err.reason.
bool runCompress(CompressSession& session, void (*body)(void*), void* arg);

template <class Body>
bool underCompress(CompressSession& session, Body&& body) {
    using Plain = typename std::remove_reference<Body>::type;
    return runCompress(
        session, [](void* arg) { (*static_cast<Plain*>(arg))(); }, &body);
}

// The first guess of a stream's size, so that the output rarely grows.
std::size_t expectedJpegBytes(const kivcodec_planes& image, const kivcodec_encode_options& options);

// The whole frame on the pool in chunks of whole restart intervals, spliced into the stream one
// thread writes. False (nothing allocated for the caller) when the frame is not spread: one
// thread, a small frame, no restart markers, a multi-pass stream, or a chunk that failed.
bool encodeChunked(const kivcodec_planes& image, const kivcodec_encode_options& options, uint8_t*& jpeg,
                   std::size_t& size);

}  // namespace codec
}  // namespace kiv

#endif
