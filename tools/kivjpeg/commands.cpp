#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "PXImageOps.h"
#include "RWLog.h"
#include "image_io.h"
#include "jpeg_backend.h"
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
    // Errors start on a fresh line.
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
    std::string name = baseName(path);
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

// What kind of file a command writes when -o does not say it by its name.
Kind defaultKind(const Options& opts, Kind inputKind) {
    if (opts.outKind != Kind::Unknown) return opts.outKind;
    if (opts.command == "encode") return Kind::Jpeg;
    if (opts.command == "decode") return opts.format || opts.outFormat ? Kind::Raw : Kind::Png;
    return inputKind == Kind::Unknown ? Kind::Png : inputKind;
}

unsigned rawOutputFormat(const Options& opts) {
    if (opts.outFormat) return opts.outFormat;
    if (opts.format) return opts.format;
    return PX_FORMAT_NV21;
}

std::string extensionOf(Kind kind, unsigned rawFormat) {
    if (kind == Kind::Jpeg) return ".jpg";
    if (kind == Kind::Png) return ".png";
    return "." + lower(formatName(rawFormat));
}

// Rotation, scaling or cropping, as the command asks; the image may be replaced.
bool transform(const Options& opts, Record& img, std::string& error) {
    if (opts.command == "rotate") {
        // The toolkit turns counter-clockwise for positive angles; the tool, like convert's
        // -rotate, clockwise.
        const int rc = PXImage_rotate(img.get(), (360 - opts.angle) % 360);
        if (rc != 0) error = "cannot rotate: " + describeError(rc);
        return rc == 0;
    }
    if (opts.command == "scale") {
        Record rgba(img->format == PX_FORMAT_RGBA ? nullptr : PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA));
        const PXImage* src = rgba ? rgba.get() : img.get();
        if (src->format != PX_FORMAT_RGBA) {
            error = "cannot convert the image to RGBA for scaling";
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
    if (opts.command == "crop") {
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
    }
    return true;
}

// One input to one output; false after reporting the failure.
bool processOne(const Options& opts, const std::string& input, const std::string& output, bool intoFolder,
                Progress& progress, std::set<std::string>& written) {
    Input in;
    std::string error;
    if (!loadInput(input, opts, in, error)) {
        progress.interrupt();
        reportError(input, error);
        return false;
    }
    Record img(in.image);
    if (opts.command == "decode" && in.kind != Kind::Jpeg) {
        progress.interrupt();
        reportError(input, "not a JPEG file");
        return false;
    }
    if (!transform(opts, img, error)) {
        progress.interrupt();
        reportError(input, error);
        return false;
    }
    const unsigned rawFormat = rawOutputFormat(opts);
    Kind kind = defaultKind(opts, in.kind);
    std::string target = output;
    if (intoFolder) target = output + "/" + stem(input) + extensionOf(kind, rawFormat);
    else if (opts.outKind == Kind::Unknown && opts.command != "encode") kind = kindOfName(output);
    if (opts.command == "encode") kind = Kind::Jpeg;
    if (!written.insert(target).second) {
        progress.interrupt();
        reportError(input, "its output " + target + " was already written for another input");
        return false;
    }
    if (!writeOutput(img.get(), target, kind, rawFormat, opts, error)) {
        progress.interrupt();
        reportError(target, error);
        return false;
    }
    return true;
}

}  // namespace

int runInfo(const Options& opts) {
    int status = kSuccess;
    for (const auto& path : opts.inputs) {
        std::vector<uint8_t> data;
        std::string error;
        if (!readWholeFile(path, data, error)) {
            reportError(path, error);
            status = kFailure;
            continue;
        }
        if (opts.rawWidth) {
            const int need = PXImage_requiredSize(opts.rawWidth, opts.rawHeight, opts.format);
            if (need <= 0 || data.size() != static_cast<size_t>(need)) {
                reportError(path, "is " + std::to_string(data.size()) + " bytes, not the " +
                                      std::to_string(need) + " of " + std::to_string(opts.rawWidth) + "x" +
                                      std::to_string(opts.rawHeight) + " " + formatName(opts.format));
                status = kFailure;
                continue;
            }
            printf("%s: raw %dx%d %s, %zu bytes\n", path.c_str(), opts.rawWidth, opts.rawHeight,
                   formatName(opts.format).c_str(), data.size());
            continue;
        }
        const Kind kind = kindOfData(data);
        int w = 0, h = 0;
        if (kind == Kind::Jpeg && jpegDimensions(data, w, h)) {
            printf("%s: JPEG %dx%d, %zu bytes\n", path.c_str(), w, h, data.size());
            continue;
        }
        if (kind == Kind::Png) {
            Record img(decodeWithToolkit(data, error));
            if (img) {
                printf("%s: PNG %dx%d, %zu bytes\n", path.c_str(), img->width, img->height, data.size());
                continue;
            }
        } else {
            error = kind == Kind::Jpeg ? "JPEG without a frame header"
                                       : "not a JPEG or PNG file (give --size WxH and --format for raw pixels)";
        }
        reportError(path, error);
        status = kFailure;
    }
    return status;
}

int runTransform(const Options& opts) {
    const bool intoFolder = opts.inputs.size() > 1 || isFolder(opts.output) ||
                            (!opts.output.empty() && opts.output.back() == '/');
    std::string output = opts.output;
    while (intoFolder && output.size() > 1 && output.back() == '/') output.pop_back();
    if (intoFolder && !isFolder(output)) {
        reportError(output, "no such folder (several inputs need -o FOLDER)");
        return kFailure;
    }
    Progress progress(opts.inputs.size());
    std::set<std::string> written;
    int status = kSuccess;
    for (size_t i = 0; i < opts.inputs.size(); ++i) {
        progress.step(i, baseName(opts.inputs[i]));
        if (!processOne(opts, opts.inputs[i], output, intoFolder, progress, written)) status = kFailure;
    }
    return status;
}

}  // namespace kivjpeg
