// What a factory walk must log and return, built from the candidate order of each TYPE and the
// one line each kind of failed candidate leaves.
#ifndef KIV_TESTS_CODEC_SELECTION_EXPECTATIONS_H
#define KIV_TESTS_CODEC_SELECTION_EXPECTATIONS_H

#include <functional>
#include <string>
#include <vector>

#include "android_log_capture.h"

namespace kivtest {

enum class Side { kEncoder, kDecoder };
enum class Candidate { kBoard, kQuram, kArcsoft, kLibjpeg, kSkia };
enum class State { kAbsent, kNoEntry, kRefusing, kAccepting };

// The candidates of a TYPE value, in the order the factory tries them.
std::vector<Candidate> candidateOrder(Side side, int type);

struct ExpectedWalk {
    std::vector<LogEntry> lines;
    bool found = false;
    Candidate chosen = Candidate::kBoard;  // meaningful when found
    std::vector<Candidate> tried;          // every candidate asked, the chosen one included
};

// `format` is the job's format, quoted by the libjpeg factory when it refuses.
ExpectedWalk expectedWalk(Side side, int type, int format, const std::function<State(Candidate)>& stateOf);

// The states of the built-in backends for a job format.
State libjpegState(Side side, int format);
State skiaState(int format);

bool isPlugin(Candidate candidate);
const char* pluginFile(Candidate candidate);
// Name the codec of a candidate reports (codecName()).
std::string codecNameOf(Candidate candidate);
std::string describe(Candidate candidate);
// Index of the plug-in in the doubles' control library.
int controlIndexOf(Candidate candidate);

// Whether the dynamic loader has the library loaded, asked without loading it.
bool isLoaded(const std::string& library);

}  // namespace kivtest

#endif
