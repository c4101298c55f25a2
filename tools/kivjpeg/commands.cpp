/*
 * Runs one command over a batch of pictures. The inputs are expanded and planned into jobs on the
 * calling thread, then worker threads draw job indices from an atomic counter. Each job is read,
 * passed through losslessly if it can be, and otherwise decoded, transformed and written. The job
 * list does not change while workers run, so they share only the atomic counters and the console,
 * and the counters decide the exit status.
 */
#include "commands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "batch_plan.h"
#include "console.h"
#include "image_io.h"
#include "input_file.h"
#include "input_tree.h"
#include "lossless.h"
#include "picture_ops.h"

namespace kivjpeg {
namespace {

// Three warnings on a truncated file give "data ends early (3 warnings), the rest is grey"; a
// failing run drops the last part because it writes no picture.
std::string warningText(const JpegWarnings& w, bool failing) {
    const std::string count = " (" + std::to_string(w.count) + (w.count == 1 ? " warning)" : " warnings)");
    if (!w.endedEarly) return "corrupt data" + count;
    return "data ends early" + count + (failing ? "" : ", the rest is grey");
}

enum class Outcome { Done, Warned, Failed };

bool wantsLossless(const Options& opts, const Job& job, const std::vector<uint8_t>& data) {
    // An Unknown job kind means the input's own kind, which is judged here from the bytes, not the
    // file name.
    const bool jpegOut = job.kind == Kind::Jpeg || (job.kind == Kind::Unknown && kindOfData(data) == Kind::Jpeg);
    return losslessApplies(opts) && jpegOut && kindOfData(data) == Kind::Jpeg;
}

// Done or Failed when the lossless path settled the job; Warned when it must be re-encoded.
Outcome tryLossless(const Options& opts, const Job& job, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    std::string why;
    switch (transformLosslessly(data, opts, out, why)) {
        case Lossless::Done:
            if (writeBytes(out, job.dest, why)) return Outcome::Done;
            reportError(job.output, why);
            return Outcome::Failed;
        case Lossless::Failed: reportError(job.input, why); return Outcome::Failed;
        // Warned is only a signal to processOne() to go on with decoding; it is not counted as a
        // warning.
        default: reportNotice("note", job.input, "re-encoded, since " + why); return Outcome::Warned;
    }
}

Outcome processOne(const Options& opts, const Job& job) {
    Picture picture;
    std::string error;
    if (opts.recursive) {
        // The mirrored folders below -o, made as each file needs them.
        const size_t slash = job.output.rfind('/');
        // No slash means the current folder and a slash at 0 means the root, so neither needs
        // making.
        if (slash != std::string::npos && slash > 0 && !makeFolders(job.output.substr(0, slash), error)) {
            reportError(job.output, error);
            return Outcome::Failed;
        }
    }
    std::vector<uint8_t> data;
    if (!readInput(job.input, data, error)) {
        reportError(job.input, error);
        return Outcome::Failed;
    }
    if (wantsLossless(opts, job, data)) {
        const Outcome lossless = tryLossless(opts, job, data);
        if (lossless != Outcome::Warned) return lossless;
    }
    // A decode or conversion to YUV without other steps takes the JPEG's own planes.
    const bool plainCopy = opts.command == "decode" || opts.command == "convert";
    unsigned codedFormat = plainCopy && job.kind == Kind::Raw ? job.rawFormat : 0;
    // PNM and BMP take a grey picture's samples as they are.
    if (plainCopy && (job.kind == Kind::Pnm || job.kind == Kind::Bmp)) codedFormat = PX_FORMAT_GREY;
    if (!loadPicture(data, opts, codedFormat, picture, error)) {
        reportError(job.input, error);
        return Outcome::Failed;
    }
    const bool warned = picture.warnings.count > 0;
    if (warned) {
        // Checked before transform and write, so a strict failure leaves this job's output
        // unwritten.
        if (opts.strict) {
            reportError(job.input, warningText(picture.warnings, true));
            return Outcome::Failed;
        }
        reportNotice("warning", job.input, warningText(picture.warnings, false));
    }
    if (opts.command == "decode" && picture.kind != Kind::Jpeg) {
        reportError(job.input, "not a JPEG file");
        return Outcome::Failed;
    }
    if (!transform(opts, picture, error)) {
        reportError(job.input, error);
        return Outcome::Failed;
    }
    Kind kind = job.kind;
    // A job planned without a kind keeps that of its input, except that raw input becomes PNG.
    if (kind == Kind::Unknown) kind = picture.kind == Kind::Raw ? Kind::Png : picture.kind;
    if (!writePicture(picture, job.dest, kind, job.rawFormat, opts, error)) {
        reportError(job.output, error);
        return Outcome::Failed;
    }
    return warned ? Outcome::Warned : Outcome::Done;
}

// Cores this process may run on.
int usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // Without a readable affinity mask the batch runs on one thread unless a job count is given.
    return 1;
}

}  // namespace

int runTransform(const Options& opts) {
    bool complete = true;
    const std::vector<InputFile> inputs = expandInputs(opts, complete);
    if (inputs.empty()) {
        reportError(opts.inputs.front(), "no pictures found");
        return kFailure;
    }
    std::vector<Job> jobs;
    bool usageError = false;
    // False without a usage error means that some jobs were refused; the others still run, and the
    // batch ends in failure.
    const bool planned = planJobs(opts, inputs, jobs, usageError);
    if (usageError) return kUsage;
    startProgress(jobs.size());
    std::atomic<size_t> next{0}, done{0}, warned{0}, failed{0};
    auto work = [&] {
        // fetch_add hands each index to exactly one worker; a worker stops at its first index past
        // the end.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            if (jobs[i].refused) {
                // The reason was already reported while planning, so the job is only counted.
                ++failed;
                continue;
            }
            progressStarted(baseName(jobs[i].input));
            const Outcome outcome = processOne(opts, jobs[i]);
            ++(outcome == Outcome::Failed ? failed : outcome == Outcome::Warned ? warned : done);
        }
    };
    const size_t threads = std::min(jobs.size(), static_cast<size_t>(opts.jobs > 0 ? opts.jobs : usableCores()));
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too: 3 jobs on 8 cores use 2 pool
    // threads and this one.
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // The workers hold references to this function's locals, and the counts are final only after
    // the joins.
    for (auto& t : pool) t.join();
    endProgress(done, warned, failed);
    return failed || !planned || !complete ? kFailure : warned ? kWarnings : kSuccess;
}

}  // namespace kivjpeg
