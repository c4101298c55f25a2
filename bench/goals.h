// The performance goals the project holds itself to, each judged from the rows of one run, so that
// a run states by itself which goals it meets and by which rows it falls short.
#ifndef KIV_BENCH_GOALS_H
#define KIV_BENCH_GOALS_H

#include <string>
#include <vector>

#include "bench/harness.h"

namespace kivbench {

enum class Verdict {
    Met,
    MetWithinNoise,  // short in the median, reached by the run's best repetition (or within 5 %
                     // where two separate rows are compared)
    NotMet,
    NotInRun,  // none of the rows it names was measured (a filtered run, other sizes)
    ByTests,   // not a timing: held by tests
};

const char* verdictText(Verdict verdict);

struct GoalResult {
    std::string goal;
    std::string figures;  // the rows it names with their figures, the ones short of it in bold
    Verdict verdict;
};

std::vector<GoalResult> judgeGoals(const std::vector<Row>& rows);

// The goals as a Markdown table, after a line that says how to read it.
void printGoals(const std::vector<Row>& rows);

}  // namespace kivbench

#endif
