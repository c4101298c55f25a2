// The eight turns and mirrors of a picture as one small group: the turn an EXIF orientation
// asks for, two turns made into one, and the EXIF orientation that a turn undoes.
#ifndef KIVJPEG_TURNS_H
#define KIVJPEG_TURNS_H

#include "options.h"

namespace kivjpeg {

// The turn that shows a picture of EXIF orientation `value` upright (None for 0, 1 or junk).
Turn turnForOrientation(int value);
// The orientation `turn` undoes: orientUpright(img, orientationForTurn(t)) turns img by t.
int orientationForTurn(Turn turn);
// `first`, then `second`.
Turn combineTurns(Turn first, Turn second);
// Whether the turn swaps width and height.
bool turnSwapsSides(Turn turn);

}  // namespace kivjpeg

#endif
