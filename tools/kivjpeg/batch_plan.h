// A batch planned before anything is read or written: the output of every input, its kind
// and where it goes, with outputs that would be written twice or over an input refused.
#ifndef KIVJPEG_BATCH_PLAN_H
#define KIVJPEG_BATCH_PLAN_H

#include <string>
#include <vector>

#include "input_tree.h"
#include "options.h"
#include "output_file.h"

namespace kivjpeg {

// What one input becomes: decided for every input before any is read.
struct Job {
    std::string input;
    std::string output;
    Destination dest;
    Kind kind = Kind::Unknown;  // Unknown: the input's own kind, known once read
    unsigned rawFormat = 0;
    bool refused = false;
};

// Plans one job per input; false when some were refused (they are reported and marked). A plan
// that cannot be made at all (a name the tool cannot write, an output folder it cannot make)
// sets `usageError`.
bool planJobs(const Options& opts, const std::vector<InputFile>& inputs, std::vector<Job>& jobs, bool& usageError);

std::string baseName(const std::string& path);

}  // namespace kivjpeg

#endif
