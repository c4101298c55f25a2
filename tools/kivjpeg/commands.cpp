#include "commands.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <map>
#include <thread>
#include <string>

#include "PXImageOps.h"
#include "console.h"
#include "fit_scale.h"
#include "input_tree.h"
#include "image_io.h"
#include "input_file.h"
#include "jpeg_backend.h"
#include "lossless.h"
#include "orientation.h"
#include "output_file.h"
#include "record.h"

namespace kivjpeg {
namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& path) {
    std::string name = path == "-" ? "stdin" : baseName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// What one input becomes: decided for every input before any is read.
struct Job {
    std::string input;
    std::string mirrored;  // --recursive: the output's path below the folder
    std::string output;
    Destination dest;
    Kind kind = Kind::Unknown;  // Unknown: the input's own kind, known once read
    unsigned rawFormat = 0;
    bool refused = false;
};

// The kind a command writes when -o is a folder or "-".
Kind commandKind(const Options& opts) {
    if (opts.outKind != Kind::Unknown) return opts.outKind;
    if (opts.command == "encode") return Kind::Jpeg;
    if (opts.command == "decode") return opts.format || opts.outFormat ? Kind::Raw : Kind::Png;
    return Kind::Unknown;
}

unsigned rawFormatFor(const Options& opts, const std::string& output) {
    if (opts.outFormat) return opts.outFormat;
    if (opts.format) return opts.format;
    if (const unsigned named = formatOfName(output)) return named;
    return PX_FORMAT_NV21;
}

std::string extensionOf(Kind kind, unsigned rawFormat, const std::string& input) {
    if (kind == Kind::Jpeg) return ".jpg";
    if (kind == Kind::Png) return ".png";
    if (kind == Kind::Raw) return "." + lower(formatName(rawFormat));
    // The input's own kind, by its name.
    const size_t dot = baseName(input).rfind('.');
    return dot == std::string::npos ? ".png" : baseName(input).substr(dot);
}

// The output kind a single named output asks for; false, with a reason, for a name the tool
// cannot write.
bool kindForName(const Options& opts, const std::string& output, Kind& kind, std::string& error) {
    if (opts.command == "encode" && opts.outKind == Kind::Unknown) {
        kind = Kind::Jpeg;
        if (isStreamName(output) || kindOfName(output) == Kind::Jpeg) return true;
    } else if (opts.outKind != Kind::Unknown) {
        kind = opts.outKind;
        return true;
    } else if (isStreamName(output) && kindOfName(output) == Kind::Unknown) {
        kind = commandKind(opts);
        return true;
    } else {
        kind = kindOfName(output);
        if (opts.command == "decode" && kind == Kind::Jpeg) kind = Kind::Unknown;
        if (kind != Kind::Unknown) return true;
    }
    const size_t dot = baseName(output).rfind('.');
    const std::string ext = dot == std::string::npos ? "no extension" : "'" + baseName(output).substr(dot) + "'";
    error = "cannot tell what to write from " + ext + " (name it .jpg, .png or .raw, or give --type)";
    return false;
}

// The folder -o names for a batch, created when it ends in "/" or must be a folder anyway.
bool outputFolder(const Options& opts, size_t inputs, std::string& folder, bool& usageError) {
    folder = opts.output;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (isFolder(folder)) return true;
    if (opts.output.back() != '/' && inputs <= 1 && !opts.recursive) return true;  // a file name
    std::string error;
    if (!makeFolders(folder, error)) {
        reportError(folder, error);
        usageError = true;
        return false;
    }
    return true;
}

bool planJobs(const Options& opts, const std::vector<InputFile>& inputs, std::vector<Job>& jobs, bool& usageError) {
    usageError = false;
    std::string folder;
    if (opts.output != "-" && !outputFolder(opts, inputs.size(), folder, usageError)) return false;
    const bool intoFolder = opts.output != "-" && isFolder(folder);
    if (!intoFolder && inputs.size() > 1) {
        reportError(opts.output, "several inputs need -o FOLDER");
        usageError = true;
        return false;
    }
    std::map<std::string, size_t> byKey;
    std::vector<FileId> inputIds;
    for (const auto& in : inputs) inputIds.push_back(inputId(in.path));
    bool ok = true;
    for (const auto& in : inputs) {
        Job job;
        job.input = in.path;
        std::string error;
        if (intoFolder) {
            job.kind = commandKind(opts);
            job.rawFormat = rawFormatFor(opts, "");
            const std::string name = in.mirrored.empty() ? stem(in.path) : in.mirrored;
            job.output = folder + "/" + name + extensionOf(job.kind, job.rawFormat, in.path);
        } else {
            job.output = opts.output;
            if (!kindForName(opts, job.output, job.kind, error)) {
                reportError(job.output, error);
                usageError = true;
                return false;
            }
            job.rawFormat = rawFormatFor(opts, job.output);
        }
        if (!planDestination(job.output, job.dest, error)) {
            reportError(job.output, error);
            job.refused = true;
        } else if (!byKey.emplace(job.dest.key, jobs.size()).second && job.dest.key != "-") {
            reportError(in.path, "its output " + job.output + " is also the output of " + jobs[byKey[job.dest.key]].input);
            job.refused = true;
        } else {
            for (size_t i = 0; i < inputIds.size() && !job.refused; ++i) {
                if (!(job.dest.id == inputIds[i])) continue;
                // Writing over the file being read is safe only by renaming a complete file onto
                // it, and in a batch not at all: a later input would be gone before it is read.
                if (inputs.size() > 1 || !job.dest.atomic()) {
                    reportError(in.path, "its output " + job.output + " is the input " + inputs[i].path);
                    job.refused = true;
                }
            }
        }
        ok = ok && !job.refused;
        jobs.push_back(std::move(job));
    }
    return ok;
}

bool rotate(const Options& opts, Record& img, std::string& error) {
    // The toolkit turns counter-clockwise for positive angles; the tool, like convert's -rotate,
    // clockwise.
    const int rc = PXImage_rotate(img.get(), (360 - opts.angle) % 360);
    if (rc != 0) error = "cannot rotate: " + describeError(rc);
    return rc == 0;
}

bool fit(const Options& opts, Record& img, std::string& error) {
    int w = 0, h = 0;
    fitInside(img->width, img->height, opts.fitWidth, opts.fitHeight, w, h);
    Record rgb;
    const PXImage* src = img.get();
    if (src->format != PX_FORMAT_RGB8 && src->format != PX_FORMAT_RGBA) {
        rgb.reset(PXImage_copyAndConvert(src, PX_FORMAT_RGBA));
        src = rgb.get();
    }
    Record out = src ? filteredScale(src, w, h) : Record();
    if (!out) {
        error = "cannot scale the picture to " + std::to_string(w) + "x" + std::to_string(h);
        return false;
    }
    img = std::move(out);
    return true;
}

bool scale(const Options& opts, Record& img, std::string& error) {
    if (opts.fitWidth) return fit(opts, img, error);
    Record rgba(img->format == PX_FORMAT_RGBA ? nullptr : PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA));
    const PXImage* src = rgba ? rgba.get() : img.get();
    if (src->format != PX_FORMAT_RGBA) {
        error = "cannot scale " + formatName(img->format) + " pixels";
        return false;
    }
    Record out(PXImage_createEmpty(opts.resizeWidth, opts.resizeHeight, PX_FORMAT_RGBA));
    const int rc = PXImage_scale(src, out.get());
    if (rc != 0) {
        error = "cannot scale: " + describeError(rc);
        return false;
    }
    img = std::move(out);
    return true;
}

bool crop(const Options& opts, Record& img, std::string& error) {
    if (opts.cropX + static_cast<long long>(opts.cropWidth) > img->width ||
        opts.cropY + static_cast<long long>(opts.cropHeight) > img->height) {
        error = "crop rectangle lies outside the " + std::to_string(img->width) + "x" +
                std::to_string(img->height) + " image";
        return false;
    }
    Record rgba(PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA));
    Record out(PXImage_createEmpty(opts.cropWidth, opts.cropHeight, PX_FORMAT_RGBA));
    const int rc = rgba ? PXImage_crop(rgba.get(), out.get(), opts.cropX, opts.cropY) : PX_ERROR_UNSUPPORTED;
    if (rc != 0) {
        error = "cannot crop: " + describeError(rc);
        return false;
    }
    img = std::move(out);
    return true;
}

bool autoOrient(Picture& picture, std::string& error) {
    if (picture.orientation <= 1) return true;
    Record rgb;
    const PXImage* src = picture.image.get();
    if (src->format != PX_FORMAT_RGB8 && src->format != PX_FORMAT_RGBA) {
        rgb.reset(PXImage_copyAndConvert(src, PX_FORMAT_RGBA));
        src = rgb.get();
    }
    Record upright = src ? orientUpright(src, picture.orientation) : Record();
    if (!upright) {
        error = "cannot turn the picture upright";
        return false;
    }
    picture.image = std::move(upright);
    picture.orientation = 1;
    return true;
}

bool transform(const Options& opts, Picture& picture, std::string& error) {
    LibraryCall call(libraryLock());
    if (opts.autoOrient && !autoOrient(picture, error)) return false;
    if (opts.command == "rotate") return rotate(opts, picture.image, error);
    if (opts.command == "scale") return scale(opts, picture.image, error);
    if (opts.command == "crop") return crop(opts, picture.image, error);
    return true;
}

std::string warningText(const JpegWarnings& w, bool failing) {
    const std::string count = " (" + std::to_string(w.count) + (w.count == 1 ? " warning)" : " warnings)");
    if (!w.endedEarly) return "corrupt data" + count;
    return "data ends early" + count + (failing ? "" : ", the rest is grey");
}

enum class Outcome { Done, Warned, Failed };

bool wantsLossless(const Options& opts, const Job& job, const std::vector<uint8_t>& data) {
    const bool jpegOut = job.kind == Kind::Jpeg || (job.kind == Kind::Unknown && kindOfData(data) == Kind::Jpeg);
    return (opts.command == "rotate" || opts.command == "crop") && jpegOut && !opts.rawWidth &&
           kindOfData(data) == Kind::Jpeg && opts.backend == Backend::Auto && !opts.autoOrient;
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
    case Lossless::Failed:
        reportError(job.input, why);
        return Outcome::Failed;
    default:
        reportNotice("note", job.input, "re-encoded, since " + why);
        return Outcome::Warned;
    }
}

Outcome processOne(const Options& opts, const Job& job) {
    Picture picture;
    std::string error;
    if (opts.recursive) {
        // The mirrored folders below -o, made as each file needs them.
        const size_t slash = job.output.rfind('/');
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
    if (!loadPicture(data, opts, picture, error)) {
        reportError(job.input, error);
        return Outcome::Failed;
    }
    const bool warned = picture.warnings.count > 0;
    if (warned) {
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
    const bool planned = planJobs(opts, inputs, jobs, usageError);
    if (usageError) return kUsage;
    startProgress(jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{!planned || !complete}, warned{false};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            if (jobs[i].refused) continue;
            progressStarted(i, baseName(jobs[i].input));
            const Outcome outcome = processOne(opts, jobs[i]);
            if (outcome == Outcome::Failed) failed = true;
            if (outcome == Outcome::Warned) warned = true;
        }
    };
    const size_t threads = std::min(jobs.size(), static_cast<size_t>(opts.jobs > 0 ? opts.jobs : usableCores()));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    endProgress();
    return failed ? kFailure : warned ? kWarnings : kSuccess;
}

}  // namespace kivjpeg
