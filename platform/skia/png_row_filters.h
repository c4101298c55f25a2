// PNG's five row filters: each byte of a row is written as its difference from a prediction
// made of the byte to its left (one pixel back), the byte above, and the byte above-left.
#ifndef KIV_PLATFORM_SKIA_PNG_ROW_FILTERS_H
#define KIV_PLATFORM_SKIA_PNG_ROW_FILTERS_H

#include <cstddef>
#include <cstdint>

namespace kiv {
namespace skia {

enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Writes the filter byte and the `bytes` filtered bytes of `row` to `out` (bytes + 1 long).
// `prior` is the row above, or null for the first row (taken as zeros). Pixels are `pixelBytes`
// bytes, 1 to 8.
void filterPngRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes,
                  int pixelBytes, std::uint8_t* out);

}  // namespace skia
}  // namespace kiv

#endif
