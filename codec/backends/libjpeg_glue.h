// What the libjpeg backends hand to libjpeg: binding a libjpeg object to its codec, the error
// message of a libjpeg error, the in-memory source and the in-memory destination.
#ifndef KIV_CODEC_BACKENDS_LIBJPEG_GLUE_H
#define KIV_CODEC_BACKENDS_LIBJPEG_GLUE_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "diag/decode_limits.h"

namespace kiv {
namespace libjpeg {

constexpr const char* kTag = "KivJpegLibjpeg";

// Statuses of the libjpeg backends' operations besides 0.
constexpr int kStatusFailed = 1;        // rejected job, allocation failure, undecodable image
constexpr int kStatusOutputBuffer = 5;  // no output buffer, or one too small for the image
constexpr int kStatusLibjpeg = 6;       // libjpeg raised an error, or the stream cannot be written

// The closing line of an operation that libjpeg sent back to its recovery point with `code`.
void logRecovered(int code);

// The one line that names the decode limit which refused an image (error priority).
void logRefusal(const DecodeRefusal& refusal);

// Source over the job's input buffer, with the count of restart resyncs of the job it reads for.
struct memory_source_mgr {
    jpeg_source_mgr pub;  // first, so that the record stands where libjpeg expects `src`
    unsigned long resyncs;
};

// A damaged stream can ask for a resync at every restart interval of the image it claims: each
// job logs its first kLoggedResyncs and then, at its end, one line counting the others.
constexpr unsigned long kLoggedResyncs = 100;
void logResyncSummary(j_decompress_ptr cinfo);

// Destination that lets the compressor write straight into the job's output buffer.
struct memory_destination_mgr {
    jpeg_destination_mgr pub;  // first, so that the record stands where libjpeg expects `dest`
    JOCTET* buffer;
    std::size_t capacity;
    std::size_t written;  // compressed bytes in `buffer` once compression has ended
};

// Fills `jerr` with libjpeg's standard handlers, makes it the object's error manager with
// `errorExit` in place of the standard exit, creates the object and points its client data at
// `codec`. An object still live from an earlier set-up (a prepare leaves it so) is destroyed
// first, so that creating it again drops none of its memory.
void bindCompress(jpeg_compress_struct* cinfo, jpeg_error_mgr* jerr, void (*errorExit)(j_common_ptr), void* codec);
void bindDecompress(jpeg_decompress_struct* cinfo, jpeg_error_mgr* jerr, void (*errorExit)(j_common_ptr), void* codec);

// The same binding for an object kept from one decode to the next: created (and put on the
// arena, codec/backends/libjpeg_arena.h) only while `created` is false, which it then sets, so
// that a kept object starts its next image with the memory of the last.
void bindKeptDecompress(jpeg_decompress_struct* cinfo, jpeg_error_mgr* jerr, void (*errorExit)(j_common_ptr),
                        void* codec, bool& created);

// Logs the error's code and the unformatted template of its message.
void logJpegError(j_common_ptr cinfo);

// Installs the in-memory source (a memory_source_mgr) over `data`; the data is read in place and,
// when it runs out, answered with an end-of-image marker. False when the manager cannot be
// allocated.
bool installMemorySource(j_decompress_ptr cinfo, const unsigned char* data, std::size_t size);

// Installs the in-memory destination over the caller's buffer. False when the manager cannot be
// allocated.
bool installMemoryDestination(j_compress_ptr cinfo, unsigned char* buffer, std::size_t capacity);

// Compressed bytes written, valid after jpeg_finish_compress.
std::size_t destinationWritten(j_compress_ptr cinfo);

// The source callbacks, reachable for tests that drive them directly.
void initSource(j_decompress_ptr cinfo);
boolean fillInputBuffer(j_decompress_ptr cinfo);
void skipInputData(j_decompress_ptr cinfo, long numBytes);
boolean resyncToRestart(j_decompress_ptr cinfo, int desired);
void termSource(j_decompress_ptr cinfo);

}  // namespace libjpeg
}  // namespace kiv

#endif
