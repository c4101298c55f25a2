/*
 * Compresses and decompresses image records with the library's codecs, one caller at a time under
 * a shared lock. The automatic backend tries one-call functions in turn, while a named backend
 * fills a job structure, asks a factory for a codec, runs it synchronously and releases it. Images
 * are first brought to NV21 or BGRA, depending on the backend and on whether both sides are even.
 * Results go back as a byte vector or as a record the caller owns, and failures as a reason in
 * `error`.
 */
#include "jpeg_backend.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdlib>
#include <cstring>

#include "KivJpegCodec.h"
#include "PXImageOps.h"
#include "RWLog.h"
#include "fastjpeg.h"
#include "jpeg_file.h"
#include "record.h"

namespace kivjpeg {
namespace {

using android::KivJpegCodec;
using android::KivJpegDecoder;
using android::KivJpegEncoder;

// encodeJpeg and decodeJpeg handle Auto before a codec type is needed, so from them the default
// case is a mere fallback.
KivJpegCodec::TYPE typeOf(Backend b) {
    switch (b) {
        case Backend::Hw: return KivJpegCodec::TYPE_HW;
        case Backend::Sw: return KivJpegCodec::TYPE_SW;
        case Backend::ArcSoft: return KivJpegCodec::TYPE_ARCSOFT;
        case Backend::Quram: return KivJpegCodec::TYPE_QURAM;
        default: return KivJpegCodec::TYPE_AUTO;
    }
}

// For streams that come from malloc and so must go back through free rather than delete.
struct MallocDeleter {
    void operator()(void* p) const { free(p); }
};

// `img` itself when it already is in `fourcc` with its chroma after the luma, else a copy.
const PXImage* inFormat(const PXImage* img, unsigned fourcc, Record& holder) {
    if (img->format == fourcc && img->chromaOffset == 0) return img;
    // The copy belongs to `holder`, so the returned pointer is good only while `holder` lives. A
    // failed conversion gives null, which both callers check.
    holder.reset(PXImage_copyAndConvert(img, fourcc));
    return holder.get();
}

// NV21 stores one chroma pair for each 2x2 block of pixels, so an odd side would leave half a
// block.
bool evenSize(const PXImage* img) { return img->width % 2 == 0 && img->height % 2 == 0; }

// The layout handed to a codec: NV21 where the image allows it, else BGRA, which the Quram
// codec always wants.
unsigned encodeLayoutFor(const PXImage* img, Backend backend) {
    // For example 640x480 goes out as NV21 and 641x480 as BGRA, unless the backend is Quram, which
    // gets BGRA for both.
    if (backend == Backend::Quram || !evenSize(img)) return PX_FORMAT_BGRA;
    return PX_FORMAT_NV21;
}

// Tries the fast encoder first and the toolkit's encoder second. A failed conversion, a null
// stream or a length of zero all lead to the second attempt, so no reason is recorded here;
// encodeJpeg supplies one when both fail.
bool encodeAuto(const PXImage* img, int quality, std::vector<uint8_t>& jpeg) {
    Record holder;
    const unsigned layout = encodeLayoutFor(img, Backend::Auto);
    if (const PXImage* work = inFormat(img, layout, holder)) {
        int length = 0;
        const int size = static_cast<int>(PXImage_size(work));
        std::unique_ptr<void, MallocDeleter> stream(
            layout == PX_FORMAT_NV21
                ? fastJpegEncodeNV21(&length, work->data, size, work->width, work->height, quality)
                : fastJpegEncodeBGRA(&length, work->data, size, work->width, work->height, quality));
        if (stream && length > 0) {
            const auto* bytes = static_cast<const uint8_t*>(stream.get());
            // Copied out because the stream is freed when `stream` goes out of scope.
            jpeg.assign(bytes, bytes + length);
            return true;
        }
    }
    // The Quram codec, when some loaded library provides it.
    Record encoded(PXImage_encodeToJpeg(img, quality));
    // The encoded record carries the JPEG bytes in `data` and their count in `size`, not pixels.
    if (encoded && encoded->data && encoded->size > 0) {
        jpeg.assign(encoded->data, encoded->data + encoded->size);
        return true;
    }
    return false;
}

bool encodeWithType(const PXImage* img, Backend backend, int quality, std::vector<uint8_t>& jpeg, std::string& error) {
    const unsigned layout = encodeLayoutFor(img, backend);
    Record holder;
    const PXImage* work = inFormat(img, layout, holder);
    if (!work) {
        error = "cannot convert the image to " + formatName(layout);
        return false;
    }
    // Widened before multiplying, since the product of two ints could overflow. The check below
    // keeps the buffer size within an int, which allows up to 536,854,527 pixels.
    const long long pixels = static_cast<long long>(work->width) * work->height;
    if (pixels * 4 + 65536 > INT_MAX) {
        error = "image too large to encode";
        return false;
    }
    // The estimate leaves no room for the headers of a tiny image; never offer less than the
    // raw image's size plus room for tables.
    const int estimate = KivJpegEncoder::estimateEncodeBufSize(work->width, work->height, quality);
    // A 4000x3000 image gets at least 48,065,536 bytes. Both candidates fit an int by now, so
    // narrowing the larger one loses nothing.
    const int capacity = std::max<long long>(estimate, pixels * 4 + 65536);
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    // Value-initialised, so every field not set below is zero.
    android::jpeg_encoder job{};
    job.inBuf = work->data;
    job.inBufSize = static_cast<int>(PXImage_size(work));
    job.width = work->width;
    job.height = work->height;
    job.format = layout == PX_FORMAT_NV21 ? android::RAW_NV21 : android::RAW_BGRA;
    job.outBuf = out.data();
    job.outBufSize = capacity;
    job.quality = quality;
    // The factory is given the filled job to choose by, so size, format and buffers must be set
    // before this call.
    KivJpegEncoder* encoder = KivJpegEncoder::create(&job, typeOf(backend));
    if (!encoder) {
        error = std::string("no ") + backendName(backend) + " encoder takes " + std::to_string(job.width) + "x" +
                std::to_string(job.height) + " " + formatName(layout);
        return false;
    }
    const int status = encoder->startEncodeSync(job);
    // Released before the status is looked at, so that success and failure share one path.
    KivJpegEncoder::release(encoder);
    // The codec reports the stream length in `jpegSize`. It must lie within 1 and `capacity`, or
    // the copy below would read past the end of `out`.
    if (status != android::ERR_NONE || job.jpegSize <= 0 || job.jpegSize > capacity) {
        error = std::string(backendName(backend)) + " encoder failed with status " + std::to_string(status);
        return false;
    }
    jpeg.assign(out.begin(), out.begin() + job.jpegSize);
    return true;
}

PXImage* decodeWithType(const std::vector<uint8_t>& data, Backend backend, std::string& error) {
    JpegHeader header;
    // The codecs need an output buffer up front, so the size is taken from the frame header first,
    // and the pixel limit is applied before anything of that size is allocated.
    if (!readJpegHeader(data, header, error)) return nullptr;
    const int w = header.width, h = header.height;
    if (static_cast<long long>(w) * h > decodePixelLimit()) {
        error = std::to_string(w) + "x" + std::to_string(h) + " is more pixels than the limit of " +
                std::to_string(decodePixelLimit()) + " (KIV_MAX_PIXELS)";
        return nullptr;
    }
    // The toolkit converts 4:2:0 images of even sizes only; odd ones are asked for in BGRA.
    const bool even = w % 2 == 0 && h % 2 == 0;
    const bool bgra = backend == Backend::Quram || !even;
    const unsigned fourcc = bgra ? PX_FORMAT_BGRA : PX_FORMAT_NV21;
    Record img(PXImage_createNew(w, h, fourcc));
    if (!img) {
        error = "image too large";
        return nullptr;
    }
    android::jpeg_decoder job{};
    // The job's input field is a pointer to mutable bytes, hence the cast away from const.
    job.inBuf = const_cast<uint8_t*>(data.data());
    job.inBufSize = static_cast<int>(data.size());
    job.outBuf = img->data;
    job.outBufSize = static_cast<int>(img->size);
    job.format = bgra ? android::RAW_BGRA : android::RAW_NV21;
    job.width = w;
    job.height = h;
    KivJpegDecoder* decoder = KivJpegDecoder::create(&job, typeOf(backend));
    if (!decoder) {
        error = std::string("no ") + backendName(backend) + " decoder takes this image";
        return nullptr;
    }
    const int status = decoder->startDecodeSync(job);
    KivJpegDecoder::release(decoder);
    if (status != android::ERR_NONE) {
        error = std::string(backendName(backend)) + " decoder failed with status " + std::to_string(status);
        return nullptr;
    }
    // The codec may write back other dimensions than those asked for. They are accepted only if
    // the pixels still fit the record as allocated; its width, height and size are then updated
    // together so that they keep agreeing.
    if (job.width != w || job.height != h) {
        if (PXImage_requiredSize(job.width, job.height, fourcc) > static_cast<int>(img->size)) {
            error = "decoder reported a larger image than the frame header";
            return nullptr;
        }
        img->width = job.width;
        img->height = job.height;
        img->size = static_cast<uint32_t>(PXImage_requiredSize(job.width, job.height, fourcc));
    }
    // Gives the record up to the caller. On the error returns above, `img` still owns it and frees
    // it.
    return img.release();
}

}  // namespace

std::recursive_mutex& libraryLock() {
    // Created on the first call, which the language makes thread-safe for a local static.
    static std::recursive_mutex lock;
    return lock;
}

bool encodeJpeg(const PXImage* img, Backend backend, int quality, std::vector<uint8_t>& jpeg, std::string& error) {
    // Held until the return, so conversions, codec selection and the encoding itself run as one
    // unit.
    LibraryCall call(libraryLock());
    if (backend != Backend::Auto) return encodeWithType(img, backend, quality, jpeg, error);
    if (encodeAuto(img, quality, jpeg)) return true;
    error = "no JPEG encoder took the image";
    return false;
}

PXImage* decodeWithToolkit(const std::vector<uint8_t>& data, std::string& error) {
    // decodeJpeg already holds the lock when it comes here for the automatic backend. The mutex is
    // recursive so that this second locking by the same thread does not deadlock.
    LibraryCall call(libraryLock());
    // An empty record for the decoder to fill in. If even that cannot be created, the failure is
    // reported as an allocation error without calling the decoder.
    Record img(PXImage_createEmpty(0, 0, PX_FORMAT_RGBA));
    const int rc = img ? PXImage_decodeFromJpeg(img.get(), data.data(), static_cast<unsigned>(data.size()))
                       : PX_ERROR_ALLOC_FAILED;
    if (rc != 0) {
        error = "cannot decode: " + describeError(rc);
        return nullptr;
    }
    return img.release();
}

PXImage* decodeJpeg(const std::vector<uint8_t>& data, Backend backend, std::string& error) {
    LibraryCall call(libraryLock());
    if (backend == Backend::Auto) return decodeWithToolkit(data, error);
    return decodeWithType(data, backend, error);
}

// A code outside the list keeps its number in the text, so -99 would read "error -99" if no case
// has that value.
std::string describeError(int code) {
    switch (code) {
        case PX_ERROR_NULL_PARAM: return "missing image data";
        case PX_ERROR_INVALID_PARAM: return "invalid argument";
        case PX_ERROR_INVALID_SIZE: return "dimensions not possible for this format";
        case PX_ERROR_ALLOC_FAILED: return "out of memory";
        case PX_ERROR_UNSUPPORTED: return "unsupported format";
        case PX_ERROR_IO_FAILED: return "input/output error";
        case PX_ERROR_CODEC_FAILED: return "the data is not an image the library can decode";
        case PX_ERROR_NOT_IMPLEMENTED: return "the platform cannot write this file";
        default: return "error " + std::to_string(code);
    }
}

}  // namespace kivjpeg
