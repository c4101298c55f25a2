// Backend selection with no plug-in library on the loader's path: every plug-in candidate leaves
// its "not found" line and the built-in backends decide.
#include <gtest/gtest.h>

#include "selection_cases.h"
#include "selection_walk.h"

using namespace kivtest;

namespace {

State absent(Candidate) { return State::kAbsent; }
bool notControlled(Candidate) { return false; }

void runAllTypes(Side side) {
    for (int type : allTypes())
        for (int format : formatsFor(side)) {
            SCOPED_TRACE(std::string(sideName(side)) + " type " + std::to_string(type) + " format " +
                         std::to_string(format));
            checkFactoryWalk(side, type, format, absent, notControlled);
        }
}

TEST(SelectionWithoutPlugins, EncoderWalksTheOrderOfEveryType) { runAllTypes(Side::kEncoder); }

TEST(SelectionWithoutPlugins, DecoderWalksTheOrderOfEveryType) { runAllTypes(Side::kDecoder); }

}  // namespace
