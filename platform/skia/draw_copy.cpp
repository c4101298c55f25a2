// Straight copies of pixel spans. Large spans (a whole packed image) would make the C library's
// memcpy switch to non-temporal stores, which measure slower here than ordinary stores that the
// next reader of the image then finds in cache; a plain vector loop keeps ordinary stores at
// every size.
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/skia/draw_kernels.h"

namespace kivskia {
namespace draw {

void copySpan(uint8_t* out, const uint8_t* in, size_t bytes) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
    }
#endif
    memcpy(out + i, in + i, bytes - i);
}

}  // namespace draw
}  // namespace kivskia
