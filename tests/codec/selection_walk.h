// Runs one factory call and checks everything the walk promises: its lines in order and at their
// priorities, the codec it returns, which plug-ins it asked, an unchanged job, and that once the
// codec is released no codec object and no plug-in library is left behind.
#ifndef KIV_TESTS_CODEC_SELECTION_WALK_H
#define KIV_TESTS_CODEC_SELECTION_WALK_H

#include <functional>

#include "selection_expectations.h"

namespace kivtest {

// `controlled` tells which plug-ins are the controlled doubles (their counters are checked too).
void checkFactoryWalk(Side side, int type, int format, const std::function<State(Candidate)>& pluginState,
                      const std::function<bool(Candidate)>& controlled);

// Sets the controlled doubles to accept or refuse as `pluginState` says.
void applyPluginStates(Side side, const std::function<State(Candidate)>& pluginState,
                       const std::function<bool(Candidate)>& controlled);

}  // namespace kivtest

#endif
