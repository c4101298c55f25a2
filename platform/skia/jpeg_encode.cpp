// JPEG encoding through libjpeg's colour-converting interface: JCS_EXT_RGBA scanlines are read
// straight from the bitmap's rows; compressed bytes go to the stream in blocks.
#include <string.h>

#include <new>

#include "platform/skia/image_codecs.h"
#include "platform/skia/jpeg_error.h"

namespace kiv {
namespace skia {
namespace codec {

namespace {

constexpr size_t kBlockSize = 16384;

// Kept on the heap by encodeJpeg, which fills in the callbacks; the three functions below cast
// info->dest back to this type to reach the stream and the block.
struct StreamDestination {
    jpeg_destination_mgr pub;  // first: libjpeg hands back a pointer to it
    SkWStream* stream;
    JOCTET block[kBlockSize];
};

void initDestination(j_compress_ptr info) {
    StreamDestination* dest = reinterpret_cast<StreamDestination*>(info->dest);
    dest->pub.next_output_byte = dest->block;
    dest->pub.free_in_buffer = kBlockSize;
}

// Called when the block is full. A failed write leaves through ERREXIT, which jumps to
// encodeJpeg's recovery point and does not return; after a good write the whole block is free
// again.
boolean emptyOutputBuffer(j_compress_ptr info) {
    StreamDestination* dest = reinterpret_cast<StreamDestination*>(info->dest);
    // libjpeg asks for a full block to be written, whatever free_in_buffer says.
    if (!dest->stream->write(dest->block, kBlockSize)) ERREXIT(info, JERR_FILE_WRITE);
    initDestination(info);
    return TRUE;
}

void termDestination(j_compress_ptr info) {
    StreamDestination* dest = reinterpret_cast<StreamDestination*>(info->dest);
    // With 16000 bytes still free, 16384 - 16000 = 384 bytes are left to write. A block emptied
    // just before has all 16384 free, so nothing is written.
    const size_t pending = kBlockSize - dest->pub.free_in_buffer;
    if (pending > 0 && !dest->stream->write(dest->block, pending)) ERREXIT(info, JERR_FILE_WRITE);
}

}  // namespace

bool encodeJpeg(SkWStream* stream, const SkBitmap& bitmap, int quality) {
    if (stream == nullptr || bitmap.isNull()) return false;
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;

    jpeg_compress_struct info;
    JpegErrorManager errors;
    // Allocated before setjmp and never reassigned, so the pointer still holds its value after a
    // longjmp and the recovery branch can delete it.
    StreamDestination* destination = new (std::nothrow) StreamDestination;
    if (destination == nullptr) return false;
    // Zeroed before err is set, which the memset would otherwise wipe, and so that
    // jpeg_destroy_compress finds no memory manager if creation itself fails.
    memset(&info, 0, sizeof info);
    info.err = installJpegErrorManager(&errors);
    if (setjmp(errors.recovery)) {
        jpeg_destroy_compress(&info);
        delete destination;
        return false;
    }
    jpeg_create_compress(&info);
    destination->pub.init_destination = initDestination;
    destination->pub.empty_output_buffer = emptyOutputBuffer;
    destination->pub.term_destination = termDestination;
    destination->stream = stream;
    info.dest = &destination->pub;

    info.image_width = static_cast<JDIMENSION>(bitmap.width());
    info.image_height = static_cast<JDIMENSION>(bitmap.height());
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality
    // tables, so the caller's quality comes after. TRUE there holds table entries to 255, as
    // baseline JPEG needs.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = bitmap.rowAddr(static_cast<int>(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing calls termDestination, which may still write and fail, so the destination must
    // outlive this call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    delete destination;
    stream->flush();
    return true;
}

}  // namespace codec
}  // namespace skia
}  // namespace kiv
