// Where a frame's rows are cut into bands of about equal cost.
#ifndef KIV_CODEC_BACKENDS_BAND_CUTS_H
#define KIV_CODEC_BACKENDS_BAND_CUTS_H

namespace kiv {
namespace libjpeg {

// Cuts `rows` rows into at most `wanted` bands of at least one row each. `costBefore(context, r)`
// is the cost of rows [0, r), for r from 0 to `rows`, and must not fall as r grows. Each band ends
// at the row boundary nearest to its share of the total (band k's end nearest to (k + 1) / count
// of it), so the error of one band does not carry into the next: cutting where a band first
// reaches its share instead piles a row of excess onto every band and leaves the last ones a row
// each. Writes the end row of each band to `ends` (room for `wanted`) and returns the count, which
// is `wanted` unless there are fewer rows.
int cutEvenBands(int rows, int wanted, double (*costBefore)(const void* context, int row), const void* context,
                 int* ends);

}  // namespace libjpeg
}  // namespace kiv

#endif
