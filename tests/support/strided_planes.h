// Pictures whose rows lie apart: the planes of a plane view laid out in one buffer with a gap after
// every row and before every plane, for tests that a loop over views reads and writes only the
// samples of each row.
#ifndef KIV_TESTS_SUPPORT_STRIDED_PLANES_H
#define KIV_TESTS_SUPPORT_STRIDED_PLANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/plane_view.h"
#include "pixels.h"

namespace kivtest {

inline Bytes randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

class StridedPlanes {
public:
    // The planes of a picture of `shape`'s format and size, rows `gap` bytes apart; every byte
    // starts as `fill`.
    StridedPlanes(const kiv::ConstPlaneView& shape, size_t gap, uint8_t fill) {
        size_t at[kiv::PlaneView::kMaxPlanes] = {};
        size_t total = 0;
        for (int p = 0; p < shape.planes(); ++p) {
            at[p] = total + gap;
            total = at[p] + (shape.rowBytes(p) + gap) * static_cast<size_t>(shape.planeRows(p));
        }
        mBytes.assign(total + gap, fill);
        mView.format = shape.format;
        mView.width = shape.width;
        mView.height = shape.height;
        for (int p = 0; p < shape.planes(); ++p) {
            mView.data[p] = mBytes.data() + at[p];
            mView.stride[p] = static_cast<std::ptrdiff_t>(shape.rowBytes(p) + gap);
        }
        mInRow.assign(mBytes.size(), false);
        for (int p = 0; p < mView.planes(); ++p)
            for (int r = 0; r < mView.planeRows(p); ++r) {
                const size_t start = static_cast<size_t>(mView.row(p, r) - mBytes.data());
                for (size_t i = 0; i < mView.rowBytes(p); ++i) mInRow[start + i] = true;
            }
    }

    const kiv::PlaneView& view() const { return mView; }

    // Every byte between rows and planes from `seed`'s noise.
    void fillGapsWithNoise(unsigned seed) {
        const Bytes noise = randomBytes(mBytes.size(), seed);
        for (size_t i = 0; i < mBytes.size(); ++i)
            if (!mInRow[i]) mBytes[i] = noise[i];
    }
    void copyRowsFrom(const kiv::ConstPlaneView& from) {
        for (int p = 0; p < from.planes(); ++p)
            for (int r = 0; r < from.planeRows(p); ++r) memcpy(mView.row(p, r), from.row(p, r), from.rowBytes(p));
    }
    // Whether every byte between rows and planes still holds `fill`.
    bool gapsHold(uint8_t fill) const {
        for (size_t i = 0; i < mBytes.size(); ++i)
            if (!mInRow[i] && mBytes[i] != fill) return false;
        return true;
    }

private:
    Bytes mBytes;
    std::vector<bool> mInRow;
    kiv::PlaneView mView;
};

// Rows of all planes that differ between two views of one format and size.
inline int differingRows(const kiv::ConstPlaneView& a, const kiv::ConstPlaneView& b) {
    int differing = 0;
    for (int p = 0; p < a.planes(); ++p)
        for (int r = 0; r < a.planeRows(p); ++r) differing += memcmp(a.row(p, r), b.row(p, r), a.rowBytes(p)) != 0;
    return differing;
}

}  // namespace kivtest

#endif
