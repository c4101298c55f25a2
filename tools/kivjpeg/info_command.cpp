// kivjpeg info: what each file is, read from its header alone.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PXImage.h"
#include "commands.h"
#include "exif_orientation.h"
#include "image_io.h"
#include "input_file.h"
#include "jpeg_file.h"
#include "png_file.h"

namespace kivjpeg {
namespace {

// Headers and the metadata before the image data fit in this much of a file.
constexpr size_t kHeaderBytes = size_t{16} << 20;

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20) {
            // Six characters and the terminating zero fit.
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// One line of text or one JSON object, built field by field.
class Report {
public:
    Report(bool json, const std::string& file) : mJson(json) {
        // The JSON object is left open here and closed by print, so print comes once, after the
        // last field.
        mText = json ? "{\"file\":" + jsonString(file) : file + ":";
    }
    void word(const std::string& key, const std::string& value) {
        if (mJson)
            mText += ",\"" + key + "\":" + jsonString(value);
        else
            mText += separator() + value;
    }
    // `text` is the whole wording for the text line, and an empty one leaves the field out there.
    // JSON writes the value regardless, so its readers find the key even when the value is an
    // ordinary one.
    void number(const std::string& key, long long value, const std::string& text) {
        if (mJson)
            mText += ",\"" + key + "\":" + std::to_string(value);
        else if (!text.empty())
            mText += separator() + text;
    }
    // JSON states false as well as true; the text line mentions only what is set.
    void flag(const std::string& key, bool value, const std::string& textWhenSet) {
        if (mJson)
            mText += ",\"" + key + "\":" + (value ? "true" : "false");
        else if (value && !textWhenSet.empty())
            mText += separator() + textWhenSet;
    }
    // Text only: words that join the previous one with a space.
    void append(const std::string& text) {
        if (!mJson) mText += " " + text;
    }
    // Two fields in JSON, one "WxH" word in text.
    void dimensions(long long width, long long height) {
        // The empty texts keep these two out of the text line, and append does nothing in JSON, so
        // each form gets the size once.
        number("width", width, "");
        number("height", height, "");
        append(std::to_string(width) + "x" + std::to_string(height));
    }
    void byteCount(long long bytes) { number("bytes", bytes, std::to_string(bytes) + " bytes"); }
    void print() { printf("%s%s\n", mText.c_str(), mJson ? "}" : ""); }

private:
    std::string separator() {
        // The first field follows the file name after a space and later ones after a comma, as in
        // "a.png: PNG 640x480, 12345 bytes". Only text fields reach this counter; appended words
        // do not advance it.
        const char* s = mFields++ < 1 ? " " : ", ";
        return s;
    }
    bool mJson;
    std::string mText;
    int mFields = 0;
};

long long fileBytes(const std::string& path, size_t readBytes) {
    struct stat st;
    // Only the head of the file may have been read, so its full size comes from the file system.
    // Standard input has no path to ask about, and there, or if stat fails, the count of bytes
    // read stands in.
    if (path != "-" && stat(path.c_str(), &st) == 0) return st.st_size;
    return static_cast<long long>(readBytes);
}

void reportJpeg(const Options& opts, const std::string& path, const JpegHeader& h, long long bytes) {
    Report r(opts.json, path);
    r.word("kind", "JPEG");
    r.dimensions(h.width, h.height);
    r.byteCount(bytes);
    // JSON keeps colour and sampling under separate keys, while the text line joins them into one
    // field with no comma between.
    if (opts.json) {
        r.word("colour", h.colourSpace);
        r.word("sampling", h.sampling);
    } else {
        r.word("colour", h.colourSpace + (h.sampling.empty() ? "" : " " + h.sampling));
    }
    // Eight bits is the usual case and goes unmentioned in text; 12 would show as "12-bit".
    r.number("precision", h.precision, h.precision == 8 ? "" : std::to_string(h.precision) + "-bit");
    r.flag("progressive", h.progressive, "progressive");
    r.flag("arithmetic", h.arithmetic, "arithmetic");
    r.number("restart", h.restartInterval, h.restartInterval ? "restart " + std::to_string(h.restartInterval) : "");
    // Without libexif the orientation cannot be known, so the key is left out rather than given as
    // 0, which would look like a file without the tag.
    if (exifAvailable())
        r.number("orientation", h.orientation, h.orientation ? "orientation " + std::to_string(h.orientation) : "");
    r.flag("exif", h.exif, "EXIF");
    r.flag("xmp", h.xmp, "XMP");
    r.flag("icc", h.icc, "ICC");
    r.print();
}

void reportPng(const Options& opts, const std::string& path, const PngHeader& h, long long bytes) {
    Report r(opts.json, path);
    r.word("kind", "PNG");
    r.dimensions(h.width, h.height);
    r.byteCount(bytes);
    r.word("colour", h.colour);
    // Unlike JPEG precision, the depth is always spelled out, 8 included.
    r.number("depth", h.bitDepth, std::to_string(h.bitDepth) + "-bit");
    r.flag("interlaced", h.interlaced, "interlaced");
    r.flag("icc", h.icc, "ICC");
    r.print();
}

bool infoRaw(const Options& opts, const std::string& path, std::string& error) {
    std::vector<uint8_t> data;
    // The whole input is read, not just its head: with no header to parse, the byte count is what
    // gets checked against the size and format.
    if (!readInput(path, data, error)) return false;
    const int need = PXImage_requiredSize(opts.rawWidth, opts.rawHeight, opts.format);
    // Testing need <= 0 first also keeps a negative value from becoming a huge size_t in the
    // comparison.
    if (need <= 0 || data.size() != static_cast<size_t>(need)) {
        error = "is " + std::to_string(data.size()) + " bytes, not the " + std::to_string(need) + " of " +
                std::to_string(opts.rawWidth) + "x" + std::to_string(opts.rawHeight) + " " + formatName(opts.format);
        return false;
    }
    Report r(opts.json, path);
    r.word("kind", "raw");
    r.dimensions(opts.rawWidth, opts.rawHeight);
    if (opts.json)
        r.word("format", formatName(opts.format));
    else
        r.append(formatName(opts.format));
    r.byteCount(static_cast<long long>(data.size()));
    r.print();
    return true;
}

bool infoOne(const Options& opts, const std::string& path, std::string& error) {
    // As in loadPicture, a given size decides before any signature is looked at.
    if (opts.rawWidth) return infoRaw(opts, path, error);
    std::vector<uint8_t> head;
    // Enough for the header parsers, without reading a large picture to its end.
    if (!readInputHead(path, kHeaderBytes, head, error)) return false;
    const long long bytes = fileBytes(path, head.size());
    switch (kindOfData(head)) {
        case Kind::Jpeg: {
            JpegHeader header;
            if (!readJpegHeader(head, header, error)) return false;
            reportJpeg(opts, path, header, bytes);
            return true;
        }
        case Kind::Png: {
            PngHeader header;
            if (!readPngHeader(head, header, error)) return false;
            reportPng(opts, path, header, bytes);
            return true;
        }
        default: error = "not a JPEG or PNG file (give --size WxH and --format for raw pixels)"; return false;
    }
}

}  // namespace

int runInfo(const Options& opts) {
    int status = kSuccess;
    for (const auto& path : opts.inputs) {
        std::string error;
        if (!infoOne(opts, path, error)) {
            fprintf(stderr, "kivjpeg: %s: %s\n", path.c_str(), error.c_str());
            // One bad file does not stop the others, and no later success resets the status.
            // Reasons go to standard error, so the reports on standard output stay clean for a
            // JSON reader.
            status = kFailure;
        }
    }
    return status;
}

}  // namespace kivjpeg
