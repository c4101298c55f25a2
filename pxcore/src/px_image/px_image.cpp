// The image record: creation, buffers owned or wrapped, copies, and the size rule.
#include <cstdlib>
#include <cstring>
#include <new>

#include "PXImage.h"
#include "pxcore/src/px_image/px_formats.h"
#include "pxcore/src/px_image/px_image_report.h"

using kiv::pxcore::requiredSize64;

namespace {

// Frees an owned buffer and forgets any buffer; the header stays.
void dropBuffer(PXImage* img) {
    if (img->data == nullptr) return;
    if (img->wrapped == 0) free(img->data);
    img->data = nullptr;
    img->wrapped = 0;
    img->size = 0;
    img->chromaOffset = 0;
}

uint32_t requiredSizeOf(const PXImage* img) {
    return static_cast<uint32_t>(requiredSize64(img->width, img->height, img->format));
}

// A header-only record, or null when no memory is left for it: a failed allocation is a failed
// call, never an exception through the C interface.
PXImage* newRecord(int width, int height, unsigned format) {
    PXImage* img = new (std::nothrow) PXImage;
    if (img == nullptr) return nullptr;
    img->width = width;
    img->height = height;
    img->format = format;
    return img;
}

// A record owning a fresh buffer of the required size, or null.
PXImage* newOwningRecord(int width, int height, unsigned format) {
    const int64_t required = requiredSize64(width, height, format);
    if (required == 0) return nullptr;
    void* buffer = malloc(static_cast<size_t>(required));
    if (buffer == nullptr) return nullptr;
    PXImage* img = newRecord(width, height, format);
    if (img == nullptr) {
        free(buffer);
        return nullptr;
    }
    img->data = static_cast<unsigned char*>(buffer);
    img->size = static_cast<uint32_t>(required);
    return img;
}

}  // namespace

PXImage::~PXImage() { dropBuffer(this); }

extern "C" {

int PXImage_requiredSize(int width, int height, unsigned format) {
    return static_cast<int>(requiredSize64(width, height, format));
}

unsigned PXImage_size(const PXImage* img) {
    if (img == nullptr) return 0;
    return img->size != 0 ? img->size : requiredSizeOf(img);
}

PXImage* PXImage_createEmpty(int width, int height, unsigned format) { return newRecord(width, height, format); }

PXImage* PXImage_createNew(int width, int height, unsigned format) { return newOwningRecord(width, height, format); }

PXImage* PXImage_createWrap(void* data, int width, int height, unsigned format, int size, unsigned chromaOffset) {
    PXImage* img = newRecord(width, height, format);
    if (img != nullptr && data != nullptr) {
        img->data = static_cast<unsigned char*>(data);
        img->wrapped = 1;
        img->size = size >= 0 ? static_cast<uint32_t>(size) : 0;
        img->chromaOffset = chromaOffset;
    }
    return img;
}

int PXImage_allocate(PXImage* img) {
    if (img == nullptr) return PX_REPORT(PX_ERROR_NULL_PARAM);
    if (img->data != nullptr) return static_cast<int>(PXImage_size(img));
    // An amount the int result cannot carry would come back looking like an error code.
    const uint32_t amount = kiv::pxcore::allocationAmount(img->size, img->width, img->height, img->format);
    if (amount == 0) return PX_REPORT(PX_ERROR_INVALID_PARAM);
    img->data = static_cast<unsigned char*>(malloc(amount));
    if (img->data == nullptr) return PX_REPORT(PX_ERROR_ALLOC_FAILED);
    img->wrapped = 0;
    img->chromaOffset = 0;
    img->size = amount;
    return static_cast<int>(amount);
}

void PXImage_deallocate(PXImage* img) {
    if (img != nullptr) dropBuffer(img);
}

void PXImage_reset(PXImage* img) {
    if (img == nullptr) return;
    dropBuffer(img);
    img->width = 0;
    img->height = 0;
    img->format = 0;
}

void PXImage_destroy(PXImage* img) { delete img; }

PXImage* PXImage_clone(const PXImage* src) {
    // A source without pixels has nothing to copy; a clone must not read through null.
    if (src == nullptr || src->data == nullptr) return nullptr;
    if (requiredSize64(src->width, src->height, src->format) == 0) return nullptr;
    const uint32_t pixels = static_cast<uint32_t>(src->width) * static_cast<uint32_t>(src->height);
    const bool separateChroma = src->chromaOffset != 0 && kiv::isYuv420(src->format);
    if (separateChroma) {
        // The luma and the chroma read from the offset must lie inside the size the source
        // records; a source that records none is taken at its word.
        const uint64_t end = uint64_t{src->chromaOffset} + (pixels >> 1);
        if (src->size != 0 && (end > src->size || pixels > src->size)) return nullptr;
    }
    PXImage* clone = newOwningRecord(src->width, src->height, src->format);
    if (clone == nullptr) return nullptr;
    if (separateChroma) {
        memcpy(clone->data, src->data, pixels);
        memcpy(clone->data + pixels, src->data + src->chromaOffset, pixels >> 1);
    } else {
        uint32_t length = PXImage_size(src);
        if (length > clone->size) length = clone->size;
        memcpy(clone->data, src->data, length);
    }
    return clone;
}

PXImage* PXImage_cloneHeader(const PXImage* src) {
    if (src == nullptr) return nullptr;
    return newRecord(src->width, src->height, src->format);
}

int PXImage_wrap(PXImage* img, void* data, int size, unsigned chromaOffset) {
    if (img == nullptr || data == nullptr) return PX_REPORT(PX_ERROR_NULL_PARAM);
    // Wrapping the record's own buffer again only records a new size and chroma offset: the
    // record keeps owning it (freeing it here would leave the record pointing at released
    // memory, handing it over would leak it for a caller who never took it).
    const bool ownBuffer = img->data == data && img->wrapped == 0;
    if (img->data != nullptr && img->wrapped == 0 && !ownBuffer) free(img->data);
    img->data = static_cast<unsigned char*>(data);
    img->wrapped = ownBuffer ? 0 : 1;
    img->size = static_cast<uint32_t>(size);
    img->chromaOffset = chromaOffset;
    return size != 0 ? size : static_cast<int>(requiredSizeOf(img));
}

}  // extern "C"
