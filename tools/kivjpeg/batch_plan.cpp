#include "batch_plan.h"

#include <sys/stat.h>

#include <map>

#include "console.h"
#include "image_io.h"
#include "input_file.h"

namespace kivjpeg {
namespace {

// Only the last extension goes: a/b.tar.gz gives b.tar. A leading dot does not start an extension,
// so .hidden stays whole, and standard input gets the name stdin.
std::string stem(const std::string& path) {
    std::string name = path == "-" ? "stdin" : baseName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// The kind a command writes when -o is a folder or "-".
Kind commandKind(const Options& opts) {
    if (opts.outKind != Kind::Unknown) return opts.outKind;
    if (opts.command == "encode") return Kind::Jpeg;
    // Naming a raw format is enough to make decode write raw data; otherwise it writes PNG.
    if (opts.command == "decode") return opts.format || opts.outFormat ? Kind::Raw : Kind::Png;
    return Kind::Unknown;
}

// The first source that gives a format wins: the output format option, the general format option,
// the output's name, then NV21. For output into a folder the name is passed empty.
unsigned rawFormatFor(const Options& opts, const std::string& output) {
    if (opts.outFormat) return opts.outFormat;
    if (opts.format) return opts.format;
    if (const unsigned named = formatOfName(output)) return named;
    return PX_FORMAT_NV21;
}

std::string extensionOf(Kind kind, unsigned rawFormat, const std::string& input) {
    if (kind == Kind::Jpeg) return ".jpg";
    if (kind == Kind::Png) return ".png";
    if (kind == Kind::Pnm) return ".pnm";
    if (kind == Kind::Bmp) return ".bmp";
    if (kind == Kind::Raw) return "." + lower(formatName(rawFormat));
    // The input's own kind, by its name.
    const size_t dot = baseName(input).rfind('.');
    return dot == std::string::npos ? ".png" : baseName(input).substr(dot);
}

// The endings a refused output name is told to use: only those the command writes by name.
const char* namesTheCommandWrites(const std::string& command) {
    if (command == "encode") return ".jpg";
    if (command == "decode") return ".png, .ppm, .pgm, .bmp, .raw or a layout such as .nv21";
    return ".jpg, .png, .ppm, .pgm, .bmp or .raw";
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
    error = "cannot tell what to write from " + ext + " (name it " + namesTheCommandWrites(opts.command) +
            ", or give --type)";
    return false;
}

// The folder -o names for a batch, created when it ends in "/" or must be a folder anyway.
bool outputFolder(const Options& opts, size_t inputs, std::string& folder, bool& usageError) {
    folder = opts.output;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (isFolder(folder)) return true;
    if (opts.output.back() != '/' && inputs <= 1 && !opts.recursive) return true;  // a file name
    if (opts.output.back() != '/' && kindOfName(folder) != Kind::Unknown) {
        // A picture's name is not taken for a folder to make.
        reportError(opts.output, "names a file, and several inputs (or --recursive) need -o FOLDER");
        usageError = true;
        return false;
    }
    std::string error;
    if (!makeFolders(folder, error)) {
        reportError(folder, error);
        usageError = true;
        return false;
    }
    return true;
}


// An output name template of vipsthumbnail's kind: %s is the input's name without its extension;
// a template without a folder puts each output beside its input.
bool isNameTemplate(const std::string& output) { return output.find("%s") != std::string::npos; }

std::string fromTemplate(const std::string& pattern, const std::string& input) {
    std::string name;
    for (size_t at = 0; at < pattern.size(); ++at) {
        if (pattern.compare(at, 2, "%s") == 0) {
            name += stem(input);
            ++at;
        } else {
            name += pattern[at];
        }
    }
    const size_t slash = input.rfind('/');
    if (pattern.find('/') != std::string::npos || slash == std::string::npos || input == "-") return name;
    return input.substr(0, slash + 1) + name;
}

}  // namespace

bool planJobs(const Options& opts, const std::vector<InputFile>& inputs, std::vector<Job>& jobs, bool& usageError) {
    usageError = false;
    std::string folder;
    const bool templated = isNameTemplate(opts.output);
    if (opts.output != "-" && !templated && !outputFolder(opts, inputs.size(), folder, usageError)) return false;
    const bool intoFolder = opts.output != "-" && !templated && isFolder(folder);
    if (!intoFolder && !templated && inputs.size() > 1) {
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
            job.output = templated ? fromTemplate(opts.output, in.path) : opts.output;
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
            reportError(in.path,
                        "its output " + job.output + " is also the output of " + jobs[byKey[job.dest.key]].input);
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

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kivjpeg
