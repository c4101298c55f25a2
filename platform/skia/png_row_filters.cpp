// The row filters, written so that the compiler keeps each pixel's bytes independent.
#include "platform/skia/png_row_filters.h"

#include <cstdlib>
#include <cstring>

namespace kiv {
namespace skia {

namespace {

inline std::uint8_t paethPredictor(int left, int above, int aboveLeft) {
    const int p = left + above - aboveLeft;
    const int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - aboveLeft);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(pb <= pc ? above : aboveLeft);
}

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

void filterPaeth(const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::size_t bpp,
                 std::uint8_t* out) {
    // With nothing to the left the predictor is the byte above.
    for (std::size_t i = 0; i < bytes && i < bpp; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    for (std::size_t i = bpp; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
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
