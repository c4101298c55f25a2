// SSSE3 row kernels of the conversion: reorders between RGB orders with one byte shuffle per
// four pixels. Each gives exactly the bytes of its plain kernel, which finishes every row.
#include "kernels/convert_rows.h"

#include "kernels/convert_rows_plain.h"
#include "kernels/rgb_orders.h"

#if KIV_X86_KERNELS
#include <tmmintrin.h>

namespace kiv {
namespace {

// Destination byte (pixel j, position p) takes the source byte of the same component; a
// destination alpha without a source alpha becomes 255 (the shuffle writes 0, the OR 255).
template <uint32_t S, uint32_t D>
int sourceByteOf(int j, int p) {
    constexpr int kSrc = rgbBytes(S);
    if (p == rgbR(D)) return kSrc * j + rgbR(S);
    if (p == rgbG(D)) return kSrc * j + rgbG(S);
    if (p == rgbB(D)) return kSrc * j + rgbB(S);
    return rgbA(S) >= 0 ? kSrc * j + rgbA(S) : -1;
}

template <uint32_t S, uint32_t D>
KIV_TARGET_SSSE3 void rgbToRgb32RowSsse3(const uint8_t* src, uint8_t* dst, int count) {
    alignas(16) int8_t order[16];
    alignas(16) int8_t opaque[16];
    for (int j = 0; j < 4; ++j) {
        for (int p = 0; p < 4; ++p) {
            const int from = sourceByteOf<S, D>(j, p);
            order[4 * j + p] = static_cast<int8_t>(from < 0 ? -128 : from);
            opaque[4 * j + p] = static_cast<int8_t>(from < 0 ? -1 : 0);
        }
    }
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
    const __m128i alpha = _mm_load_si128(reinterpret_cast<const __m128i*>(opaque));
    constexpr int kSrc = rgbBytes(S);
    int i = 0;
    // A 16-byte load covers four pixels; with 3-byte pixels it reads 4 bytes beyond them, so the
    // loop stops while two more pixels remain past the group it reads.
    const int stop = kSrc == 4 ? count : count - 2;
    for (; i + 4 <= stop; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + kSrc * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_or_si128(_mm_shuffle_epi8(in, shuffle), alpha));
    }
    rgbToRgbRowPlain<S, D>(src + kSrc * i, dst + 4 * i, count - i);
}

RgbToRgbRowFn rgbToRgbRow(uint32_t src, uint32_t dst) {
    if (rgbBytes(dst) != 4) return nullptr;
#define KIV_INNER(S, D) \
    if (src == S && dst == D) return rgbToRgb32RowSsse3<S, D>;
#define KIV_CASE(D) KIV_INNER(PX_FORMAT_RGB8, D) KIV_INNER(PX_FORMAT_BGR8, D) KIV_INNER(PX_FORMAT_RGBA, D) \
    KIV_INNER(PX_FORMAT_BGRA, D) KIV_INNER(PX_FORMAT_ARGB, D) KIV_INNER(PX_FORMAT_ABGR, D)
    KIV_CASE(PX_FORMAT_RGBA) KIV_CASE(PX_FORMAT_BGRA) KIV_CASE(PX_FORMAT_ARGB) KIV_CASE(PX_FORMAT_ABGR)
#undef KIV_CASE
#undef KIV_INNER
    return nullptr;
}

}  // namespace

void addConvertRowsSsse3(uint32_t src, uint32_t dst, ConvertKernels* k) {
    if (k->rgbToRgb == nullptr) return;
    if (const RgbToRgbRowFn row = rgbToRgbRow(src, dst)) k->rgbToRgb = row;
}

}  // namespace kiv

#else

namespace kiv {
void addConvertRowsSsse3(uint32_t, uint32_t, ConvertKernels*) {}
}  // namespace kiv

#endif
