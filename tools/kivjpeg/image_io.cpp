#include "image_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "PXImageOps.h"
#include "RWLog.h"
#include "atomic_file.h"
#include "jpeg_backend.h"
#include "record.h"

namespace kivjpeg {
namespace {

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext;
}

bool loadRaw(const std::vector<uint8_t>& data, const Options& opts, Input& input, std::string& error) {
    const int need = PXImage_requiredSize(opts.rawWidth, opts.rawHeight, opts.format);
    if (need <= 0) {
        error = "image too large for " + formatName(opts.format);
        return false;
    }
    if (data.size() != static_cast<size_t>(need)) {
        error = "is " + std::to_string(data.size()) + " bytes, but --size " + std::to_string(opts.rawWidth) +
                "x" + std::to_string(opts.rawHeight) + " --format " + formatName(opts.format) + " needs " +
                std::to_string(need);
        return false;
    }
    Record img(PXImage_createNew(opts.rawWidth, opts.rawHeight, opts.format));
    if (!img) {
        error = "out of memory";
        return false;
    }
    memcpy(img->data, data.data(), data.size());
    input.image = img.release();
    input.kind = Kind::Raw;
    return true;
}

// The pixels of `img` in `fourcc`, as bytes.
bool rawBytes(const PXImage* img, unsigned fourcc, std::vector<uint8_t>& bytes, std::string& error) {
    Record copy(PXImage_copyAndConvert(img, fourcc));
    if (!copy) {
        error = "cannot convert " + std::to_string(img->width) + "x" + std::to_string(img->height) + " " +
                formatName(img->format) + " to " + formatName(fourcc);
        return false;
    }
    bytes.assign(copy->data, copy->data + PXImage_size(copy.get()));
    return true;
}

bool savedFileIsThere(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// PNG, or JPEG from the 2D layer's own encoder, written by the toolkit to the temporary name.
bool saveWithToolkit(const PXImage* img, AtomicFile& file, int quality, std::string& error) {
    file.closeDescriptor();
    const int rc = PXImage_saveToFile(img, file.tempPath().c_str(), quality);
    if (rc != 0 || !savedFileIsThere(file.tempPath())) {
        error = "cannot save: " + describeError(rc);
        return false;
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        error = strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        fclose(f);
        return false;
    }
    data.resize(static_cast<size_t>(st.st_size));
    const size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), f);
    const bool ok = got == data.size() && !ferror(f);
    fclose(f);
    if (!ok) error = "read error";
    else if (data.empty()) error = "empty file";
    return ok && !data.empty();
}

Kind kindOfData(const std::vector<uint8_t>& d) {
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Kind::Jpeg;
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() >= 8 && memcmp(d.data(), png, 8) == 0) return Kind::Png;
    return Kind::Raw;
}

Kind kindOfName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "jpg" || ext == "jpeg") return Kind::Jpeg;
    if (ext == "png") return Kind::Png;
    return Kind::Raw;
}

bool loadInput(const std::string& path, const Options& opts, Input& input, std::string& error) {
    std::vector<uint8_t> data;
    if (!readWholeFile(path, data, error)) return false;
    if (opts.rawWidth) return loadRaw(data, opts, input, error);
    input.kind = kindOfData(data);
    if (input.kind == Kind::Raw) {
        error = "not a JPEG or PNG file (give --size WxH and --format for raw pixels)";
        return false;
    }
    input.image = input.kind == Kind::Jpeg ? decodeJpeg(data, opts.backend, error)
                                           : decodeWithToolkit(data, error);
    return input.image != nullptr;
}

bool writeOutput(const PXImage* img, const std::string& path, Kind kind, unsigned rawFormat,
                 const Options& opts, std::string& error) {
    AtomicFile file(path, kind == Kind::Png ? ".png" : kind == Kind::Jpeg ? ".jpg" : ".raw");
    if (!file.ok()) {
        error = file.error();
        return false;
    }
    bool written = false;
    if (kind == Kind::Png) {
        written = saveWithToolkit(img, file, opts.quality, error);
    } else if (kind == Kind::Jpeg) {
        std::vector<uint8_t> jpeg;
        if (encodeJpeg(img, opts.backend, opts.quality, jpeg, error)) {
            written = file.write(jpeg.data(), jpeg.size());
            if (!written) error = file.error();
        } else if (opts.backend == Backend::Auto) {
            // Last resort of the library's own choice: the 2D layer's JPEG encoder.
            written = saveWithToolkit(img, file, opts.quality, error);
        }
    } else {
        std::vector<uint8_t> bytes;
        written = rawBytes(img, rawFormat, bytes, error) && file.write(bytes.data(), bytes.size());
        if (!written && error.empty()) error = file.error();
    }
    if (!written) return false;
    if (!file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

}  // namespace kivjpeg
