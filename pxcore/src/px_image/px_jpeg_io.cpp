// JPEG records, stream decoding and image files. JPEG streams go first through the library's own
// one-call functions, reached through the dynamic loader by the library's file name; everything
// else, and every stream that path cannot take, through the 2D layer's decoder and encoders.
#include "PXImageOps.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "PXImage.h"
#include "RWLog.h"
#include "codec/kivcodec/memory_advice.h"
#include "diag/decode_limits.h"
#include "diag/fourcc_text.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_image_report.h"
#include "platform/skia/SkBitmap.h"
#include "platform/skia/SkCanvas.h"
#include "platform/skia/SkImageDecoder.h"
#include "platform/skia/SkImageEncoder.h"
#include "platform/skia/out_of_memory.h"

using kiv::skia::SkBitmap;
using kiv::skia::SkCanvas;
using kiv::skia::SkImageDecoder;
using kiv::skia::SkImageEncoder;

namespace {

// The library's own file. Its SONAME is exactly this name, so the loader answers from the copy
// already in the process, wherever it was loaded from.
const char kOwnLibrary[] = "libkivjpeginterface.so";

using FastJpegEncodeFn = void* (*)(const void*, int, int, unsigned, int*, int);
using FastJpegDecodeFn = void* (*)(const void*, int, int*, int*, unsigned);

int qualityInRange(int quality) { return quality < 1 || quality > 100 ? 85 : quality; }

// Opens the library's own file for one call and closes it when done. Immediate binding, local
// symbols: the opening only raises the loader's count of a library that is already loaded.
class OwnLibrary {
public:
    OwnLibrary() : mHandle(dlopen(kOwnLibrary, RTLD_NOW | RTLD_LOCAL)) {}
    ~OwnLibrary() {
        if (mHandle) dlclose(mHandle);
    }
    OwnLibrary(const OwnLibrary&) = delete;
    OwnLibrary& operator=(const OwnLibrary&) = delete;

    template <typename Function>
    Function find(const char* name) const {
        return mHandle ? reinterpret_cast<Function>(dlsym(mHandle, name)) : nullptr;
    }

private:
    void* mHandle;
};

// The one-call encoder reads a 4:2:0 image's chroma right behind its luma. A record whose chroma
// lies elsewhere is handed over as a packed copy; null when the copy cannot be made.
unsigned char* packedChromaCopy(const PXImage* img) {
    const size_t luma = static_cast<size_t>(img->width) * static_cast<size_t>(img->height);
    const size_t required = static_cast<size_t>(PXImage_requiredSize(img->width, img->height, img->format));
    unsigned char* packed = static_cast<unsigned char*>(malloc(required));
    if (!packed) return nullptr;
    memcpy(packed, img->data, luma);
    memcpy(packed + luma, img->data + img->chromaOffset, required - luma);
    return packed;
}

bool chromaApart(const PXImage* img) {
    return kiv::isYuv420(img->format) && img->chromaOffset != 0 &&
           static_cast<int64_t>(img->chromaOffset) != static_cast<int64_t>(img->width) * img->height;
}

void* encodeWithOwnLibrary(const PXImage* img, int quality, int* streamSize) {
    // A known layout is read only as far as the record's buffer reaches.
    if (kiv::isKnownFormat(img->format) && !kiv::pxcore::holdsItsPixels(img)) return nullptr;
    const OwnLibrary library;
    const FastJpegEncodeFn encode = library.find<FastJpegEncodeFn>("fastJpegEncode");
    if (!encode) return nullptr;
    if (!chromaApart(img)) return encode(img->data, img->width, img->height, img->format, streamSize, quality);
    unsigned char* packed = packedChromaCopy(img);
    if (!packed) return nullptr;
    void* stream = encode(packed, img->width, img->height, img->format, streamSize, quality);
    free(packed);
    return stream;
}

// On success the record owns the decoded pixels; its width and height fields receive the
// dimensions directly, as the one-call decoder reports them. The one-call decoder's buffer holds
// at least the size the header requires, every byte of it defined.
bool decodeWithOwnLibrary(PXImage* img, const void* buffer, unsigned length) {
    if (length > static_cast<unsigned>(INT_MAX)) return false;
    const OwnLibrary library;
    const FastJpegDecodeFn decode = library.find<FastJpegDecodeFn>("fastJpegDecode");
    if (!decode) return false;
    void* pixels = decode(buffer, static_cast<int>(length), &img->width, &img->height, img->format);
    if (!pixels) return false;
    PXImage_deallocate(img);
    img->data = static_cast<decltype(img->data)>(pixels);
    img->wrapped = 0;
    // A header-only record keeps whatever size it recorded through the drop; the decoded buffer
    // holds at least what its header requires, chroma behind the luma.
    img->size = 0;
    img->chromaOffset = 0;
    return true;
}

bool isJpegStream(const void* buffer, unsigned length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    return length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// Bytes that a record's buffer is known to hold: the recorded size, or the required size of its
// header. 0 without a buffer.
int64_t capacityOf(const PXImage* img) {
    if (!img->data) return 0;
    if (img->size != 0) return img->size;
    return PXImage_requiredSize(img->width, img->height, img->format);
}

// A temporary RGBA image of the given size for one call, either over a buffer of its own or over
// the pixels of an RGBA target record. An own buffer is freed with the temporary.
class RgbaTemporary {
public:
    ~RgbaTemporary() { PXImage_destroy(mImage); }

    // A buffer of its own, as allocation of a header-only record gives it; the negative code of
    // that allocation on failure.
    int allocate(int width, int height) {
        mImage = PXImage_createEmpty(width, height, PX_FORMAT_RGBA);
        if (!mImage) return PX_REPORT(PX_ERROR_ALLOC_FAILED);
        const int allocated = PXImage_allocate(mImage);
        if (allocated < 0) return allocated;
        mCapacity = mImage->size;
        // Written whole at once by the conversion: tens of megabytes of 4 KiB first-touch faults
        // cost more than the copy into them.
        kiv::codec::adviseHugePages(mImage->data, static_cast<size_t>(mCapacity));
        return 0;
    }

    // 0, or the code of a record that could not be made.
    int wrap(PXImage* target, int64_t capacity) {
        mImage = PXImage_createWrap(target->data, target->width, target->height, PX_FORMAT_RGBA, 0, 0);
        if (!mImage) return PX_REPORT(PX_ERROR_ALLOC_FAILED);
        mCapacity = capacity;
        return 0;
    }

    PXImage* image() const { return mImage; }
    void* pixels() const { return mImage->data; }
    size_t capacity() const { return static_cast<size_t>(mCapacity); }
    bool wrapsTarget() const { return mImage->wrapped != 0; }

private:
    PXImage* mImage = nullptr;
    int64_t mCapacity = 0;
};

// Moves the decoded pixels into the temporary: a JPEG's by a plain copy, anything else read out
// through a canvas as unpremultiplied R, G, B, A.
bool copyOutDecoded(const SkBitmap& decoded, bool jpeg, const RgbaTemporary& rgba) {
    if (jpeg) return decoded.copyPixelsTo(rgba.pixels(), rgba.capacity(), 0, false);
    if (static_cast<int64_t>(rgba.capacity()) < 4 * static_cast<int64_t>(decoded.width()) * decoded.height()) {
        return false;
    }
    SkBitmap readOut;
    if (!readOut.setConfig(SkBitmap::kARGB_8888_Config, decoded.width(), decoded.height(), 0)) return false;
    readOut.setPixels(rgba.pixels());
    SkCanvas canvas(decoded);
    return canvas.readPixels(&readOut, 0, 0, SkCanvas::kRGBA_Unpremul_Config8888);
}

// An RGBA record's pixels for a JPEG decoded straight into them: its own buffer when that holds
// the picture, else, for a record without one, the buffer PXImage_allocate would give it, made
// here without a report so that a refusal leaves the usual decode to meet and report the failure.
struct RecordPixels {
    PXImage* img;
    int64_t capacity;  // of the record's buffer, measured before the decode
    unsigned char* made = nullptr;
    uint32_t madeSize = 0;
    int width = 0;
    int height = 0;
};

uint8_t* recordPixelsFor(void* context, int width, int height) {
    RecordPixels& target = *static_cast<RecordPixels*>(context);
    const int64_t need = 4 * static_cast<int64_t>(width) * height;
    target.width = width;
    target.height = height;
    if (target.img->data) return target.capacity >= need ? target.img->data : nullptr;
    const uint32_t amount = kiv::pxcore::allocationAmount(target.img->size, width, height, PX_FORMAT_RGBA);
    if (amount == 0 || amount < need) return nullptr;
    target.made = static_cast<unsigned char*>(malloc(static_cast<size_t>(amount)));
    target.madeSize = static_cast<uint32_t>(amount);
    return target.made;
}

void recordPixelsUntaken(void* context, uint8_t* pixels) {
    RecordPixels& target = *static_cast<RecordPixels*>(context);
    if (pixels == target.made) {
        free(target.made);
        target.made = nullptr;
    }
}

// A JPEG into an RGBA record without a bitmap in between. False with the record untouched when
// the 2D layer does not take the stream this way.
bool decodeJpegIntoRecord(PXImage* img, const void* buffer, unsigned length, int64_t capacity) {
    // A stream inside the record's own buffer would be overwritten while it is read.
    const uintptr_t streamStart = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t pixelsStart = reinterpret_cast<uintptr_t>(img->data);
    if (img->data && streamStart < pixelsStart + static_cast<uint64_t>(capacity) && pixelsStart < streamStart + length)
        return false;
    RecordPixels target{img, capacity};
    const kiv::skia::PixelMemory memory{&target, recordPixelsFor, recordPixelsUntaken};
    if (!SkImageDecoder::DecodeJpegInto(buffer, length, memory)) return false;
    img->width = target.width;
    img->height = target.height;
    if (target.made) {
        img->data = target.made;
        img->wrapped = 0;
        img->chromaOffset = 0;
        img->size = target.madeSize;
    }
    return true;
}

bool namesJpegFile(const char* path) { return strcasestr(path, ".jpeg") || strcasestr(path, ".jpg"); }

// fopen(path, "rb") that never waits: a FIFO (or a socket) would block the open until some
// writer appeared, and has no length to read anyway, so it is refused like a missing file.
FILE* openForReading(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

struct CloseFile {
    void operator()(FILE* file) const { fclose(file); }
};
struct FreeBytes {
    void operator()(unsigned char* bytes) const { free(bytes); }
};
using OpenFile = std::unique_ptr<FILE, CloseFile>;
using FileBytes = std::unique_ptr<unsigned char, FreeBytes>;

// Reads the whole file; null with `code` set when it cannot be opened, measured, held or read.
unsigned char* readWholeFile(const char* path, int* length, int* code) {
    const OpenFile file(openForReading(path));
    if (!file) {
        *code = PX_REPORT(PX_ERROR_IO_FAILED);
        return nullptr;
    }
    const int total = fsize(file.get());
    if (total <= 0) {
        *code = PX_REPORT(PX_ERROR_IO_FAILED);
        return nullptr;
    }
    FileBytes bytes(static_cast<unsigned char*>(malloc(static_cast<size_t>(total))));
    if (!bytes) {
        *code = PX_REPORT(PX_ERROR_ALLOC_FAILED);
        return nullptr;
    }
    size_t done = 0;
    while (done < static_cast<size_t>(total)) {
        const size_t got = fread(bytes.get() + done, 1, static_cast<size_t>(total) - done, file.get());
        if (got == 0) break;
        done += got;
    }
    // A file that does not deliver the bytes it measured cannot be read: nothing would fill the
    // rest of the buffer.
    if (done != static_cast<size_t>(total)) {
        *code = PX_REPORT(PX_ERROR_IO_FAILED);
        return nullptr;
    }
    *length = total;
    return bytes.release();
}

// Whether `length` bytes are the raw pixels of the record's header: the header describes an image
// and the file holds all of it, so that the record never owns fewer bytes than it says.
bool holdsRawPixels(const PXImage* img, int length) {
    if (img->width <= 0 || img->height <= 0) return false;
    // A header-only record keeps the size it records once it takes the file: the file must hold
    // that much too.
    const int64_t kept = img->data ? 0 : static_cast<int64_t>(img->size);
    const int required = PXImage_requiredSize(img->width, img->height, img->format);
    if (required > 0) return length >= required && length >= kept;
    return img->size != 0 && static_cast<int64_t>(length) >= static_cast<int64_t>(img->size);
}

// The 2D layer reports only failure; a refusal by a decode limit it leaves noted is logged here,
// once. True when the image was refused so: its header was read, it is no raw data.
bool logRefusalByLimit() {
    const kiv::DecodeRefusal refusal = kiv::takeDecodeRefusal();
    if (refusal.limit == kiv::DecodeLimit::None) return false;
    char line[160];
    kiv::describeRefusal(refusal, line, sizeof line);
    RW_LogMsg(RW_LOG_ERROR, "%s", line);
    return true;
}

// What a failed decode must leave as it found it.
struct RecordFields {
    unsigned char* data;
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t wrapped;
    uint32_t size;
    uint32_t chromaOffset;
};

RecordFields fieldsOf(const PXImage* img) {
    return RecordFields{img->data, img->width, img->height, img->format, img->wrapped, img->size, img->chromaOffset};
}

// Puts the record back as it was; a buffer the call made for it is freed. The record's own buffer
// is never dropped before a decode has succeeded, so any other buffer is the call's.
void restoreFields(PXImage* img, const RecordFields& before) {
    if (img->data != before.data && img->wrapped == 0) free(img->data);
    img->data = before.data;
    img->width = before.width;
    img->height = before.height;
    img->format = before.format;
    img->wrapped = before.wrapped;
    img->size = before.size;
    img->chromaOffset = before.chromaOffset;
}

// Decodes the stream into the record; `streamRead` tells whether a decoder read it as an image
// (or ran out of memory reading it), whatever happened to the pixels afterwards.
int decodeStream(PXImage* img, const void* buffer, unsigned length, bool* streamRead) {
    *streamRead = false;
    const bool jpeg = isJpegStream(buffer, length);
    // A buffer the record already has is measured before the decode replaces its dimensions.
    const int64_t capacityBefore = capacityOf(img);

    kiv::takeDecodeRefusal();  // an earlier call's is no concern of this one
    if (jpeg && img->format != 0 && decodeWithOwnLibrary(img, buffer, length)) {
        *streamRead = true;
        return 0;
    }
    // The one-call decoder named the limit that refused the image; the 2D layer would only
    // refuse it again.
    if (kiv::takeDecodeRefusal().limit != kiv::DecodeLimit::None) {
        *streamRead = true;
        return PX_REPORT(PX_ERROR_CODEC_FAILED);
    }

    if (jpeg && img->format == PX_FORMAT_RGBA && decodeJpegIntoRecord(img, buffer, length, capacityBefore)) {
        *streamRead = true;
        return 0;
    }
    SkBitmap decoded;
    kiv::skia::takeOutOfMemory();  // what an earlier decode ran into is no concern of this one
    if (!SkImageDecoder::DecodeMemory(buffer, length, &decoded, SkBitmap::kNo_Config,
                                      SkImageDecoder::kDecodePixels_Mode, nullptr)) {
        // A stream the layer ran out of memory on may well be an image: it is no raw data.
        const bool refusedByLimit = logRefusalByLimit();
        const bool outOfMemory = kiv::skia::takeOutOfMemory();
        *streamRead = refusedByLimit || outOfMemory;
        return PX_REPORT(PX_ERROR_CODEC_FAILED);
    }
    *streamRead = true;
    img->width = decoded.width();
    img->height = decoded.height();

    int64_t capacity = capacityBefore;
    if (!img->data) {
        const int allocated = PXImage_allocate(img);
        if (allocated < 0) return allocated;
        capacity = allocated;
    }

    RgbaTemporary rgba;
    if (img->format == PX_FORMAT_RGBA) {
        const int made = rgba.wrap(img, capacity);
        if (made < 0) return made;
    } else {
        const int64_t need = PXImage_requiredSize(img->width, img->height, img->format);
        if (need > 0 && need > capacity) return PX_REPORT(PX_ERROR_INVALID_SIZE);
        const int made = rgba.allocate(img->width, img->height);
        if (made < 0) return made;
    }
    if (!copyOutDecoded(decoded, jpeg, rgba)) return PX_REPORT(PX_ERROR_CODEC_FAILED);
    if (rgba.wrapsTarget()) return 0;
    return PXImage_convert(rgba.image(), img);
}


// decodeStream() for the entry points: on any failure the record is exactly as it was before the
// call (header, buffer, recorded size, chroma offset), so that a caller may go on using it.
// `left`, when given, receives the record's fields as the failed decode left them.
int decodeStreamOrKeep(PXImage* img, const void* buffer, unsigned length, bool* streamRead,
                       RecordFields* left = nullptr) {
    const RecordFields before = fieldsOf(img);
    const int code = decodeStream(img, buffer, length, streamRead);
    if (code == 0) return 0;
    if (left) *left = fieldsOf(img);
    restoreFields(img, before);
    return code;
}

}  // namespace

PXImage* PXImage_encodeToJpeg(const PXImage* img, int quality) {
    if (!img || !img->data) return nullptr;
    quality = qualityInRange(quality);
    int streamSize = 0;
    void* stream = nullptr;
    if (img->width != 0 && img->height != 0 && img->format != 0) {
        stream = encodeWithOwnLibrary(img, quality, &streamSize);
    }
    // An empty stream is no JPEG; a stream the record cannot be made for is given back.
    PXImage* jpeg = stream && streamSize > 0 ? PXImage_createEmpty(img->width, img->height, PX_FORMAT_JPEG) : nullptr;
    if (!jpeg) {
        free(stream);
        RW_LogMsg(4, "Encoding failed (%dx%d %4.4s)", img->width, img->height, kiv::fourccText(img->format));
        return nullptr;
    }
    jpeg->data = static_cast<decltype(jpeg->data)>(stream);
    jpeg->wrapped = 0;
    jpeg->size = static_cast<unsigned>(streamSize);
    jpeg->chromaOffset = 0;
    return jpeg;
}

int PXImage_decodeFromJpeg(PXImage* img, const void* buffer, unsigned length) {
    if (!buffer || !img || length == 0) return PX_REPORT(PX_ERROR_NULL_PARAM);
    bool streamRead = false;
    return decodeStreamOrKeep(img, buffer, length, &streamRead);
}

int PXImage_saveToFile(const PXImage* img, const char* path, int quality) {
    if (!img) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (!path) return PX_REPORT(PX_ERROR_NULL_PARAM);
    quality = qualityInRange(quality);
    const SkImageEncoder::Type type = namesJpegFile(path) ? SkImageEncoder::kJPEG_Type : SkImageEncoder::kPNG_Type;

    RgbaTemporary rgba;
    const int made = rgba.allocate(img->width, img->height);
    if (made < 0) return made;
    const int converted = PXImage_convert(img, rgba.image());
    if (converted < 0) return converted;

    SkBitmap bitmap;
    bool written = bitmap.setConfig(SkBitmap::kARGB_8888_Config, rgba.image()->width, rgba.image()->height, 0);
    if (written) {
        bitmap.setPixels(rgba.pixels());
        written = SkImageEncoder::EncodeFile(path, bitmap, type, quality);
    }
    if (!written) {
        RW_LogMsg(4, "Failed to save RGBA image with Skia!");
        return PX_REPORT(PX_ERROR_NOT_IMPLEMENTED);
    }
    return 0;
}

int PXImage_loadFromFile(PXImage* img, const char* path) {
    if (!path || !img) return PX_REPORT(PX_ERROR_NULL_PARAM);
    int length = 0;
    int code = 0;
    unsigned char* bytes = readWholeFile(path, &length, &code);
    if (!bytes) return code;

    bool streamRead = false;
    RecordFields left{};
    const int decoded = decodeStreamOrKeep(img, bytes, static_cast<unsigned>(length), &streamRead, &left);
    if (decoded == 0) {
        free(bytes);
        return 0;
    }
    // The raw fallback judges the header as the failed decode left it: a JPEG record holding the
    // file takes the dimensions its stream declares. Refused, the record gets its own back.
    const int32_t keptWidth = img->width;
    const int32_t keptHeight = img->height;
    img->width = left.width;
    img->height = left.height;
    // A pixel format takes the file as raw pixels only when no decoder could read it: an image
    // that was read but could not be given in the wanted format keeps that failure, as its encoded
    // bytes are no pixels of the dimensions the decode left in the header. A record that is no
    // pixel format (a JPEG record) holds the file's bytes whatever they are, and records their
    // length.
    const bool pixelFormat = kiv::isKnownFormat(img->format);
    if ((!streamRead || !pixelFormat) && holdsRawPixels(img, length)) {
        RW_LogMsg(1, "Decoding as raw image: %dx%d '%4.4s'", img->width, img->height, kiv::fourccText(img->format));
        PXImage_deallocate(img);
        img->data = static_cast<decltype(img->data)>(static_cast<void*>(bytes));
        img->wrapped = 0;
        if (!pixelFormat) img->size = static_cast<unsigned>(length);
        return 0;
    }
    img->width = keptWidth;
    img->height = keptHeight;
    free(bytes);
    return decoded;
}

int fsize(FILE* stream) {
    const long position = ftell(stream);
    if (fseek(stream, 0, SEEK_END) != 0) return -1;
    const long length = ftell(stream);
    if (fseek(stream, position, SEEK_SET) != 0) return -1;
    // A length that an int cannot carry is no length.
    if (length < 0 || length > INT_MAX) return -1;
    return static_cast<int>(length);
}
