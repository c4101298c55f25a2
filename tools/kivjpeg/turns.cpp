#include "turns.h"

namespace kivjpeg {
namespace {

// Every turn is a mirror left to right or not, followed by 0 to 3 quarter turns clockwise.
struct Parts {
    int quarters;
    bool mirrored;
};

constexpr Turn kTurns[8] = {Turn::None,           Turn::Rotate90,   Turn::Rotate180,    Turn::Rotate270,
                            Turn::FlipHorizontal, Turn::Transverse, Turn::FlipVertical, Turn::Transpose};

Parts partsOf(Turn turn) {
    for (int i = 0; i < 8; ++i)
        if (kTurns[i] == turn) return {i % 4, i >= 4};
    return {0, false};
}

Turn turnOf(Parts p) { return kTurns[(p.mirrored ? 4 : 0) + ((p.quarters % 4) + 4) % 4]; }

}  // namespace

Turn turnForOrientation(int value) {
    static constexpr Turn kByOrientation[9] = {Turn::None,      Turn::None,         Turn::FlipHorizontal,
                                               Turn::Rotate180, Turn::FlipVertical, Turn::Transpose,
                                               Turn::Rotate90,  Turn::Transverse,   Turn::Rotate270};
    return value >= 0 && value <= 8 ? kByOrientation[value] : Turn::None;
}

int orientationForTurn(Turn turn) {
    for (int value = 2; value <= 8; ++value)
        if (turnForOrientation(value) == turn) return value;
    return 1;
}

Turn combineTurns(Turn first, Turn second) {
    // A mirror moved in front of quarter turns reverses their direction.
    const Parts a = partsOf(first), b = partsOf(second);
    return turnOf({(b.mirrored ? -a.quarters : a.quarters) + b.quarters, a.mirrored != b.mirrored});
}

bool turnSwapsSides(Turn turn) { return partsOf(turn).quarters % 2 == 1; }

}  // namespace kivjpeg
