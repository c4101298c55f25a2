/*
 * Turns frames of RGB, grey or YUV pixels into a JPEG stream held in a growing malloc block. A
 * CompressSession owns the compress object's error handling and output, and runCompress gives
 * libjpeg a place to jump back to when it fails. Within such a run setEncodeParameters comes
 * before jpeg_start_compress, writeMetadata right after it, then RowFeeder::feed with the rows.
 * RowFeeder::prepare has to succeed before feed, because the raw path writes through the row
 * pointers it lays out. The encoder settings and the feeder each derive from the image's family
 * whether planes go in raw, and the two must agree.
 */
#include "codec/kivcodec/jpeg_encode.h"

#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "PXImage.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/libjpeg_space.h"
#include "codec/kivcodec/memory_advice.h"
#include "kernels/pixel_formats.h"

namespace kiv {
namespace codec {
namespace {

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the message code and its parameters are still in the error manager.
void onCompressError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<CompressSession::ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->reason);
    std::longjmp(err->recovery, 1);
}

// Warnings and trace lines are dropped; without this override the standard manager would print
// warnings to stderr.
void onCompressMessage(j_common_ptr, int) {}

// Runs inside jpeg_start_compress and points libjpeg at the start of the buffer, so a second start
// on the same session overwrites the earlier output.
void destinationInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<CompressSession::Destination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
}

// Grows by half again; realloc moves large blocks by remapping their pages, not by copying.
boolean destinationEmpty(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<CompressSession::Destination*>(cinfo->dest);
    // libjpeg calls this only with the buffer completely full, so the whole capacity counts as
    // used. A full 1,000,000 byte buffer grows to 1,565,536, of which 565,536 are free.
    const std::size_t used = dest->capacity;
    const std::size_t larger = used + used / 2 + 65536;
    // The result goes into a local first: when realloc fails the old block stays valid and is
    // still owned by dest->buffer, for the destructor to free.
    auto* grown = static_cast<uint8_t*>(std::realloc(dest->buffer, larger));
    if (!grown) {
        // Set before ERREXIT, which does not return, so that a caller can tell memory shortage
        // from other failures.
        dest->outOfMemory = true;
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->buffer = grown;
    dest->pub.next_output_byte = grown + used;
    dest->pub.free_in_buffer = larger - used;
    dest->capacity = larger;
    // TRUE tells libjpeg to go on writing; FALSE would suspend the compression.
    return TRUE;
}

// Nothing to flush, as the bytes are already in the buffer; their number comes from written().
void destinationTerm(j_compress_ptr) {}

// YUV layouts go to libjpeg as YCbCr planes (raw data), the rest through its colour conversion.
J_COLOR_SPACE inputSpaceOf(uint32_t format) {
    // The conditional binds looser than ||, so either YUV family selects JCS_YCbCr.
    return isYuv420(format) || isYuv422(format) ? JCS_YCbCr : libjpegSpaceOfLayout(format, true);
}

}  // namespace

// Prepares the error manager and the buffer, but neither creates the compress object nor attaches
// the destination. jpeg_create_compress clears the struct apart from a few fields such as err, so
// cinfo.dest has to be set after it, and `created` is for the caller to raise.
CompressSession::CompressSession(std::size_t initialCapacity) {
    cinfo = jpeg_compress_struct{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onCompressError;
    err.pub.emit_message = onCompressMessage;
    err.reason[0] = '\0';
    dest.pub.init_destination = destinationInit;
    dest.pub.empty_output_buffer = destinationEmpty;
    dest.pub.term_destination = destinationTerm;
    dest.capacity = initialCapacity;
    dest.buffer = static_cast<uint8_t*>(std::malloc(initialCapacity));
    if (!dest.buffer) dest.capacity = 0;
    adviseHugePages(dest.buffer, dest.capacity);
}

CompressSession::~CompressSession() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(dest.buffer);
}

// The caller now owns the block and must return it with std::free, since it came from malloc. Read
// written() beforehand: it is computed from the capacity, which is zeroed here.
uint8_t* CompressSession::release() {
    uint8_t* out = dest.buffer;
    dest.buffer = nullptr;
    dest.capacity = 0;
    return out;
}

__attribute__((noinline)) bool runCompress(CompressSession& session, void (*body)(void*), void* arg) {
    // setjmp returns 0 on the first pass and 1 after onCompressError jumps. The recovery point is
    // valid only while this frame lives, so libjpeg calls that can fail belong inside the body.
    if (setjmp(session.err.recovery)) return false;
    body(arg);
    return true;
}

// For 4000 x 3000 pixels at quality 90 without metadata this gives 6,000,000 + 18 + 4096 =
// 6,004,114 bytes. A low guess costs only a realloc in destinationEmpty.
std::size_t expectedJpegBytes(const kivcodec_planes& image, const kivcodec_encode_options& options) {
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // Photographs at quality 90 take 2 to 4 bits a pixel; higher qualities up to a byte.
    const std::size_t guess = options.quality > 90 ? pixels : pixels / 2;
    // An ICC profile is split into APP2 segments of up to 65519 profile bytes, each with 18 bytes
    // of marker, length and chunk header. The last + 18 covers the partly filled chunk: 100,000
    // bytes count as 100,036.
    std::size_t metadata = options.icc_length + options.icc_length / 65519 * 18 + 18;
    for (uint32_t i = 0; i < options.segment_count; ++i) metadata += options.segments[i].length + 4;
    return guess + metadata + 4096;
}

void setEncodeParameters(j_compress_ptr cinfo, const kivcodec_planes& image, const kivcodec_encode_options& options,
                         int height) {
    const Family family = familyOf(image.format);
    const bool yuv = family == Family::Yuv420 || family == Family::Yuv422Packed;
    const bool grey = (options.flags & KIVCODEC_ENCODE_GREY) || family == Family::Grey;
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->in_color_space = inputSpaceOf(image.format);
    cinfo->input_components = family == Family::Rgb ? rgbPixelBytes(image.format) : family == Family::Grey ? 1 : 3;
    // Grey output from YUV needs the luma plane alone, so libjpeg is told of one component; the
    // RowFeeder must then be built with greyOut set.
    if (yuv && grey) {
        cinfo->in_color_space = JCS_GRAYSCALE;
        cinfo->input_components = 1;
    }
    // Reads in_color_space, so that is set above, and resets the other parameters, so every choice
    // below has to follow it.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, options.quality, TRUE);
    cinfo->dct_method = options.dct == KIVCODEC_DCT_FAST    ? JDCT_IFAST
                        : options.dct == KIVCODEC_DCT_FLOAT ? JDCT_FLOAT
                                                            : JDCT_ISLOW;
    if (grey) {
        jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
    } else {
        // The defaults leave chroma at 1x1, so the luma factors alone fix the sampling: 2x2 is
        // 4:2:0, 2x1 is 4:2:2, 1x1 is 4:4:4. YUV input keeps its own layout's sampling whatever
        // the options ask.
        int h = 2, v = 2;
        if (family == Family::Yuv422Packed || (family == Family::Rgb && options.sampling == KIVCODEC_SAMPLING_422))
            v = 1;
        if (family == Family::Rgb && options.sampling == KIVCODEC_SAMPLING_444) h = v = 1;
        cinfo->comp_info[0].h_samp_factor = h;
        cinfo->comp_info[0].v_samp_factor = v;
    }
    cinfo->raw_data_in = yuv ? TRUE : FALSE;
    // The scan script is built from the component count and colour space, so this must come after
    // the grey choice.
    if (options.flags & KIVCODEC_ENCODE_PROGRESSIVE) jpeg_simple_progression(cinfo);
    cinfo->optimize_coding = (options.flags & KIVCODEC_ENCODE_OPTIMIZE) ? TRUE : FALSE;
    cinfo->restart_in_rows = options.restart_rows;
    cinfo->density_unit = static_cast<UINT8>(options.density_unit);
    // A record filled with zeros rather than by its init function asks for JFIF's 1:1.
    cinfo->X_density = static_cast<UINT16>(options.x_density ? options.x_density : 1);
    cinfo->Y_density = static_cast<UINT16>(options.y_density ? options.y_density : 1);
}

void writeMetadata(j_compress_ptr cinfo, const kivcodec_encode_options& options) {
    for (uint32_t i = 0; i < options.segment_count; ++i) {
        const kivcodec_segment& s = options.segments[i];
        jpeg_write_marker(cinfo, static_cast<int>(s.marker), s.data, s.length);
    }
    // An empty profile is skipped because libjpeg raises an error for one of zero length.
    if (options.icc_length) jpeg_write_icc_profile(cinfo, options.icc_profile, options.icc_length);
}

RowFeeder::RowFeeder(const kivcodec_planes& image, bool greyOut)
    : mImage(image),
      mGreyOut(greyOut),
      mRaw(familyOf(image.format) == Family::Yuv420 || familyOf(image.format) == Family::Yuv422Packed),
      m420(familyOf(image.format) == Family::Yuv420) {
    if (!mRaw) return;
    // One row of MCUs: 16 lines for 4:2:0, 8 for 4:2:2 or for luma alone.
    mBandLines = greyOut ? DCTSIZE : m420 ? 2 * DCTSIZE : DCTSIZE;
    const std::size_t w = static_cast<std::size_t>(image.width);
    const std::size_t block = greyOut ? DCTSIZE : 2 * DCTSIZE;
    // Rounds up to whole MCUs: 100 pixels become 112 luma and 56 chroma samples, or 104 when only
    // grey is written.
    mPaddedWidth = (w + block - 1) / block * block;
    mPaddedChromaWidth = mPaddedWidth / 2;
}

// The row pointers in mRows point into mScratch and mPlanes into mRows, so neither vector may be
// resized afterwards. A 100 pixel wide 4:2:0 image takes 112 * 16 + 2 * 56 * 8 = 2688 bytes and 32
// row pointers.
bool RowFeeder::prepare() {
    if (!mRaw) return true;
    const int chromaRows = mGreyOut ? 0 : DCTSIZE;
    try {
        mScratch.resize(mPaddedWidth * mBandLines + 2 * mPaddedChromaWidth * chromaRows);
        mRows.resize(static_cast<std::size_t>(mBandLines + 2 * chromaRows));
    } catch (...) {
        return false;
    }
    uint8_t* at = mScratch.data();
    JSAMPROW* row = mRows.data();
    mPlanes[0] = row;
    for (int r = 0; r < mBandLines; ++r, at += mPaddedWidth) *row++ = at;
    for (int c = 1; c <= 2 && chromaRows; ++c) {
        mPlanes[c] = row;
        for (int r = 0; r < chromaRows; ++r, at += mPaddedChromaWidth) *row++ = at;
    }
    return true;
}

namespace {

// A row of `count` samples padded to `padded` by repeating its last one.
void padRow(uint8_t* row, std::size_t count, std::size_t padded) {
    // Needs at least one real sample whenever padding is due, since it reads row[count - 1].
    if (count < padded) std::memset(row + count, row[count - 1], padded - count);
}

}  // namespace

// One row of MCUs in libjpeg's raw planes: lines below the image repeat the last one, columns
// past its right edge the last column, as libjpeg pads the pictures it downsamples itself.
void RowFeeder::fillBand(int top) {
    const int w = mImage.width, h = mImage.height;
    const int cw = (w + 1) / 2;
    const int chromaRows = m420 ? (h + 1) / 2 : h;
    const bool packed = !m420;
    for (int r = 0; r < mBandLines; ++r) {
        const int line = std::min(top + r, h - 1);
        const uint8_t* src = mImage.data[0] + static_cast<std::size_t>(line) * mImage.stride[0];
        uint8_t* y = mPlanes[0][r];
        // Luma sits on the even bytes: pixel 5 is read from 4 * 2 + 2 = byte 10.
        if (packed)
            for (int x = 0; x < w; ++x) y[x] = src[4 * (x / 2) + 2 * (x & 1)];
        else
            std::memcpy(y, src, static_cast<std::size_t>(w));
        padRow(y, static_cast<std::size_t>(w), mPaddedWidth);
    }
    if (mGreyOut) return;
    // Two luma lines share a chroma row in 4:2:0, so `top` must be even; feed steps by 16 there.
    const int firstChroma = m420 ? top / 2 : top;
    const uint32_t f = mImage.format;
    for (int r = 0; r < DCTSIZE; ++r) {
        const int row = std::min(firstChroma + r, chromaRows - 1);
        uint8_t* cb = mPlanes[1][r];
        uint8_t* cr = mPlanes[2][r];
        if (isPlanar420(f)) {
            const int uPlane = isVFirst(f) ? 2 : 1, vPlane = 3 - uPlane;
            std::memcpy(cb, mImage.data[uPlane] + static_cast<std::size_t>(row) * mImage.stride[uPlane],
                        static_cast<std::size_t>(cw));
            std::memcpy(cr, mImage.data[vPlane] + static_cast<std::size_t>(row) * mImage.stride[vPlane],
                        static_cast<std::size_t>(cw));
        } else if (isSemiPlanar420(f)) {
            const uint8_t* pairs = mImage.data[1] + static_cast<std::size_t>(row) * mImage.stride[1];
            const int u = isVFirst(f) ? 1 : 0;
            for (int x = 0; x < cw; ++x) {
                cb[x] = pairs[2 * x + u];
                cr[x] = pairs[2 * x + 1 - u];
            }
        } else {
            const uint8_t* quads = mImage.data[0] + static_cast<std::size_t>(row) * mImage.stride[0];
            // Each four-byte group carries chroma in bytes 1 and 3. With U first, Cb comes from 4x
            // + 1 and Cr from 4x + 3; with V first they swap.
            const int u = isVFirst(f) ? 3 : 1;
            for (int x = 0; x < cw; ++x) {
                cb[x] = quads[4 * x + u];
                cr[x] = quads[4 * x + 4 - u];
            }
        }
        padRow(cb, static_cast<std::size_t>(cw), mPaddedChromaWidth);
        padRow(cr, static_cast<std::size_t>(cw), mPaddedChromaWidth);
    }
}

void RowFeeder::feed(j_compress_ptr cinfo, int top, int lines) {
    if (!mRaw) {
        JSAMPROW rows[16];
        for (int line = top; line < top + lines;) {
            const int n = std::min(16, top + lines - line);
            for (int i = 0; i < n; ++i)
                rows[i] = mImage.data[0] +
                          static_cast<std::size_t>(line + i) * static_cast<std::size_t>(mImage.stride[0]);
            // Advances by the rows libjpeg actually took, and the next pass rebuilds its pointers
            // from there.
            line += static_cast<int>(jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(n)));
        }
        return;
    }
    // Every call hands over a full band, as the raw interface demands, even when fewer lines
    // remain: 100 lines of 4:2:0 take seven calls. A range that ends above the image's bottom must
    // therefore be a whole number of bands.
    for (int line = top; line < top + lines; line += mBandLines) {
        fillBand(line);
        jpeg_write_raw_data(cinfo, mPlanes, static_cast<JDIMENSION>(mBandLines));
    }
}

}  // namespace codec
}  // namespace kiv
