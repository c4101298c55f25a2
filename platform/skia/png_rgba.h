// libpng asked for every colour type and depth as 8-bit R, G, B, A: palettes and grey expanded,
// tRNS turned into alpha, 16-bit samples reduced, opaque images given alpha 255. Shared by the
// 2D layer's PNG decode and the codec interface's.
#ifndef KIV_PLATFORM_SKIA_PNG_RGBA_H
#define KIV_PLATFORM_SKIA_PNG_RGBA_H

#include <png.h>

namespace kiv {
namespace skia {

// Sets the transformations on a read whose info is read, and updates the info to them.
void expandPngToRgba(png_structp png, png_infop info);

}  // namespace skia
}  // namespace kiv

#endif
