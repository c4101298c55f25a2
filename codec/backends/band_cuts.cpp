/*
 * Walks the row boundaries once, front to back, setting each band's end against a cumulative cost
 * target; the last band takes what remains.
 */
#include "codec/backends/band_cuts.h"

namespace kiv {
namespace libjpeg {

int cutEvenBands(int rows, int wanted, double (*costBefore)(const void* context, int row), const void* context,
                 int* ends) {
    // A count of zero would make the final write land before ends[0].
    if (rows <= 0 || wanted <= 0) return 0;
    const int count = wanted < rows ? wanted : rows;
    const double total = costBefore(context, rows);
    int end = 0;
    for (int band = 0; band < count - 1; ++band) {
        const double target = total * (band + 1) / count;
        // Every band after this one keeps a row of its own.
        const int latest = rows - (count - 1 - band);
        int cut = end + 1;
        while (cut < latest && costBefore(context, cut + 1) <= target) ++cut;
        // Three rows costing 3 each in two bands: target 4.5, boundaries at 3 and 6 are equally
        // near, and the tie keeps the earlier cut.
        if (cut < latest && costBefore(context, cut + 1) - target < target - costBefore(context, cut)) ++cut;
        ends[band] = cut;
        end = cut;
    }
    ends[count - 1] = rows;
    return count;
}

}  // namespace libjpeg
}  // namespace kiv
