/*
 * Builds an upright copy by walking the output pixel by pixel and working out which stored pixel
 * belongs at each place. The source is only read, and the caller gets a new record, or a null one
 * when the format is unsupported or the allocation fails.
 */
#include "orientation.h"

#include <cstring>

namespace kivjpeg {

Record orientUpright(const PXImage* img, int value) {
    const int bytes = img->format == PX_FORMAT_RGB8 ? 3 : img->format == PX_FORMAT_RGBA ? 4 : 0;
    if (!bytes) return Record();
    const int w = img->width, h = img->height;
    // Values 5 to 8 exchange rows and columns, so the output's width and height trade places.
    const bool swap = value >= 5 && value <= 8;
    Record out(PXImage_createNew(swap ? h : w, swap ? w : h, img->format));
    if (!out) return out;
    const int ow = out->width, oh = out->height;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            int sx, sy;  // the stored pixel shown at (x, y)
            switch (value) {
                case 2:
                    sx = w - 1 - x;
                    sy = y;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sx = x;
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                // A quarter turn clockwise: with a 4x2 source, output (0, 0) reads stored (0, 1),
                // the bottom left pixel.
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    sx = x;
                    sy = y;
                    break;
            }
            // Both buffers are addressed as packed rows with no padding. The cast comes first so
            // the offset is computed in size_t.
            memcpy(out->data + (static_cast<size_t>(y) * ow + x) * bytes,
                   img->data + (static_cast<size_t>(sy) * w + sx) * bytes, static_cast<size_t>(bytes));
        }
    return out;
}

}  // namespace kivjpeg
