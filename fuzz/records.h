// Image records described by fuzz input: width, height, format, recorded size and chroma offset
// all come from the input, and the buffer is exactly as long as the record claims (its recorded
// size; when it records none, what its header reaches), so that only the library's own faults
// show.
#ifndef KIV_FUZZ_RECORDS_H
#define KIV_FUZZ_RECORDS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PXImage.h"
#include "fuzz/fuzz_input.h"

namespace kivfuzz {

// Codes a record may carry that are no pixel format: the JPEG record's, nothing, anything.
const unsigned kNotPixelFormats[] = {PX_FORMAT_JPEG, 0, 0x12345678};

// The number of pixel formats the library lists.
inline int knownFormatCount() {
    static const int count = [] {
        int n = 0;
        while (PXImage_formatAt(n) != 0) ++n;
        return n;
    }();
    return count;
}

// A format the library lists (RGBA and NV21, the common ones, twice as often), now and then a
// code that is none.
inline unsigned pickFormat(FuzzInput& in) {
    const int known = knownFormatCount();
    const int k = static_cast<int>(in.pick(static_cast<std::size_t>(known) + 2 + 3));
    if (k < known) return PXImage_formatAt(k);
    if (k == known) return PX_FORMAT_RGBA;
    if (k == known + 1) return PX_FORMAT_NV21;
    return kNotPixelFormats[k - known - 2];
}

// Records larger than this are not made: the work per input stays small.
constexpr std::int64_t kMaxRecordBytes = 4 << 20;

// A record wrapping a malloc'd buffer of exactly its claimed length, or header-only; null when
// the input describes one too large to make here. Free with freeRecord().
inline PXImage* recordFrom(FuzzInput& in, bool mayBeHeaderOnly) {
    const int width = in.dimension();
    const int height = in.dimension();
    const unsigned format = pickFormat(in);
    const std::int64_t required = PXImage_requiredSize(width, height, format);
    std::int64_t claimed;
    switch (in.pick(6)) {
        case 0: claimed = 0; break;                                                // the required size stands for it
        case 1: claimed = required + in.byte(); break;                             // room to spare
        case 2: claimed = required > 0 ? required - 1 - in.byte() % 8 : 1; break;  // a little short
        case 3: claimed = in.u16(); break;                                         // anything small
        default: claimed = required; break;
    }
    if (claimed < 0) claimed = 0;
    std::uint32_t chromaOffset = 0;
    switch (in.pick(4)) {
        case 0: chromaOffset = static_cast<std::uint32_t>(static_cast<std::int64_t>(width) * height) + in.byte(); break;
        case 1: chromaOffset = in.u16(); break;
        default: break;
    }
    const bool headerOnly = mayBeHeaderOnly && (in.byte() & 3) == 0;
    // A record that records no size claims what its header reaches: the required size, or for a
    // 4:2:0 record with its chroma apart, the end of that chroma.
    std::int64_t length = claimed ? claimed : required;
    const bool yuv420 = PXImage_formatFamily(format) == PX_FAMILY_YUV420;
    if (!claimed && yuv420 && chromaOffset != 0 && required > 0) {
        const std::int64_t chromaEnd = chromaOffset + (required - static_cast<std::int64_t>(width) * height);
        if (chromaEnd > length) length = chromaEnd;
    }
    if (length > kMaxRecordBytes) return nullptr;
    if (headerOnly || length <= 0) {
        PXImage* img = PXImage_createEmpty(width, height, format);
        // A header-only record may still record the size it wants allocated.
        if (headerOnly) img->size = static_cast<std::uint32_t>(claimed);
        return img;
    }
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(length)));
    if (!buffer) return nullptr;
    for (std::int64_t i = 0; i < length; ++i) buffer[i] = static_cast<unsigned char>(in.byte() ^ (i * 37));
    return PXImage_createWrap(buffer, width, height, format, static_cast<int>(claimed), chromaOffset);
}

// Destroys the record and the buffer it was made with (the record may since own a new one).
inline void freeRecord(PXImage* img, unsigned char* madeWith) {
    if (!img) return;
    if (img->wrapped == 0) {
        PXImage_destroy(img);  // frees the buffer the library gave it
    } else {
        unsigned char* wrapped = img->data;
        PXImage_destroy(img);
        if (wrapped != madeWith) std::abort();  // a wrapped buffer that is not ours
    }
    std::free(madeWith);
}

}  // namespace kivfuzz

#endif
