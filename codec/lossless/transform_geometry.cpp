// The output geometry of a lossless transform and the mapping of its blocks.
#include "codec/lossless/transform_geometry.h"

namespace kiv {
namespace lossless {

bool turnTransposes(Turn turn) {
    return turn == Turn::Transpose || turn == Turn::Transverse || turn == Turn::Rotate90 || turn == Turn::Rotate270;
}

bool turnMirrorsColumns(Turn turn) {
    return turn == Turn::FlipHorizontal || turn == Turn::Rotate90 || turn == Turn::Rotate180 ||
           turn == Turn::Transverse;
}

bool turnMirrorsRows(Turn turn) {
    return turn == Turn::FlipVertical || turn == Turn::Rotate270 || turn == Turn::Rotate180 || turn == Turn::Transverse;
}

namespace {

// Whether the source has partial iMCUs on an edge the turn has to move. Measured on the whole
// source picture, crop or no crop.
bool isPerfect(const SourceFrame& s, Turn turn, int mcuWidth, int mcuHeight) {
    const bool partialRight = s.width % static_cast<std::uint32_t>(mcuWidth) != 0;
    const bool partialBottom = s.height % static_cast<std::uint32_t>(mcuHeight) != 0;
    switch (turn) {
        case Turn::FlipHorizontal:
        case Turn::Rotate270: return !partialRight;
        case Turn::FlipVertical:
        case Turn::Rotate90: return !partialBottom;
        case Turn::Transverse:
        case Turn::Rotate180: return !partialRight && !partialBottom;
        default: return true;
    }
}

// The kept area reaches the right edge of the turned picture: its partial iMCU column goes.
void trimRight(Geometry& g) {
    const std::uint32_t columns = g.width / static_cast<std::uint32_t>(g.imcuWidth);
    if (columns > 0 && g.cropColumns + columns == g.fullWidth / static_cast<std::uint32_t>(g.imcuWidth))
        g.width = columns * static_cast<std::uint32_t>(g.imcuWidth);
}

void trimBottom(Geometry& g) {
    const std::uint32_t rows = g.height / static_cast<std::uint32_t>(g.imcuHeight);
    if (rows > 0 && g.cropRows + rows == g.fullHeight / static_cast<std::uint32_t>(g.imcuHeight))
        g.height = rows * static_cast<std::uint32_t>(g.imcuHeight);
}

bool applyCrop(const CropRequest& crop, Geometry& g) {
    if (!crop.enabled) return true;
    if (crop.x >= g.fullWidth || crop.y >= g.fullHeight) return false;
    const std::uint32_t width = crop.width ? crop.width : g.fullWidth - crop.x;
    const std::uint32_t height = crop.height ? crop.height : g.fullHeight - crop.y;
    if (width > g.fullWidth || height > g.fullHeight || crop.x > g.fullWidth - width || crop.y > g.fullHeight - height)
        return false;
    // The kept area starts on the iMCU grid: it grows left and up to the iMCU that holds the
    // requested corner.
    const std::uint32_t imcuW = static_cast<std::uint32_t>(g.imcuWidth);
    const std::uint32_t imcuH = static_cast<std::uint32_t>(g.imcuHeight);
    g.width = width + crop.x % imcuW;
    g.height = height + crop.y % imcuH;
    g.cropColumns = crop.x / imcuW;
    g.cropRows = crop.y / imcuH;
    return true;
}

}  // namespace

GeometryOutcome planGeometry(const SourceFrame& s, const GeometryRequest& r, Geometry& g) {
    g = Geometry{};
    g.turn = r.turn;
    g.components = r.components;
    const bool single = r.components == 1;
    const int mcuW = single ? 8 : s.maxH * 8;
    const int mcuH = single ? 8 : s.maxV * 8;
    if (r.perfect && !isPerfect(s, r.turn, mcuW, mcuH)) return GeometryOutcome::NotPerfect;

    const bool transpose = turnTransposes(r.turn);
    g.fullWidth = transpose ? s.height : s.width;
    g.fullHeight = transpose ? s.width : s.height;
    g.imcuWidth = transpose ? mcuH : mcuW;
    g.imcuHeight = transpose ? mcuW : mcuH;
    g.width = g.fullWidth;
    g.height = g.fullHeight;
    if (single) {
        g.maxH = g.maxV = 1;
        g.sampling[0][0] = g.sampling[0][1] = 1;
    } else {
        g.maxH = transpose ? s.maxV : s.maxH;
        g.maxV = transpose ? s.maxH : s.maxV;
        for (int c = 0; c < r.components && c < 4; ++c) {
            g.sampling[c][0] = s.sampling[c][transpose ? 1 : 0];
            g.sampling[c][1] = s.sampling[c][transpose ? 0 : 1];
        }
    }
    if (!applyCrop(r.crop, g)) return GeometryOutcome::CropOutside;
    if (r.trim) {
        if (turnMirrorsColumns(r.turn)) trimRight(g);
        if (turnMirrorsRows(r.turn)) trimBottom(g);
    }
    return GeometryOutcome::Ok;
}

namespace {

std::uint32_t divideUp(std::uint64_t value, std::uint64_t divisor) {
    return static_cast<std::uint32_t>((value + divisor - 1) / divisor);
}

}  // namespace

std::uint32_t outputBlocksWide(const Geometry& g, int c) {
    return divideUp(std::uint64_t{g.width} * static_cast<std::uint64_t>(g.sampling[c][0]),
                    static_cast<std::uint64_t>(g.maxH) * 8);
}

std::uint32_t outputBlocksHigh(const Geometry& g, int c) {
    return divideUp(std::uint64_t{g.height} * static_cast<std::uint64_t>(g.sampling[c][1]),
                    static_cast<std::uint64_t>(g.maxV) * 8);
}

std::uint32_t arrayBlocksWide(const Geometry& g, int c) {
    return divideUp(g.width, static_cast<std::uint64_t>(g.imcuWidth)) * static_cast<std::uint32_t>(g.sampling[c][0]);
}

std::uint32_t arrayBlocksHigh(const Geometry& g, int c) {
    return divideUp(g.height, static_cast<std::uint64_t>(g.imcuHeight)) * static_cast<std::uint32_t>(g.sampling[c][1]);
}

ComponentMap componentMap(const Geometry& g, int c) {
    ComponentMap m;
    const std::uint32_t h = static_cast<std::uint32_t>(g.sampling[c][0]);
    const std::uint32_t v = static_cast<std::uint32_t>(g.sampling[c][1]);
    m.cropBlocksX = g.cropColumns * h;
    m.cropBlocksY = g.cropRows * v;
    m.mirrorWidth = g.fullWidth / static_cast<std::uint32_t>(g.imcuWidth) * h;
    m.mirrorHeight = g.fullHeight / static_cast<std::uint32_t>(g.imcuHeight) * v;
    m.transpose = turnTransposes(g.turn);
    m.mirrorColumns = turnMirrorsColumns(g.turn);
    m.mirrorRows = turnMirrorsRows(g.turn);
    return m;
}

}  // namespace lossless
}  // namespace kiv
