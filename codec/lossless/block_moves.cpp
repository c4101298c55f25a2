// The eight moves of a coefficient block, each compiled with its signs known, so that the
// untransposed ones become plain vector multiplies and the transposed ones straight-line copies.
#include "codec/lossless/block_moves.h"

namespace kiv {
namespace lossless {

namespace {

template <bool kTranspose, bool kMirrorColumns, bool kMirrorRows>
void move(const JCOEF* from, JCOEF* to) {
    for (int row = 0; row < DCTSIZE; ++row)
        for (int column = 0; column < DCTSIZE; ++column) {
            const bool negate = (kMirrorColumns && (column & 1)) != (kMirrorRows && (row & 1));
            const JCOEF value = kTranspose ? from[column * DCTSIZE + row] : from[row * DCTSIZE + column];
            to[row * DCTSIZE + column] = negate ? static_cast<JCOEF>(-value) : value;
        }
}

using Move = void (*)(const JCOEF*, JCOEF*);

const Move kMoves[8] = {move<false, false, false>, move<true, false, false>, move<false, true, false>,
                        move<true, true, false>,   move<false, false, true>, move<true, false, true>,
                        move<false, true, true>,   move<true, true, true>};

}  // namespace

void moveBlock(const JCOEF* from, JCOEF* to, const BlockSource& how) {
    kMoves[(how.transpose ? 1 : 0) | (how.mirrorColumns ? 2 : 0) | (how.mirrorRows ? 4 : 0)](from, to);
}

}  // namespace lossless
}  // namespace kiv
