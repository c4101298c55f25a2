// Where every block of a losslessly transformed JPEG comes from. A transform works on whole
// 8x8 blocks of DCT coefficients: the blocks of full iMCUs (the sampling's largest block group)
// are mirrored and transposed into place; the partial iMCUs at the right and bottom edges cannot
// be mirrored without moving the picture's edge, so they are only transposed (or copied) where
// they lie, unless the transform trims them away or refuses the image ("perfect").
#ifndef KIV_CODEC_LOSSLESS_TRANSFORM_GEOMETRY_H
#define KIV_CODEC_LOSSLESS_TRANSFORM_GEOMETRY_H

#include <cstdint>

namespace kiv {
namespace lossless {

enum class Turn { None, FlipHorizontal, FlipVertical, Transpose, Transverse, Rotate90, Rotate180, Rotate270 };

bool turnTransposes(Turn turn);
bool turnMirrorsColumns(Turn turn);  // left and right swap (after any transposition)
bool turnMirrorsRows(Turn turn);     // top and bottom swap (after any transposition)

// What the geometry needs of the source's frame header.
struct SourceFrame {
    std::uint32_t width = 0, height = 0;
    int components = 0;
    int maxH = 1, maxV = 1;      // largest sampling factors
    int firstH = 1, firstV = 1;  // sampling factors of the first component
    int sampling[4][2] = {};     // h, v of each component
};

struct CropRequest {
    bool enabled = false;
    std::uint32_t x = 0, y = 0;           // offset in the turned picture, in pixels
    std::uint32_t width = 0, height = 0;  // 0: to the right or bottom edge
};

struct GeometryRequest {
    Turn turn = Turn::None;
    CropRequest crop;
    bool trim = false;     // drop the partial edge iMCUs a mirror cannot move
    bool perfect = false;  // refuse an image with such partial iMCUs
    int components = 0;    // components written: all, or 1 for a grey result
};

enum class GeometryOutcome { Ok, NotPerfect, CropOutside };

// The output picture: its size, where the crop starts (in iMCUs of the output) and the sizes of
// its iMCUs in pixels.
struct Geometry {
    Turn turn = Turn::None;
    int components = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t cropColumns = 0, cropRows = 0;  // offset of the kept area, in iMCUs
    int imcuWidth = 8, imcuHeight = 8;
    int maxH = 1, maxV = 1;                       // sampling factors of the output's largest component
    int sampling[4][2] = {};                      // h, v of each output component
    std::uint32_t fullWidth = 0, fullHeight = 0;  // the turned picture before the crop
};

GeometryOutcome planGeometry(const SourceFrame& source, const GeometryRequest& request, Geometry& out);

// Blocks of output component `c` and the blocks of its virtual array (whole iMCUs).
std::uint32_t outputBlocksWide(const Geometry& g, int c);
std::uint32_t outputBlocksHigh(const Geometry& g, int c);
std::uint32_t arrayBlocksWide(const Geometry& g, int c);
std::uint32_t arrayBlocksHigh(const Geometry& g, int c);

// Where output block (x, y) of component c is read, and how its coefficients move.
struct BlockSource {
    std::uint32_t column = 0, row = 0;  // in the source component's blocks
    bool transpose = false, mirrorColumns = false, mirrorRows = false;
};

// The per-component constants of the mapping, computed once per component.
struct ComponentMap {
    std::uint32_t cropBlocksX = 0, cropBlocksY = 0;
    std::uint32_t mirrorWidth = 0, mirrorHeight = 0;  // blocks of full iMCUs in the turned picture
    bool transpose = false, mirrorColumns = false, mirrorRows = false;
};

ComponentMap componentMap(const Geometry& g, int c);

inline BlockSource blockSource(const ComponentMap& m, std::uint32_t x, std::uint32_t y) {
    std::uint32_t cx = x + m.cropBlocksX, cy = y + m.cropBlocksY;
    BlockSource s;
    s.transpose = m.transpose;
    s.mirrorColumns = m.mirrorColumns && cx < m.mirrorWidth;
    s.mirrorRows = m.mirrorRows && cy < m.mirrorHeight;
    if (s.mirrorColumns) cx = m.mirrorWidth - 1 - cx;
    if (s.mirrorRows) cy = m.mirrorHeight - 1 - cy;
    s.column = m.transpose ? cy : cx;
    s.row = m.transpose ? cx : cy;
    return s;
}

}  // namespace lossless
}  // namespace kiv

#endif
