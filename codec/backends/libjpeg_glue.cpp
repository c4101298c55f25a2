// The libjpeg glue shared by the encoder and the decoder backends.
#include "codec/backends/libjpeg_glue.h"

#include <android/log.h>

#include "codec/backends/libjpeg_arena.h"

namespace kiv {
namespace libjpeg {

namespace {

// Supplied whenever the decompressor asks for more data than the buffer holds.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

template <typename Manager>
Manager* allocatePermanent(j_common_ptr cinfo) {
    return static_cast<Manager*>((*cinfo->mem->alloc_small)(cinfo, JPOOL_PERMANENT, sizeof(Manager)));
}

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<memory_destination_mgr*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
    dest->written = 0;
}

// The buffer cannot grow: rewind and report that nothing could be emptied. While markers are
// written libjpeg takes that as an error; during the bands it suspends.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<memory_destination_mgr*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
    return FALSE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<memory_destination_mgr*>(cinfo->dest);
    dest->written = dest->capacity - dest->pub.free_in_buffer;
}


// libjpeg's own messages (the first warning of an operation, traces) would go straight to
// standard error; they go to the Android log instead, which keeps them under its minimum priority.
void logLibjpegMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s", text);
}

}  // namespace

void bindCompress(jpeg_compress_struct* cinfo, jpeg_error_mgr* jerr, void (*errorExit)(j_common_ptr), void* codec) {
    jpeg_destroy_compress(cinfo);  // nothing to do unless a memory manager is live
    cinfo->err = jpeg_std_error(jerr);
    jerr->error_exit = errorExit;
    jerr->output_message = logLibjpegMessage;
    // The creation call keeps err and client_data: bound before it, an error raised while the
    // object is being created already finds its way back to the codec.
    cinfo->client_data = codec;
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    cinfo->client_data = codec;
}

void bindDecompress(jpeg_decompress_struct* cinfo, jpeg_error_mgr* jerr, void (*errorExit)(j_common_ptr), void* codec) {
    jpeg_destroy_decompress(cinfo);  // nothing to do unless a memory manager is live
    cinfo->err = jpeg_std_error(jerr);
    jerr->error_exit = errorExit;
    jerr->output_message = logLibjpegMessage;
    // The creation call keeps err and client_data: bound before it, an error raised while the
    // object is being created already finds its way back to the codec.
    cinfo->client_data = codec;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    cinfo->client_data = codec;
}

void bindKeptDecompress(jpeg_decompress_struct* cinfo, jpeg_error_mgr* jerr, void (*errorExit)(j_common_ptr),
                        void* codec, bool& created) {
    cinfo->err = jpeg_std_error(jerr);
    jerr->error_exit = errorExit;
    jerr->output_message = logLibjpegMessage;
    cinfo->client_data = codec;
    if (created) return;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    created = true;
    cinfo->client_data = codec;
    useArenaMemory(reinterpret_cast<j_common_ptr>(cinfo));
}

void logJpegError(j_common_ptr cinfo) {
    const jpeg_error_mgr* err = cinfo->err;
    const int code = err->msg_code;
    // Codes outside the table get its first entry, the "bogus message code" template.
    const bool known = code >= 0 && code <= err->last_jpeg_message && err->jpeg_message_table[code];
    const char* text = err->jpeg_message_table[known ? code : 0];
    __android_log_print(ANDROID_LOG_ERROR, kTag, "JPEG ERROR: %d: %s", code, text);
}

void logRecovered(int code) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "An error was encountered while encoding JPEG data: %d. Aborting.",
                        code);
}

void initSource(j_decompress_ptr) { __android_log_print(ANDROID_LOG_DEBUG, kTag, "Initializing jpeg decoder source"); }

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "Filling input buffer. This function should not be called, returning JPEG EOI.");
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long numBytes) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Skipping %ld bytes from input data", numBytes);
    if (numBytes <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    std::size_t skip = static_cast<unsigned long>(numBytes);
    if (skip > src->bytes_in_buffer) {
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "Trying to read %ld bytes but there are only %u bytes left in buffer", numBytes,
                            static_cast<unsigned>(src->bytes_in_buffer));
        skip = src->bytes_in_buffer;
    }
    src->next_input_byte += skip;
    src->bytes_in_buffer -= skip;
}

boolean resyncToRestart(j_decompress_ptr cinfo, int desired) {
    auto* src = reinterpret_cast<memory_source_mgr*>(cinfo->src);
    if (++src->resyncs <= kLoggedResyncs)
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "Resync to restart: %d", desired);
    return jpeg_resync_to_restart(cinfo, desired);
}

void logResyncSummary(j_decompress_ptr cinfo) {
    const auto* src = reinterpret_cast<const memory_source_mgr*>(cinfo->src);
    if (!src || src->pub.resync_to_restart != resyncToRestart || src->resyncs <= kLoggedResyncs) return;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Resync to restart: ... %lu more resyncs",
                        src->resyncs - kLoggedResyncs);
}

void logRefusal(const DecodeRefusal& refusal) {
    char line[160];
    describeRefusal(refusal, line, sizeof line);
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s", line);
}

void termSource(j_decompress_ptr) { __android_log_print(ANDROID_LOG_DEBUG, kTag, "Terminating jpeg decoder source"); }

bool installMemorySource(j_decompress_ptr cinfo, const unsigned char* data, std::size_t size) {
    if (!cinfo->src) {
        auto* created = allocatePermanent<memory_source_mgr>(reinterpret_cast<j_common_ptr>(cinfo));
        if (!created) return false;
        cinfo->src = &created->pub;
    }
    reinterpret_cast<memory_source_mgr*>(cinfo->src)->resyncs = 0;
    jpeg_source_mgr* src = cinfo->src;
    src->init_source = initSource;
    src->fill_input_buffer = fillInputBuffer;
    src->skip_input_data = skipInputData;
    src->resync_to_restart = resyncToRestart;
    src->term_source = termSource;
    src->next_input_byte = data;
    src->bytes_in_buffer = size;
    return true;
}

bool installMemoryDestination(j_compress_ptr cinfo, unsigned char* buffer, std::size_t capacity) {
    if (!cinfo->dest) {
        auto* created = allocatePermanent<memory_destination_mgr>(reinterpret_cast<j_common_ptr>(cinfo));
        if (!created) return false;
        cinfo->dest = &created->pub;
    }
    auto* dest = reinterpret_cast<memory_destination_mgr*>(cinfo->dest);
    dest->buffer = buffer;
    dest->capacity = capacity;
    dest->written = 0;
    dest->pub.next_output_byte = buffer;
    dest->pub.free_in_buffer = capacity;
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = termDestination;
    return true;
}

std::size_t destinationWritten(j_compress_ptr cinfo) {
    return reinterpret_cast<memory_destination_mgr*>(cinfo->dest)->written;
}

}  // namespace libjpeg
}  // namespace kiv
