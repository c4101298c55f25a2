// The eight moves of a coefficient block, as tables of source index and sign.
#include "codec/lossless/block_moves.h"

namespace kiv {
namespace lossless {

namespace {

struct Move {
    unsigned char from[DCTSIZE2];
    signed char sign[DCTSIZE2];
};

struct MoveTable {
    Move moves[8];
    MoveTable() {
        for (int m = 0; m < 8; ++m) {
            const bool transpose = m & 1, mirrorColumns = m & 2, mirrorRows = m & 4;
            for (int row = 0; row < DCTSIZE; ++row)
                for (int column = 0; column < DCTSIZE; ++column) {
                    const int to = row * DCTSIZE + column;
                    const bool negate = (mirrorColumns && (column & 1)) != (mirrorRows && (row & 1));
                    moves[m].from[to] = static_cast<unsigned char>(transpose ? column * DCTSIZE + row : to);
                    moves[m].sign[to] = negate ? -1 : 1;
                }
        }
    }
};

const MoveTable kMoves;

}  // namespace

void moveBlock(const JCOEF* from, JCOEF* to, const BlockSource& how) {
    const Move& move = kMoves.moves[(how.transpose ? 1 : 0) | (how.mirrorColumns ? 2 : 0) | (how.mirrorRows ? 4 : 0)];
    for (int i = 0; i < DCTSIZE2; ++i) to[i] = static_cast<JCOEF>(move.sign[i] * from[move.from[i]]);
}

}  // namespace lossless
}  // namespace kiv
