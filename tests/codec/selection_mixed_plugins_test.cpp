// Backend selection with a hardware plug-in that lacks its entry points, a controlled ArcSoft
// plug-in and no Quram plug-in on the loader's path.
#include <gtest/gtest.h>

#include "selection_cases.h"
#include "selection_walk.h"

using namespace kivtest;

namespace {

// Limits the refuse switch and the counter checks to ArcSoft; the other two plug-ins are checked
// only for being unloaded.
bool arcsoftControlled(Candidate c) { return c == Candidate::kArcsoft; }

void runAllTypes(Side side, State arcsoft) {
    auto stateOf = [arcsoft](Candidate c) {
        switch (c) {
            case Candidate::kBoard: return State::kNoEntry;
            case Candidate::kQuram: return State::kAbsent;
            // Only ArcSoft gets here, because checkFactoryWalk answers for libjpeg and Skia
            // itself.
            default: return arcsoft;
        }
    };
    for (int type : allTypes())
        for (int format : formatsFor(side)) {
            SCOPED_TRACE(std::string(sideName(side)) + ", arcsoft " +
                         (arcsoft == State::kAccepting ? "accepting" : "refusing") + ", type " + std::to_string(type) +
                         ", format " + std::to_string(format));
            // A fatal assertion inside this call returns from the call only, so the loops go on
            // and the trace tells which combination failed.
            checkFactoryWalk(side, type, format, stateOf, arcsoftControlled);
        }
}

// Apart from type 3, ArcSoft is last in the orders that hold it, so its two states matter only for
// formats the earlier backends refuse.
TEST(SelectionMixedPlugins, EncoderWalksTheOrderOfEveryType) {
    runAllTypes(Side::kEncoder, State::kRefusing);
    runAllTypes(Side::kEncoder, State::kAccepting);
}

TEST(SelectionMixedPlugins, DecoderWalksTheOrderOfEveryType) {
    runAllTypes(Side::kDecoder, State::kRefusing);
    runAllTypes(Side::kDecoder, State::kAccepting);
}

}  // namespace
