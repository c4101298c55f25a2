/*
 * Builds raw frames for the codec tests out of one photograph. The photograph is decoded once, on
 * first use, and its planes serve every later crop. photoPlanes copies a crop into planes without
 * row padding, and toRawFrame interleaves such planes into a semi-planar or packed layout, so a
 * test can compare a codec's result with the very planes its input came from.
 */
#include "frames.h"

#include <stdexcept>

#include "test_files.h"
#include "turbo_oracle.h"

namespace kivtest {

namespace {

const TurboPlanes& photo() {
    // The static is initialised on the first call only; if the lambda throws, it stays
    // uninitialised and the next call tries again.
    static const TurboPlanes planes = [] {
        TurboPlanes decoded;
        if (!turboDecodePlanes(readFile(testdataPath("ijg/testorig.jpg")), decoded))
            throw std::runtime_error("testorig.jpg could not be decoded");
        return decoded;
    }();
    return planes;
}

}  // namespace

Planes420 photoPlanes(int width, int height) {
    const TurboPlanes& source = photo();
    Planes420 planes;
    planes.width = width;
    planes.height = height;
    planes.y.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            planes.y[row * width + x] = source.y[(row % source.height) * source.lumaStride + x % source.width];
    const int cw = planes.chromaWidth();
    const int ch = planes.chromaHeight();
    planes.cb.resize(static_cast<std::size_t>(cw) * ch);
    planes.cr.resize(planes.cb.size());
    const int sourceCw = source.width / 2;  // whole pairs only, so that tiling keeps pairs aligned
    const int sourceCh = source.height / 2;
    for (int row = 0; row < ch; ++row)
        for (int x = 0; x < cw; ++x) {
            // Rows advance by the source's full chromaWidth although only sourceCw columns of each
            // are used: a source 227 wide uses 113.
            const int at = (row % sourceCh) * source.chromaWidth + x % sourceCw;
            planes.cb[row * cw + x] = source.cb[at];
            planes.cr[row * cw + x] = source.cr[at];
        }
    return planes;
}

std::vector<std::uint8_t> toRawFrame(const Planes420& p, int format) {
    const int w = p.width;
    const int h = p.height;
    const int cw = p.chromaWidth();
    std::vector<std::uint8_t> frame;
    if (format == 1 || format == 2) {
        frame.assign(p.y.begin(), p.y.end());
        // An odd width loses its last chroma column here: 63 pixels give 31 pairs, though cw is
        // 32.
        for (int row = 0; row < p.chromaHeight(); ++row)
            for (int x = 0; x < w / 2; ++x) {
                const std::uint8_t cb = p.cb[row * cw + x];
                const std::uint8_t cr = p.cr[row * cw + x];
                frame.push_back(format == 1 ? cb : cr);
                frame.push_back(format == 1 ? cr : cb);
            }
        return frame;
    }
    frame.reserve(static_cast<std::size_t>(w) * h * 2);
    // Each step takes two luma samples, so the packed layouts need an even width.
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; x += 2) {
            const std::uint8_t y0 = p.y[row * w + x];
            const std::uint8_t y1 = p.y[row * w + x + 1];
            const std::uint8_t cb = p.cb[(row / 2) * cw + x / 2];
            const std::uint8_t cr = p.cr[(row / 2) * cw + x / 2];
            switch (format) {
                case 0: frame.insert(frame.end(), {y0, cb, y1, cr}); break;
                case 5: frame.insert(frame.end(), {y0, cr, y1, cb}); break;
                case 8: frame.insert(frame.end(), {cb, y0, cr, y1}); break;
                default: throw std::invalid_argument("format");
            }
        }
    return frame;
}

}  // namespace kivtest
