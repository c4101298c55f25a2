#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "PXImageOps.h"
#include "image_io.h"
#include "input_file.h"
#include "jpeg_backend.h"
#include "lossless.h"
#include "orientation.h"
#include "output_file.h"
#include "record.h"

namespace kivjpeg {
namespace {

void reportError(const std::string& file, const std::string& reason) {
    fprintf(stderr, "kivjpeg: %s: %s\n", file.c_str(), reason.c_str());
}

// "[3/10] name" on one terminal line, rewritten for each file.
class Progress {
public:
    explicit Progress(size_t total) : mTotal(total), mShown(total > 1 && isatty(2)) {}
    ~Progress() { if (mShown) fputs("\r\033[K", stderr); }
    void step(size_t index, const std::string& name) {
        if (mShown) fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, mTotal, name.c_str());
    }
    // Messages start on a fresh line.
    void interrupt() { if (mShown) fputs("\r\033[K", stderr); }
private:
    size_t mTotal;
    bool mShown;
};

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
// A FIFO or device: its name says nothing about what it should carry.
bool isStream(const std::string& output) {
    struct stat st;
    return output == "-" || (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

bool kindForName(const Options& opts, const std::string& output, Kind& kind, std::string& error) {
    if (opts.command == "encode" && opts.outKind == Kind::Unknown) {
        kind = Kind::Jpeg;
        if (isStream(output) || kindOfName(output) == Kind::Jpeg) return true;
    } else if (opts.outKind != Kind::Unknown) {
        kind = opts.outKind;
        return true;
    } else if (isStream(output) && kindOfName(output) == Kind::Unknown) {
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

bool planJobs(const Options& opts, std::vector<Job>& jobs, bool& usageError) {
    usageError = false;
    const bool intoFolder = opts.output != "-" && (opts.inputs.size() > 1 || isFolder(opts.output) ||
                                                   opts.output.back() == '/');
    std::string folder = opts.output;
    while (intoFolder && folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (intoFolder && !isFolder(folder)) {
        reportError(folder, "no such folder (several inputs need -o FOLDER)");
        usageError = true;
        return false;
    }
    std::map<std::string, size_t> byKey;
    std::vector<FileId> inputIds;
    for (const auto& in : opts.inputs) inputIds.push_back(inputId(in));
    bool ok = true;
    for (const auto& in : opts.inputs) {
        Job job;
        job.input = in;
        std::string error;
        if (intoFolder) {
            job.kind = commandKind(opts);
            job.rawFormat = rawFormatFor(opts, "");
            job.output = folder + "/" + stem(in) + extensionOf(job.kind, job.rawFormat, in);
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
            reportError(in, "its output " + job.output + " is also the output of " + jobs[byKey[job.dest.key]].input);
            job.refused = true;
        } else {
            for (size_t i = 0; i < inputIds.size() && !job.refused; ++i) {
                if (!(job.dest.id == inputIds[i])) continue;
                // Writing over the file being read is safe only by renaming a complete file onto
                // it, and in a batch not at all: a later input would be gone before it is read.
                if (opts.inputs.size() > 1 || !job.dest.atomic()) {
                    reportError(in, "its output " + job.output + " is the input " + opts.inputs[i]);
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

bool scale(const Options& opts, Record& img, std::string& error) {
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
Outcome tryLossless(const Options& opts, const Job& job, const std::vector<uint8_t>& data, Progress& progress) {
    std::vector<uint8_t> out;
    std::string why;
    switch (transformLosslessly(data, opts, out, why)) {
    case Lossless::Done:
        if (writeBytes(out, job.dest, why)) return Outcome::Done;
        progress.interrupt();
        reportError(job.output, why);
        return Outcome::Failed;
    case Lossless::Failed:
        progress.interrupt();
        reportError(job.input, why);
        return Outcome::Failed;
    default:
        progress.interrupt();
        fprintf(stderr, "kivjpeg: note: %s: re-encoded, since %s\n", job.input.c_str(), why.c_str());
        return Outcome::Warned;
    }
}

Outcome processOne(const Options& opts, const Job& job, Progress& progress) {
    Picture picture;
    std::string error;
    std::vector<uint8_t> data;
    if (!readInput(job.input, data, error)) {
        progress.interrupt();
        reportError(job.input, error);
        return Outcome::Failed;
    }
    if (wantsLossless(opts, job, data)) {
        const Outcome lossless = tryLossless(opts, job, data, progress);
        if (lossless != Outcome::Warned) return lossless;
    }
    if (!loadPicture(data, opts, picture, error)) {
        progress.interrupt();
        reportError(job.input, error);
        return Outcome::Failed;
    }
    const bool warned = picture.warnings.count > 0;
    if (warned) {
        progress.interrupt();
        if (opts.strict) {
            reportError(job.input, warningText(picture.warnings, true));
            return Outcome::Failed;
        }
        fprintf(stderr, "kivjpeg: warning: %s: %s\n", job.input.c_str(), warningText(picture.warnings, false).c_str());
    }
    if (opts.command == "decode" && picture.kind != Kind::Jpeg) {
        progress.interrupt();
        reportError(job.input, "not a JPEG file");
        return Outcome::Failed;
    }
    if (!transform(opts, picture, error)) {
        progress.interrupt();
        reportError(job.input, error);
        return Outcome::Failed;
    }
    Kind kind = job.kind;
    if (kind == Kind::Unknown) kind = picture.kind == Kind::Raw ? Kind::Png : picture.kind;
    if (!writePicture(picture, job.dest, kind, job.rawFormat, opts, error)) {
        progress.interrupt();
        reportError(job.output, error);
        return Outcome::Failed;
    }
    return warned ? Outcome::Warned : Outcome::Done;
}

}  // namespace

int runTransform(const Options& opts) {
    std::vector<Job> jobs;
    bool usageError = false;
    const bool planned = planJobs(opts, jobs, usageError);
    if (usageError) return kUsage;
    Progress progress(jobs.size());
    bool failed = !planned, warned = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].refused) continue;
        progress.step(i, baseName(jobs[i].input));
        const Outcome outcome = processOne(opts, jobs[i], progress);
        failed = failed || outcome == Outcome::Failed;
        warned = warned || outcome == Outcome::Warned;
    }
    return failed ? kFailure : warned ? kWarnings : kSuccess;
}

}  // namespace kivjpeg
