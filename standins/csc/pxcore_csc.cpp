// "libpxcore_csc.so": a converter module for one image size and one pair of formats, bound by
// the toolkit's PXConverter. It works on the library's image records in place.
#include <new>

#include "csc_kernels.h"

#define KIV_CSC_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace kiv::csc;

struct Converter {
    int width;
    int height;
    uint32_t srcFormat;
    uint32_t dstFormat;
};

// Where the chroma of a 4:2:0 record starts: at chromaOffset when set, else after the luma.
uint8_t* chromaOf(const PXImage& r) {
    const size_t offset = r.chromaOffset ? r.chromaOffset : static_cast<size_t>(r.width) * r.height;
    return r.data + offset;
}

size_t roomOf(const PXImage& r) { return r.size ? r.size : requiredSize(r.width, r.height, r.format); }

}  // namespace

KIV_CSC_API void* px_csc_init(int width, int height, unsigned srcFormat, unsigned dstFormat);
KIV_CSC_API int px_csc_convert(void* context, const void* src, void* dst);
KIV_CSC_API int px_csc_release(void* context);

// Null for a pair this module does not convert or a size the pair cannot have.
void* px_csc_init(int width, int height, unsigned srcFormat, unsigned dstFormat) {
    if (!pairSupported(srcFormat, dstFormat) || !dimensionsFit(width, height, srcFormat, dstFormat)) return nullptr;
    return new (std::nothrow) Converter{width, height, srcFormat, dstFormat};
}

// Converts a record of the converter's size and source format into a record of its
// destination format, which takes the source's width and height. 0 or a PX_ERROR_* code.
int px_csc_convert(void* context, const void* srcRecord, void* dstRecord) {
    const auto* conv = static_cast<const Converter*>(context);
    const auto* src = static_cast<const PXImage*>(srcRecord);
    auto* dst = static_cast<PXImage*>(dstRecord);
    if (!conv || !src || !dst || !src->data || !dst->data) return PX_ERROR_NULL_PARAM;
    if (src->format != conv->srcFormat || dst->format != conv->dstFormat || src->width != conv->width ||
        src->height != conv->height)
        return PX_ERROR_INVALID_PARAM;
    const size_t need = requiredSize(src->width, src->height, dst->format);
    const size_t have = requiredSize(src->width, src->height, src->format);
    if (roomOf(*dst) < need || (src->size && src->size < have)) return PX_ERROR_INVALID_SIZE;
    dst->width = src->width;
    dst->height = src->height;
    const ImageView in{src->data, src->width, src->height, src->format, chromaOf(*src)};
    const ImageView out{dst->data, dst->width, dst->height, dst->format, chromaOf(*dst)};
    return convert(in, out) ? 0 : PX_ERROR_ALLOC_FAILED;
}

int px_csc_release(void* context) {
    delete static_cast<Converter*>(context);
    return 0;
}
