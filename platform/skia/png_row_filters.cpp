// The row filters, written so that the compiler vectorises them.
#include "platform/skia/png_row_filters.h"

#include <cstring>

namespace kiv {
namespace skia {

namespace {

void filterSub(const std::uint8_t* row, std::size_t bytes, std::size_t bpp, std::uint8_t* out) {
    std::memcpy(out, row, bytes < bpp ? bytes : bpp);
    for (std::size_t i = bpp; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
}

void filterUp(const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::uint8_t* out) {
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
}

void filterAverage(const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::size_t bpp,
                   std::uint8_t* out) {
    for (std::size_t i = 0; i < bytes && i < bpp; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
    for (std::size_t i = bpp; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
}

// Branch-free in 16 bits, with nothing carried from one byte to the next, so that the compiler
// runs it 8 or 16 bytes at a time: |p - left| = |above - aboveLeft|, |p - above| =
// |left - aboveLeft|, |p - aboveLeft| = the absolute sum of the two differences.
void filterPaeth(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prior, std::size_t bytes,
                 std::size_t bpp, std::uint8_t* __restrict out) {
    // With nothing to the left the predictor is the byte above.
    for (std::size_t i = 0; i < bytes && i < bpp; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    for (std::size_t i = bpp; i < bytes; ++i) {
        const std::int16_t left = row[i - bpp], above = prior[i], aboveLeft = prior[i - bpp];
        const std::int16_t toLeft = static_cast<std::int16_t>(above - aboveLeft);
        const std::int16_t toAbove = static_cast<std::int16_t>(left - aboveLeft);
        const std::int16_t sum = static_cast<std::int16_t>(toLeft + toAbove);
        const std::int16_t pa = toLeft < 0 ? static_cast<std::int16_t>(-toLeft) : toLeft;
        const std::int16_t pb = toAbove < 0 ? static_cast<std::int16_t>(-toAbove) : toAbove;
        const std::int16_t pc = sum < 0 ? static_cast<std::int16_t>(-sum) : sum;
        const std::int16_t aboveOrCorner = pb <= pc ? above : aboveLeft;
        const std::int16_t predicted = pa <= pb && pa <= pc ? left : aboveOrCorner;
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

}  // namespace

void filterPngRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes,
                  int pixelBytes, std::uint8_t* out) {
    const std::size_t bpp = static_cast<std::size_t>(pixelBytes);
    *out++ = static_cast<std::uint8_t>(filter);
    if (!prior) {
        // The first row: Up copies, Average halves the left byte, Paeth predicts from the left.
        if (filter == PngFilter::Up || filter == PngFilter::None) {
            std::memcpy(out, row, bytes);
        } else if (filter == PngFilter::Average) {
            std::memcpy(out, row, bytes < bpp ? bytes : bpp);
            for (std::size_t i = bpp; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (row[i - bpp] >> 1));
        } else {
            filterSub(row, bytes, bpp, out);
        }
        return;
    }
    switch (filter) {
        case PngFilter::None: std::memcpy(out, row, bytes); break;
        case PngFilter::Sub: filterSub(row, bytes, bpp, out); break;
        case PngFilter::Up: filterUp(row, prior, bytes, out); break;
        case PngFilter::Average: filterAverage(row, prior, bytes, bpp, out); break;
        case PngFilter::Paeth: filterPaeth(row, prior, bytes, bpp, out); break;
    }
}

}  // namespace skia
}  // namespace kiv
