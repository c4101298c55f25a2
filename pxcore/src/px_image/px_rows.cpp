// Row kernels of the colour conversions: plain C, then SSE2, SSSE3 and AVX2 versions compiled
// for their instruction set only (target attributes) and chosen at run time.
#include "pxcore/src/px_image/px_rows.h"

#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
// Defined as 1 or 0 rather than left undefined, so the later #if tests read a value. Where it is 0
// the intrinsics, the vector tables and their processor checks drop out, and each request ends at
// the plain table.
#define PX_ROWS_X86 1
#include <immintrin.h>
// The attribute raises the instruction set of one function while the rest of the file keeps the
// build's baseline. Such a function may run only after supports() has accepted its set. A helper
// can be inlined only into callers whose target includes its own, which is why the small helpers
// carry the attribute too.
#define PX_TARGET(isa) __attribute__((target(isa)))
#else
#define PX_ROWS_X86 0
#endif

namespace pxcore {
namespace rows {
namespace {

inline int clampToByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// ---- YUV to RGB ------------------------------------------------------------------------------
// R = Y + 1.402 dV, G = (Y - 0.34414 dU) - 0.71414 dV, B = Y + 1.772 dU in double precision,
// truncated and clamped, equal the integer forms below for every Y, U and V (an exhaustive
// comparison proves it): a negative sum clamps to 0 whether truncated or floored, and the
// offsets' fractions stay at least 1e-5 away from an integer, far beyond the error of the
// fixed-point constants. The single chroma pair whose green offset is an exact integer
// (dU = -100, dV = 100) is where the double rounding decides, so it keeps the double formula.
inline int redOffset(int dV) { return (dV * 11485) >> 13; }
// The shift floors negative products, which is what makes adding the offset to an integer Y agree
// with truncating the whole sum. Red shows it: dV = -128 gives -1470080 >> 13 = -180, so Y = 200
// becomes 20, and the real sum 200 - 179.456 = 20.544 truncates to 20 as well. 7258 and 11485 both
// fit a signed 16-bit lane, so the vector kernels use them unsplit.
inline int blueOffset(int dU) { return (dU * 7258) >> 12; }
// The green weights are 0.34414 and 0.71414 scaled by 2^20. At dU = dV = -128 the products total
// about 142 million, well inside 32 bits. The rounding term is only 12 out of 2^20, so the shift
// still floors instead of rounding to nearest.
constexpr int kGreenU = 360857, kGreenV = 748830, kGreenRound = 12, kGreenShift = 20;
// Both weights are subtracted before the shift, so flooring happens once on the combined offset.
// With dU = 0 and dV = 1 the sum is -748818 and the offset -1: Y = 100 gives 99, as truncating
// 99.28586 does.
inline int greenOffset(int dU, int dV) { return (-kGreenU * dU - kGreenV * dV + kGreenRound) >> kGreenShift; }
// As stored samples this pair is U = 28 and V = 228. The vector kernels search for it as well, so
// both constants must stay in step with the test in green().
constexpr int kExactGreenU = -100, kExactGreenV = 100;

// The integer offset for the exact pair is -37 whatever Y is, while the double expression may fall
// a hair to either side of the integer and truncate differently. The order of the two subtractions
// is part of the result, so regrouping them could change a pixel.
inline int green(int y, int dU, int dV) {
    if (dU == kExactGreenU && dV == kExactGreenV) return clampToByte(int((double(y) - 0.34414 * dU) - 0.71414 * dV));
    return clampToByte(y + greenOffset(dU, dV));
}

// The layout supplies the byte position of each channel inside the four-byte pixel, so one routine
// serves each RGB order. The four positions must be distinct values from 0 to 3, or a channel
// overwrites another. Alpha is written as opaque because the YUV input carries none.
inline void yuvPixel(int y, int dU, int dV, uint8_t* px, const Rgb32Layout& l) {
    px[l.r] = uint8_t(clampToByte(y + redOffset(dV)));
    px[l.g] = uint8_t(green(y, dU, dV));
    px[l.b] = uint8_t(clampToByte(y + blueOffset(dU)));
    px[l.a] = 255;
}

// Pixels [from, width) of a row pair.
void yuv420ToRgb32From(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int step,
                       uint8_t* o0, uint8_t* o1, int from, int width, const Rgb32Layout& l) {
    // One chroma sample colours a block of two columns and two rows. Each pass writes columns x
    // and x + 1, so from and width must be even for the loop to stay inside the range. The vector
    // kernels meet this by stopping at multiples of 16 or 32.
    for (int x = from; x < width; x += 2) {
        // Step 2 means U and V alternate in one row, step 1 that each has its own plane. For x = 6
        // the index is 6 with step 2 and 3 with step 1; u and v already point at their own first
        // sample, so the same index serves both.
        const int c = (x / 2) * step;
        const int dU = u[c] - 128, dV = v[c] - 128;
        yuvPixel(y0[x], dU, dV, o0 + x * 4, l);
        yuvPixel(y0[x + 1], dU, dV, o0 + x * 4 + 4, l);
        yuvPixel(y1[x], dU, dV, o1 + x * 4, l);
        yuvPixel(y1[x + 1], dU, dV, o1 + x * 4 + 4, l);
    }
}

void yuv420ToRgb32Plain(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int step,
                        uint8_t* o0, uint8_t* o1, int width, const Rgb32Layout& l) {
    yuv420ToRgb32From(y0, y1, u, v, step, o0, o1, 0, width, l);
}

// ---- RGB to YUV ------------------------------------------------------------------------------
inline int lumaOf(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b) >> 16; }
// The luma weights add up to 65536, so white yields exactly 255, and chroma is then taken from
// this already truncated luma. For pure blue, y is 29 and (226 * 36962) >> 16 is 127, giving U =
// 255. A kernel that used unrounded luma here would differ in some pixels.
inline int chromaU(int b, int y) { return clampToByte((((b - y) * 36962) >> 16) + 128); }
inline int chromaV(int r, int y) { return clampToByte((((r - y) * 46727) >> 16) + 128); }

// Converts columns [from, width) of a single row, and doubles as the tail of the vector kernels.
// The index from is absolute, so callers pass the unshifted row pointers. A null u asks for luma
// only; v is not tested separately, so the two must be null or set together.
void rgb32ToYuv420From(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int step, int from, int width,
                       const Rgb32Layout& l) {
    for (int x = from; x < width; ++x) {
        const uint8_t* p = src + 4 * x;
        const int r = p[l.r], g = p[l.g], b = p[l.b];
        const int luma = lumaOf(r, g, b);
        y[x] = uint8_t(luma);
        // Chroma comes from the even column alone, without averaging it with its neighbour. The
        // vector kernels pick the same columns, so where a row switches from vector to scalar code
        // does not show in the output.
        if (u != nullptr && (x & 1) == 0) {
            u[(x / 2) * step] = uint8_t(chromaU(b, luma));
            v[(x / 2) * step] = uint8_t(chromaV(r, luma));
        }
    }
}

void rgb32ToYuv420Plain(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int step, int width,
                        const Rgb32Layout& l) {
    rgb32ToYuv420From(src, y, u, v, step, 0, width, l);
}

// ---- byte moves ------------------------------------------------------------------------------
void rgb24ToRgb32From(const uint8_t* src, const Rgb32Layout& s, uint8_t* dst, const Rgb32Layout& d, int from,
                      int width) {
    // The source layout is read for r, g and b only, since a three-byte pixel has no alpha
    // position. The destination layout needs all four.
    for (int x = from; x < width; ++x) {
        const uint8_t* in = src + 3 * x;
        uint8_t* out = dst + 4 * x;
        out[d.r] = in[s.r];
        out[d.g] = in[s.g];
        out[d.b] = in[s.b];
        out[d.a] = 255;
    }
}

void rgb24ToRgb32Plain(const uint8_t* src, const Rgb32Layout& s, uint8_t* dst, const Rgb32Layout& d, int width) {
    rgb24ToRgb32From(src, s, dst, d, 0, width);
}

void splitPairsPlain(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count) {
    for (int i = 0; i < count; ++i) {
        first[i] = pairs[2 * i];
        second[i] = pairs[2 * i + 1];
    }
}

// Luma sits on the even bytes, while firstAt and secondAt are positions inside each four-byte
// group of two pixels. With firstAt = 3 and secondAt = 1, group 2 (columns 4 and 5) writes bytes
// 11 and 9 of the row to pairs[4] and pairs[5]. The index from must be even so that it falls on a
// group boundary.
void packedToPlanarFrom(const uint8_t* packed, uint8_t* luma, uint8_t* pairs, int firstAt, int secondAt, int from,
                        int width) {
    for (int x = from; x < width; ++x) luma[x] = packed[2 * x];
    // A null pairs means that this row contributes luma only. With an odd width the last column
    // still gets its luma but starts no chroma pair.
    if (pairs == nullptr) return;
    for (int i = from / 2; i < width / 2; ++i) {
        pairs[2 * i] = packed[4 * i + firstAt];
        pairs[2 * i + 1] = packed[4 * i + secondAt];
    }
}

void packedToPlanarPlain(const uint8_t* packed, uint8_t* luma, uint8_t* pairs, int firstAt, int secondAt,
                         int width) {
    packedToPlanarFrom(packed, luma, pairs, firstAt, secondAt, 0, width);
}

#if PX_ROWS_X86
// ---- SSE2 ------------------------------------------------------------------------------------
PX_TARGET("sse2") inline __m128i load128(const uint8_t* p) {
    // The unaligned load is required: row pointers plus an arbitrary x carry no 16-byte alignment
    // guarantee, and the aligned form would fault.
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
PX_TARGET("sse2") inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sixteen pixels of four byte planes interleaved, plane k to byte k of each pixel.
PX_TARGET("sse2") inline void interleave4(uint8_t* out, const __m128i c[4]) {
    // Bytes are paired first, then the pairs are joined as 16-bit units. a and e cover pixels 0 to
    // 7, b and f pixels 8 to 15, so the four stores emit pixels 0-3, 4-7, 8-11 and 12-15 in order.
    const __m128i a = _mm_unpacklo_epi8(c[0], c[1]), b = _mm_unpackhi_epi8(c[0], c[1]);
    const __m128i e = _mm_unpacklo_epi8(c[2], c[3]), f = _mm_unpackhi_epi8(c[2], c[3]);
    store128(out, _mm_unpacklo_epi16(a, e));
    store128(out + 16, _mm_unpackhi_epi16(a, e));
    store128(out + 32, _mm_unpacklo_epi16(b, f));
    store128(out + 48, _mm_unpackhi_epi16(b, f));
}

// Four int32 lanes of (lo, hi) int16 pairs times k, shifted: pairs back to eight int16.
PX_TARGET("sse2") inline __m128i maddShift(__m128i lo, __m128i hi, __m128i k, int shift) {
    // Multiply-add gives first * k.low + second * k.high for each pair, so a zero in one half of k
    // selects a single channel. The shifted offsets stay within a few hundred of zero, so the
    // saturating pack never alters them.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(lo, k), shift), _mm_srai_epi32(_mm_madd_epi16(hi, k), shift));
}

// The green offset in 32 bits from 16-bit constants: kGreenU and kGreenV split at bit 10.
PX_TARGET("sse2") inline __m128i greenOffset4(__m128i pairs, __m128i kHigh, __m128i kLow, __m128i round) {
    // Shifting the high part left by 10 and adding the low part rebuilds the full product exactly,
    // because multiplication distributes over the split. Rounding and the final shift come after
    // the sum; shifting the parts separately would floor twice and could be off by one.
    const __m128i high = _mm_slli_epi32(_mm_madd_epi16(pairs, kHigh), 10);
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(high, _mm_madd_epi16(pairs, kLow)), round), kGreenShift);
}

// Multiply-add takes signed 16-bit factors, and 360857 and 748830 are too large. They split into
// 352 * 1024 + 409 and 731 * 1024 + 286, four parts that all fit. Change the weights only through
// kGreenU and kGreenV, so that the halves follow.
constexpr int kGreenUHigh = kGreenU >> 10, kGreenULow = kGreenU & 1023;
constexpr int kGreenVHigh = kGreenV >> 10, kGreenVLow = kGreenV & 1023;

// Two int16 constants as one int32 lane: low half for the first of a pair, high half for the second.
constexpr int pairConstant(int low, int high) {
    // Going through uint16_t removes the sign extension; otherwise a negative low half would fill
    // the high half with ones. For example, (-352, -731) becomes 0xFD25FEA0: 0xFEA0 is -352 and
    // 0xFD25 is -731.
    return int((uint32_t(uint16_t(int16_t(high))) << 16) | uint16_t(int16_t(low)));
}

// Converts sixteen pixels of one row. off holds two vectors per channel, red, green and blue in
// turn, the first for pixels 0 to 7 and the second for pixels 8 to 15. They are passed in because
// both rows of the pair share the same chroma.
PX_TARGET("sse2") inline void yuvRowSse2(const uint8_t* y, uint8_t* out, const __m128i off[6], const Rgb32Layout& l) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = load128(y);
    const __m128i lo = _mm_unpacklo_epi8(luma, zero), hi = _mm_unpackhi_epi8(luma, zero);
    __m128i c[4];
    // The sums run from about -227 to 480, which 16-bit lanes hold exactly, and the unsigned
    // saturating pack then does the work of clampToByte. Indexing c by the layout puts each plane
    // where interleave4 expects its byte.
    c[l.r] = _mm_packus_epi16(_mm_add_epi16(lo, off[0]), _mm_add_epi16(hi, off[1]));
    c[l.g] = _mm_packus_epi16(_mm_add_epi16(lo, off[2]), _mm_add_epi16(hi, off[3]));
    c[l.b] = _mm_packus_epi16(_mm_add_epi16(lo, off[4]), _mm_add_epi16(hi, off[5]));
    c[l.a] = _mm_set1_epi8(-1);
    interleave4(out, c);
}

PX_TARGET("sse2")
void yuv420ToRgb32Sse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int step,
                       uint8_t* o0, uint8_t* o1, int width, const Rgb32Layout& l) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128), lowBytes = _mm_set1_epi16(0xFF);
    const __m128i kRed = _mm_set1_epi32(pairConstant(0, 11485)), kBlue = _mm_set1_epi32(pairConstant(7258, 0));
    // The weights are negated here because multiply-add can only add, whereas the green formula
    // subtracts both products.
    const __m128i kHigh = _mm_set1_epi32(pairConstant(-kGreenUHigh, -kGreenVHigh));
    const __m128i kLow = _mm_set1_epi32(pairConstant(-kGreenULow, -kGreenVLow));
    const __m128i round = _mm_set1_epi32(kGreenRound);
    const __m128i exactU = _mm_set1_epi16(kExactGreenU), exactV = _mm_set1_epi16(kExactGreenV);
    // Matters only for step 2, where the lower of the two pointers marks the start of the
    // alternating pairs. Loading from there takes exactly the eight pairs of this block; loading
    // from the higher pointer would swap the roles and read one byte further.
    const bool uFirst = u < v;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const int c = (x / 2) * step;
        __m128i U, V;
        if (step == 2) {
            const __m128i pairs = load128(uFirst ? u + c : v + c);
            const __m128i even = _mm_and_si128(pairs, lowBytes), odd = _mm_srli_epi16(pairs, 8);
            U = uFirst ? even : odd;
            V = uFirst ? odd : even;
        } else {
            // Only eight bytes are loaded from each plane, the samples that sixteen columns need,
            // so a block at the end of a row does not read past its chroma.
            U = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + c)), zero);
            V = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c)), zero);
        }
        const __m128i dU = _mm_sub_epi16(U, bias), dV = _mm_sub_epi16(V, bias);
        const __m128i pLo = _mm_unpacklo_epi16(dU, dV), pHi = _mm_unpackhi_epi16(dU, dV);
        const __m128i r = maddShift(pLo, pHi, kRed, 13), b = maddShift(pLo, pHi, kBlue, 12);
        const __m128i g = _mm_packs_epi32(greenOffset4(pLo, kHigh, kLow, round), greenOffset4(pHi, kHigh, kLow, round));
        // Each chroma offset is doubled to cover two neighbouring columns: r0 r1 r2 ... becomes r0
        // r0 r1 r1 and so on, matching the widened luma lanes.
        const __m128i off[6] = {_mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r), _mm_unpacklo_epi16(g, g),
                                _mm_unpackhi_epi16(g, g), _mm_unpacklo_epi16(b, b), _mm_unpackhi_epi16(b, b)};
        yuvRowSse2(y0 + x, o0 + x * 4, off, l);
        yuvRowSse2(y1 + x, o1 + x * 4, off, l);
        const __m128i exact = _mm_and_si128(_mm_cmpeq_epi16(dU, exactU), _mm_cmpeq_epi16(dV, exactV));
        // If any of the eight chroma samples is the exact pair, the scalar code redoes the whole
        // block in both rows. This has to follow the vector stores, as it overwrites their pixels;
        // the other pixels come out unchanged, since both forms agree on them.
        if (_mm_movemask_epi8(exact) != 0) yuv420ToRgb32From(y0, y1, u, v, step, o0, o1, x, x + 16, l);
    }
    yuv420ToRgb32From(y0, y1, u, v, step, o0, o1, x, width, l);
}

// Chroma from 32-bit lanes of pixels: int32 lanes d (-255..255) as (d, d) int16 pairs.
PX_TARGET("sse2") inline __m128i twice16(__m128i d) {
    // The chroma factors 36962 and 46727 exceed a signed 16-bit lane, so the difference is doubled
    // up and each factor split into two halves that sum to it: 18481 + 18481 and 23363 + 23364.
    // The mask keeps a negative d from spilling into the upper half: -3 becomes 0xFFFDFFFD.
    return _mm_or_si128(_mm_and_si128(d, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(d, 16));
}

// Even lanes of two vectors of four int32: a0 a2 b0 b2.
PX_TARGET("sse2") inline __m128i evenLanes(__m128i a, __m128i b) {
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x08), _mm_shuffle_epi32(b, 0x08));
}

PX_TARGET("sse2")
void rgb32ToYuv420Sse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int step, int width,
                       const Rgb32Layout& l) {
    const bool rLow = l.r < l.b;  // R and B lie two bytes apart in every 4-byte order
    // After the shift by rbShift, the lower-placed channel of R and B sits in the low half of each
    // lane. The weights must follow that order, or red and blue would trade their share of the
    // luma.
    const __m128i wRB = _mm_set1_epi32(rLow ? pairConstant(19595, 7471) : pairConstant(7471, 19595));
    // 38470 does not fit a signed 16-bit factor, so green is placed in both halves of the lane and
    // weighted 19235 twice.
    const __m128i wGG = _mm_set1_epi32(pairConstant(19235, 19235));
    const __m128i wU = _mm_set1_epi32(pairConstant(18481, 18481)), wV = _mm_set1_epi32(pairConstant(23363, 23364));
    const __m128i lowMask = _mm_set1_epi32(0x00FF00FF), byteMask = _mm_set1_epi32(0xFF), bias = _mm_set1_epi32(128);
    // The byte positions are known only at run time, so the shift counts live in registers for the
    // shifts that take a variable count. Each count is eight times the byte position.
    const __m128i rbShift = _mm_cvtsi32_si128(8 * (rLow ? l.r : l.b));
    const __m128i gShift = _mm_cvtsi32_si128(8 * l.g), rShift = _mm_cvtsi32_si128(8 * l.r),
                  bShift = _mm_cvtsi32_si128(8 * l.b);
    const bool uFirst = u < v;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i luma[4], us[4], vs[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i px = load128(src + 4 * (x + 4 * k));
            const __m128i rb = _mm_and_si128(_mm_srl_epi32(px, rbShift), lowMask);
            const __m128i g = _mm_and_si128(_mm_srl_epi32(px, gShift), byteMask);
            const __m128i gg = _mm_or_si128(g, _mm_slli_epi32(g, 16));
            // The weighted sum is at most 255 * 65536, so it cannot overflow, and as it is never
            // negative the logical shift equals the scalar one.
            luma[k] = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(rb, wRB), _mm_madd_epi16(gg, wGG)), 16);
            if (u != nullptr) {
                const __m128i r = _mm_and_si128(_mm_srl_epi32(px, rShift), byteMask);
                const __m128i b = _mm_and_si128(_mm_srl_epi32(px, bShift), byteMask);
                // Works on the truncated luma, as the scalar code does, and needs an arithmetic
                // shift because the difference can be negative. All four lanes are computed here;
                // evenLanes later keeps only the even columns.
                us[k] = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(twice16(_mm_sub_epi32(b, luma[k])), wU), 16), bias);
                vs[k] = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(twice16(_mm_sub_epi32(r, luma[k])), wV), 16), bias);
            }
        }
        store128(y + x, _mm_packus_epi16(_mm_packs_epi32(luma[0], luma[1]), _mm_packs_epi32(luma[2], luma[3])));
        if (u == nullptr) continue;
        const __m128i u16 = _mm_packs_epi32(evenLanes(us[0], us[1]), evenLanes(us[2], us[3]));
        const __m128i v16 = _mm_packs_epi32(evenLanes(vs[0], vs[1]), evenLanes(vs[2], vs[3]));
        const int c = (x / 2) * step;
        if (step == 2) {
            const __m128i first = uFirst ? u16 : v16, second = uFirst ? v16 : u16;
            // Sixteen columns yield eight pairs, stored from the lower of the two pointers.
            // Whichever of U and V is placed first must lead the interleave.
            store128((uFirst ? u : v) + c,
                     _mm_packus_epi16(_mm_unpacklo_epi16(first, second), _mm_unpackhi_epi16(first, second)));
        } else {
            // The low-half store writes eight bytes per plane, exactly this block's share, so
            // nothing after it is overwritten.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + c), _mm_packus_epi16(u16, u16));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + c), _mm_packus_epi16(v16, v16));
        }
    }
    rgb32ToYuv420From(src, y, u, v, step, x, width, l);
}

PX_TARGET("sse2") void splitPairsSse2(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count) {
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = load128(pairs + 2 * i), b = load128(pairs + 2 * i + 16);
        store128(first + i, _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)));
        store128(second + i, _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    // The plain routine counts from zero, so the pointers are moved forward and the count reduced.
    // For count = 20 the loop handles 16 pairs and this call the last 4; a zero remainder does
    // nothing.
    splitPairsPlain(pairs + 2 * i, first + i, second + i, count - i);
}

PX_TARGET("sse2")
void packedToPlanarSse2(const uint8_t* packed, uint8_t* luma, uint8_t* pairs, int firstAt, int secondAt, int width) {
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    // Here firstAt and secondAt decide only the order of the chroma bytes. Their places are fixed
    // at bytes 1 and 3 of each group, so this kernel requires those two values, in either order.
    const bool inOrder = firstAt < secondAt;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = load128(packed + 2 * x), b = load128(packed + 2 * x + 16);
        store128(luma + x, _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)));
        if (pairs == nullptr) continue;
        __m128i chroma = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));  // bytes 1, 3, 5, ...
        // Swaps the two bytes of each 16-bit lane, turning pairs stored as (byte 1, byte 3) into
        // (byte 3, byte 1).
        if (!inOrder) chroma = _mm_or_si128(_mm_slli_epi16(chroma, 8), _mm_srli_epi16(chroma, 8));
        // Sixteen columns carry eight pairs, which is again sixteen bytes, so x serves as the
        // chroma offset too.
        store128(pairs + x, chroma);
    }
    packedToPlanarFrom(packed, luma, pairs, firstAt, secondAt, x, width);
}

// ---- SSSE3 -----------------------------------------------------------------------------------
PX_TARGET("ssse3")
void rgb24ToRgb32Ssse3(const uint8_t* src, const Rgb32Layout& s, uint8_t* dst, const Rgb32Layout& d, int width) {
    // One shuffle serves each group of four pixels: destination byte 4j + d.c takes source byte
    // 3j + s.c; the alpha bytes are zeroed by the shuffle and then set.
    alignas(16) uint8_t order[16], alpha[16];
    for (int j = 0; j < 4; ++j) {
        order[4 * j + d.r] = uint8_t(3 * j + s.r);
        order[4 * j + d.g] = uint8_t(3 * j + s.g);
        order[4 * j + d.b] = uint8_t(3 * j + s.b);
        // An index with its top bit set makes the byte shuffle write zero, which leaves the alpha
        // byte clear for the OR with opaque.
        order[4 * j + d.a] = 0x80;
        for (int k = 0; k < 4; ++k) alpha[4 * j + k] = k == d.a ? 0xFF : 0;
    }
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
    const __m128i opaque = _mm_load_si128(reinterpret_cast<const __m128i*>(alpha));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* in = src + 3 * x;
        // Sixteen three-byte pixels take exactly these 48 bytes, so the loads never reach beyond
        // the pixels being converted.
        const __m128i a = load128(in), b = load128(in + 16), c = load128(in + 32);
        uint8_t* out = dst + 4 * x;
        store128(out, _mm_or_si128(_mm_shuffle_epi8(a, shuffle), opaque));
        // The shuffle expects its four pixels to begin at byte 0. Pixels 4 to 7 start at source
        // byte 12, pixels 8 to 11 at byte 24 (8 into b) and pixels 12 to 15 at byte 36 (4 into c),
        // which gives the distances 12, 8 and 4.
        store128(out + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), shuffle), opaque));
        store128(out + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), shuffle), opaque));
        store128(out + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), shuffle), opaque));
    }
    rgb24ToRgb32From(src, s, dst, d, x, width);
}

// ---- AVX2 ------------------------------------------------------------------------------------
// In-lane packs leave 32-bit groups in the order 0 2 4 6 | 1 3 5 7; this permutation restores it.
PX_TARGET("avx2") inline __m256i inOrder(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

PX_TARGET("avx2") inline void interleave4Avx2(uint8_t* out, const __m256i c[4]) {
    const __m256i a = _mm256_unpacklo_epi8(c[0], c[1]), b = _mm256_unpackhi_epi8(c[0], c[1]);
    const __m256i e = _mm256_unpacklo_epi8(c[2], c[3]), f = _mm256_unpackhi_epi8(c[2], c[3]);
    const __m256i ae0 = _mm256_unpacklo_epi16(a, e), ae1 = _mm256_unpackhi_epi16(a, e);
    const __m256i bf0 = _mm256_unpacklo_epi16(b, f), bf1 = _mm256_unpackhi_epi16(b, f);
    // The unpacks work within each 128-bit lane, so ae0 holds pixels 0-3 and 16-19, and ae1 holds
    // 4-7 and 20-23. Selector 0x20 joins the low lanes and 0x31 the high ones, so the stores write
    // pixels 0-7, 8-15, 16-23 and 24-31.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(ae0, ae1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(bf0, bf1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(ae0, ae1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(bf0, bf1, 0x31));
}

PX_TARGET("avx2") inline __m256i maddShift(__m256i lo, __m256i hi, __m256i k, int shift) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(lo, k), shift),
                              _mm256_srai_epi32(_mm256_madd_epi16(hi, k), shift));
}

PX_TARGET("avx2") inline __m256i greenOffset8(__m256i pairs, __m256i kHigh, __m256i kLow, __m256i round) {
    const __m256i high = _mm256_slli_epi32(_mm256_madd_epi16(pairs, kHigh), 10);
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(high, _mm256_madd_epi16(pairs, kLow)), round),
                             kGreenShift);
}

PX_TARGET("avx2") inline void yuvRowAvx2(const uint8_t* y, uint8_t* out, const __m256i off[6], const Rgb32Layout& l) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    // lo holds pixels 0-7 and 16-23, hi holds 8-15 and 24-31. The pack below undoes precisely this
    // split, so the planes come out in natural order without a permutation.
    const __m256i lo = _mm256_unpacklo_epi8(luma, zero), hi = _mm256_unpackhi_epi8(luma, zero);
    __m256i c[4];
    c[l.r] = _mm256_packus_epi16(_mm256_add_epi16(lo, off[0]), _mm256_add_epi16(hi, off[1]));
    c[l.g] = _mm256_packus_epi16(_mm256_add_epi16(lo, off[2]), _mm256_add_epi16(hi, off[3]));
    c[l.b] = _mm256_packus_epi16(_mm256_add_epi16(lo, off[4]), _mm256_add_epi16(hi, off[5]));
    c[l.a] = _mm256_set1_epi8(-1);
    interleave4Avx2(out, c);
}

PX_TARGET("avx2")
void yuv420ToRgb32Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int step,
                       uint8_t* o0, uint8_t* o1, int width, const Rgb32Layout& l) {
    const __m256i bias = _mm256_set1_epi16(128), lowBytes = _mm256_set1_epi16(0xFF);
    const __m256i kRed = _mm256_set1_epi32(pairConstant(0, 11485)), kBlue = _mm256_set1_epi32(pairConstant(7258, 0));
    const __m256i kHigh = _mm256_set1_epi32(pairConstant(-kGreenUHigh, -kGreenVHigh));
    const __m256i kLow = _mm256_set1_epi32(pairConstant(-kGreenULow, -kGreenVLow));
    const __m256i round = _mm256_set1_epi32(kGreenRound);
    const __m256i exactU = _mm256_set1_epi16(kExactGreenU), exactV = _mm256_set1_epi16(kExactGreenV);
    const bool uFirst = u < v;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const int c = (x / 2) * step;
        __m256i U, V;
        if (step == 2) {
            const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uFirst ? u + c : v + c));
            const __m256i even = _mm256_and_si256(pairs, lowBytes), odd = _mm256_srli_epi16(pairs, 8);
            U = uFirst ? even : odd;
            V = uFirst ? odd : even;
        } else {
            U = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c)));
            V = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c)));
        }
        const __m256i dU = _mm256_sub_epi16(U, bias), dV = _mm256_sub_epi16(V, bias);
        const __m256i pLo = _mm256_unpacklo_epi16(dU, dV), pHi = _mm256_unpackhi_epi16(dU, dV);
        const __m256i r = maddShift(pLo, pHi, kRed, 13), b = maddShift(pLo, pHi, kBlue, 12);
        const __m256i g =
            _mm256_packs_epi32(greenOffset8(pLo, kHigh, kLow, round), greenOffset8(pHi, kHigh, kLow, round));
        // The in-lane doubling puts samples 0-3 and 8-11 in the first vector of each channel,
        // which belong to pixels 0-7 and 16-23. That is the order in which yuvRowAvx2 widens its
        // luma, so the offsets must not be put in linear order first.
        const __m256i off[6] = {_mm256_unpacklo_epi16(r, r), _mm256_unpackhi_epi16(r, r),
                                _mm256_unpacklo_epi16(g, g), _mm256_unpackhi_epi16(g, g),
                                _mm256_unpacklo_epi16(b, b), _mm256_unpackhi_epi16(b, b)};
        yuvRowAvx2(y0 + x, o0 + x * 4, off, l);
        yuvRowAvx2(y1 + x, o1 + x * 4, off, l);
        const __m256i exact = _mm256_and_si256(_mm256_cmpeq_epi16(dU, exactU), _mm256_cmpeq_epi16(dV, exactV));
        if (_mm256_movemask_epi8(exact) != 0) yuv420ToRgb32From(y0, y1, u, v, step, o0, o1, x, x + 32, l);
    }
    // The SSE2 kernel counts from zero, so all pointers advance by the finished columns; it takes
    // another block of 16 if one fits and leaves the rest to scalar code. x is a multiple of 32,
    // so the halved chroma offset is exact.
    yuv420ToRgb32Sse2(y0 + x, y1 + x, u + (x / 2) * step, v + (x / 2) * step, step, o0 + x * 4, o1 + x * 4, width - x,
                      l);
}

PX_TARGET("avx2") inline __m256i evenPixels(__m256i a, __m256i b) {
    // The casts only reinterpret bits, and no floating-point arithmetic takes place. Per lane the
    // result is a0 a2 b0 b2, then a4 a6 b4 b6, so later packs leave the samples in the interrupted
    // order that inOrder repairs.
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
}

// ((d * 2w) >> 16) + 128 for sixteen int16 d, through (d, d) pairs times (w0, w1), w0 + w1 = 2w.
PX_TARGET("avx2") inline __m256i chroma16(__m256i d, __m256i w) {
    // The unpack and the pack are both in-lane and cancel out, so the results keep the order of d.
    const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(d, d), w), 16);
    const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(d, d), w), 16);
    return _mm256_add_epi16(_mm256_packs_epi32(lo, hi), _mm256_set1_epi16(128));
}

PX_TARGET("avx2")
void rgb32ToYuv420Avx2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int step, int width,
                       const Rgb32Layout& l) {
    const bool rLow = l.r < l.b;
    const __m256i wRB = _mm256_set1_epi32(rLow ? pairConstant(19595, 7471) : pairConstant(7471, 19595));
    const __m256i wGG = _mm256_set1_epi32(pairConstant(19235, 19235));
    const __m256i wU = _mm256_set1_epi32(pairConstant(18481, 18481));
    const __m256i wV = _mm256_set1_epi32(pairConstant(23363, 23364));
    const __m256i lowMask = _mm256_set1_epi32(0x00FF00FF), byteMask = _mm256_set1_epi32(0xFF);
    const __m128i rbShift = _mm_cvtsi32_si128(8 * (rLow ? l.r : l.b));
    const __m128i gShift = _mm_cvtsi32_si128(8 * l.g), rShift = _mm_cvtsi32_si128(8 * l.r),
                  bShift = _mm_cvtsi32_si128(8 * l.b);
    const bool uFirst = u < v;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i px[4], luma[4];
        for (int k = 0; k < 4; ++k) {
            px[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * (x + 8 * k)));
            const __m256i rb = _mm256_and_si256(_mm256_srl_epi32(px[k], rbShift), lowMask);
            const __m256i g = _mm256_and_si256(_mm256_srl_epi32(px[k], gShift), byteMask);
            const __m256i gg = _mm256_or_si256(g, _mm256_slli_epi32(g, 16));
            luma[k] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rb, wRB), _mm256_madd_epi16(gg, wGG)), 16);
        }
        const __m256i y8 =
            _mm256_packus_epi16(_mm256_packs_epi32(luma[0], luma[1]), _mm256_packs_epi32(luma[2], luma[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), inOrder(y8));
        if (u == nullptr) continue;
        // Even columns are selected before any chroma arithmetic, which halves the work compared
        // with the SSE2 loop. Luma, red and blue all pass through the same selection and packing,
        // so their lanes still match when subtracted.
        const __m256i e0 = evenPixels(px[0], px[1]), e1 = evenPixels(px[2], px[3]);
        const __m256i ye = _mm256_packs_epi32(evenPixels(luma[0], luma[1]), evenPixels(luma[2], luma[3]));
        const __m256i r = _mm256_packs_epi32(_mm256_and_si256(_mm256_srl_epi32(e0, rShift), byteMask),
                                             _mm256_and_si256(_mm256_srl_epi32(e1, rShift), byteMask));
        const __m256i b = _mm256_packs_epi32(_mm256_and_si256(_mm256_srl_epi32(e0, bShift), byteMask),
                                             _mm256_and_si256(_mm256_srl_epi32(e1, bShift), byteMask));
        const __m256i u16 = chroma16(_mm256_sub_epi16(b, ye), wU), v16 = chroma16(_mm256_sub_epi16(r, ye), wV);
        const int c = (x / 2) * step;
        if (step == 2) {
            const __m256i first = uFirst ? u16 : v16, second = uFirst ? v16 : u16;
            const __m256i pairs =
                _mm256_packus_epi16(_mm256_unpacklo_epi16(first, second), _mm256_unpackhi_epi16(first, second));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>((uFirst ? u : v) + c), inOrder(pairs));
        } else {
            // The 16-bit samples come in pairs ordered 0 2 4 6 | 1 3 5 7; put them in order, then
            // pack U into the low and V into the high half.
            const __m256i both =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(inOrder(u16), inOrder(v16)), 0xD8);
            // The low half now holds sixteen U samples and the high half sixteen V samples, each
            // one block's share of its plane.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + c), _mm256_castsi256_si128(both));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + c), _mm256_extracti128_si256(both, 1));
        }
    }
    // Null is passed on as null instead of being advanced: the SSE2 kernel recognises a luma-only
    // row by it, and an offset added to null would look like a real buffer.
    rgb32ToYuv420Sse2(src + 4 * x, y + x, u ? u + (x / 2) * step : nullptr, v ? v + (x / 2) * step : nullptr, step,
                      width - x, l);
}
#endif  // PX_ROWS_X86

const Kernels kPlain = {yuv420ToRgb32Plain, rgb32ToYuv420Plain, rgb24ToRgb32Plain, splitPairsPlain,
                        packedToPlanarPlain};
#if PX_ROWS_X86
// The three-byte expansion stays plain here because the byte shuffle it relies on arrives with
// SSSE3. Entries are positional, so their order must match the fields of Kernels.
const Kernels kSse2 = {yuv420ToRgb32Sse2, rgb32ToYuv420Sse2, rgb24ToRgb32Plain, splitPairsSse2, packedToPlanarSse2};
const Kernels kSsse3 = {yuv420ToRgb32Sse2, rgb32ToYuv420Sse2, rgb24ToRgb32Ssse3, splitPairsSse2, packedToPlanarSse2};
const Kernels kAvx2 = {yuv420ToRgb32Avx2, rgb32ToYuv420Avx2, rgb24ToRgb32Ssse3, splitPairsSse2, packedToPlanarSse2};
#endif

}  // namespace

bool supports(Isa isa) {
#if PX_ROWS_X86
    switch (isa) {
        case Isa::Plain:
            return true;
        case Isa::Sse2:
            return __builtin_cpu_supports("sse2");
        case Isa::Ssse3:
            return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse2");
        case Isa::Avx2:
            // SSSE3 is checked as well because the AVX2 table borrows the SSSE3 expansion kernel.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3");
    }
    return false;
#else
    return isa == Isa::Plain;
#endif
}

Isa bestIsa() {
    // Tried from the strongest set down, so the first one accepted is the best available.
    for (Isa isa : {Isa::Avx2, Isa::Ssse3, Isa::Sse2})
        if (supports(isa)) return isa;
    return Isa::Plain;
}

const Kernels& kernelsFor(Isa isa) {
#if PX_ROWS_X86
    // A request the processor cannot meet falls to the next weaker table, never to a stronger one
    // than was asked for. Asking for Avx2 on a processor that stops at SSSE3 returns kSsse3, and
    // asking for Plain returns the plain table on any processor.
    if (isa == Isa::Avx2 && supports(Isa::Avx2)) return kAvx2;
    if ((isa == Isa::Avx2 || isa == Isa::Ssse3) && supports(Isa::Ssse3)) return kSsse3;
    if (isa != Isa::Plain && supports(Isa::Sse2)) return kSse2;
#else
    (void)isa;
#endif
    return kPlain;
}

const Kernels& kernels() {
    // The processor is queried on the first call only, and C++ guarantees that this initialisation
    // runs once even with several threads. The reference names a namespace-level constant table,
    // so callers may keep it.
    static const Kernels& best = kernelsFor(bestIsa());
    return best;
}

}  // namespace rows
}  // namespace pxcore
