// kivjpeg info: what each file is, read from its header alone.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PXImage.h"
#include "commands.h"
#include "exif_orientation.h"
#include "exif_tags.h"
#include "kivcodec.h"
#include "image_io.h"
#include "input_file.h"
#include "jpeg_file.h"
#include "png_file.h"
#include "raster_file.h"

namespace kivjpeg {
namespace {

// Headers and the metadata before the image data fit in this much of a file.
constexpr size_t kHeaderBytes = size_t{16} << 20;

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, surrogates or code
// points past U+10FFFF), 0 when the bytes there are not one.
size_t utf8Length(const std::string& s, size_t at) {
    // Reading past the end gives 0, which lies below each lower bound asked for here, so a
    // sequence cut off by the end of the string fails its check instead of reading out of bounds.
    // Callers keep `at` below the size.
    const auto byte = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
    const unsigned lead = byte(0);
    const auto follows = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    if (lead < 0x80) return 1;
    // Leads C0 and C1 are left out because they could only spell code points below U+0080, which
    // take one byte.
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte's range is narrowed for two leads: E0 9F BF would be U+07FF, which fits
        // in two bytes, and ED A0 80 would be the surrogate U+D800.
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
        // U+110000, past the last code point. Continuation bytes and F5 to FF as a lead match no
        // branch and give 0.
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

bool isUtf8(const std::string& s) {
    for (size_t at = 0, n; at < s.size(); at += n)
        if (!(n = utf8Length(s, at))) return false;
    return true;
}

// A JSON string of `s`; bytes that are not UTF-8 become U+FFFD, so that strict parsers take the
// line.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t at = 0; at < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        const size_t n = utf8Length(s, at);
        if (c == '"' || c == '\\') {
            out += std::string("\\") + static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (n == 0) {
            out += "\\ufffd";
            at += 1;
            continue;
        } else {
            out.append(s, at, n);
        }
        at += n;
    }
    return out + "\"";
}

// Two lower-case digits a byte, high half first: the byte E9 becomes e9. The loop variable is
// unsigned, so that the shift gives an index from 0 to 15 for bytes above 7F too.
std::string hexBytes(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One line of text or one JSON object, built field by field.
class Report {
public:
    // The JSON object is left open here and print() closes it, so fields can be added until then.
    // The text form starts with the name and a colon.
    Report(bool json, const std::string& file) : mJson(json) {
        mText = json ? "{\"file\":" + jsonString(file) : file + ":";
        // A name that is not UTF-8 is also given byte for byte, as hexadecimal digits.
        if (json && !isUtf8(file)) mText += ",\"file_bytes\":\"" + hexBytes(file) + "\"";
    }
    // The text form drops the key, so a value that needs a label must carry it itself. Keys go
    // into the JSON unescaped and have to be free of quotes and backslashes.
    void word(const std::string& key, const std::string& value) {
        if (mJson)
            mText += ",\"" + key + "\":" + jsonString(value);
        else
            mText += separator() + value;
    }
    // JSON gets the number whatever it is, while an empty `text` leaves the field out of the text
    // form, which is how callers hide ordinary values there.
    void number(const std::string& key, long long value, const std::string& text) {
        if (mJson)
            mText += ",\"" + key + "\":" + std::to_string(value);
        else if (!text.empty())
            mText += separator() + text;
    }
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
        number("width", width, "");
        number("height", height, "");
        append(std::to_string(width) + "x" + std::to_string(height));
    }
    // JSON: a value written as it stands (an array, an object); text: nothing.
    void json(const std::string& key, const std::string& value) {
        if (mJson) mText += ",\"" + key + "\":" + value;
    }
    // Text only: lines after the record's own.
    void line(const std::string& text) {
        // Held apart from mText because fields may still follow: quantization tables are reported
        // before comments, yet print after the whole record line.
        if (!mJson) mLines += "\n" + text;
    }
    void byteCount(long long bytes) { number("bytes", bytes, std::to_string(bytes) + " bytes"); }
    void print() { printf("%s%s%s\n", mText.c_str(), mJson ? "}" : "", mLines.c_str()); }

private:
    std::string separator() {
        // The first field follows the name after a space and later ones after a comma, as in
        // `a.jpg: JPEG 640x480, 51200 bytes`. Each call counts a field, so call it only when one
        // is written; append() does not count.
        const char* s = mFields++ < 1 ? " " : ", ";
        return s;
    }
    bool mJson;
    std::string mText, mLines;
    int mFields = 0;
};

// The size on disk, since the head read may be just the start of the file. Standard input has no
// path to look up; there, and when stat fails, the count of bytes read is used.
long long fileBytes(const std::string& path, size_t readBytes) {
    struct stat st;
    if (path != "-" && stat(path.c_str(), &st) == 0) return st.st_size;
    return static_cast<long long>(readBytes);
}

// The quality the tables were made with, and on request the tables themselves.
void reportQuantTables(const Options& opts, const std::vector<uint8_t>& head, Report& r) {
    kivcodec_context* ctx = kivcodec_create();
    kivcodec_quant_tables t{};
    t.size = sizeof t;
    const bool read = ctx && kivcodec_read_quant_tables(ctx, head.data(), head.size(), &t) == KIVCODEC_OK;
    // The context is destroyed before the result is tested, so both ways out release it. Without
    // readable tables the record has no quality or quant_tables field, and the file does not fail
    // for it.
    kivcodec_destroy(ctx);
    if (!read) return;
    r.number("quality", t.estimated_quality,
             t.estimated_quality ? "quality " + std::to_string(t.estimated_quality) : "");
    if (!opts.quant) return;
    std::string all = "[";
    for (int slot = 0; slot < 4; ++slot) {
        // Bit n of `defined` stands for slot n: a value of 3 reports slots 0 and 1.
        if (!(t.defined & (1u << slot))) continue;
        std::string values;
        // JSON separates the 64 values with commas; text puts eight on a row, breaking the line
        // before indexes 8, 16 and so on.
        for (int i = 0; i < 64; ++i)
            values += (i ? (opts.json ? "," : (i % 8 ? " " : "\n    ")) : "") + std::to_string(t.values[slot][i]);
        if (opts.json)
            all += std::string(all.size() > 1 ? "," : "") + "{\"slot\":" + std::to_string(slot) + ",\"values\":[" +
                   values + "]}";
        else
            r.line("  quantization table " + std::to_string(slot) + ":\n    " + values);
    }
    r.json("quant_tables", all + "]");
}

// COM texts and the EXIF facts of a photograph.
void reportTexts(const JpegHeader& h, bool json, Report& r) {
    if (json) {
        std::string list = "[";
        for (const auto& c : h.comments) list += (list.size() > 1 ? "," : "") + jsonString(c);
        r.json("comments", list + "]");
    } else {
        // jsonString() escapes line breaks and other control characters in the comment, so that it
        // stays on the record's line.
        for (const auto& c : h.comments) r.word("comment", "comment " + jsonString(c));
    }
    for (const auto& s : h.segments) {
        if (s.marker != 0xE1) continue;
        for (const auto& tag : exifTags(s.payload)) r.word(tag.first, json ? tag.second : tag.first + " " + tag.second);
        break;
    }
}

void reportJpeg(const Options& opts, const std::string& path, const JpegHeader& h, long long bytes,
                const std::vector<uint8_t>& head) {
    Report r(opts.json, path);
    r.word("kind", "JPEG");
    r.dimensions(h.width, h.height);
    r.byteCount(bytes);
    // JSON keeps colour and sampling apart; the text form joins them into one field, such as YCbCr
    // 4:2:0. A picture with fewer than three components has no sampling to add.
    if (opts.json) {
        r.word("colour", h.colourSpace);
        r.word("sampling", h.sampling);
    } else {
        r.word("colour", h.colourSpace + (h.sampling.empty() ? "" : " " + h.sampling));
    }
    r.number("precision", h.precision, h.precision == 8 ? "" : std::to_string(h.precision) + "-bit");
    r.flag("progressive", h.progressive, "progressive");
    r.flag("arithmetic", h.arithmetic, "arithmetic");
    r.number("restart", h.restartInterval, h.restartInterval ? "restart " + std::to_string(h.restartInterval) : "");
    // Where exifAvailable() is false the field is missing from JSON as well, unlike restart, which
    // is written even when it is 0.
    if (exifAvailable())
        r.number("orientation", h.orientation, h.orientation ? "orientation " + std::to_string(h.orientation) : "");
    r.flag("exif", h.exif, "EXIF");
    r.flag("xmp", h.xmp, "XMP");
    r.flag("icc", h.icc, "ICC");
    reportQuantTables(opts, head, r);
    reportTexts(h, opts.json, r);
    r.print();
}

void reportPng(const Options& opts, const std::string& path, const PngHeader& h, long long bytes) {
    Report r(opts.json, path);
    r.word("kind", "PNG");
    r.dimensions(h.width, h.height);
    r.byteCount(bytes);
    r.word("colour", h.colour);
    r.number("depth", h.bitDepth, std::to_string(h.bitDepth) + "-bit");
    r.flag("interlaced", h.interlaced, "interlaced");
    r.flag("icc", h.icc, "ICC");
    r.print();
}

void reportRaster(const Options& opts, const std::string& path, const RasterHeader& h, long long bytes) {
    Report r(opts.json, path);
    r.word("kind", h.bmp ? "BMP" : "PNM");
    r.dimensions(h.width, h.height);
    r.byteCount(bytes);
    // One channel is called grey before the palette is looked at, so palette is said only of files
    // with more channels.
    r.word("colour", h.channels == 1 ? "grey" : h.palette ? "palette" : "RGB");
    r.number("channels", h.channels, "");
    if (h.bmp)
        r.number("bits", h.bitsPerPixel, std::to_string(h.bitsPerPixel) + " bits a pixel");
    else
        r.number("max_value", h.maxValue, "maxval " + std::to_string(h.maxValue));
    r.print();
}

bool infoRaw(const Options& opts, const std::string& path, std::string& error) {
    std::vector<uint8_t> data;
    if (!readInput(path, data, error)) return false;
    const int need = PXImage_requiredSize(opts.rawWidth, opts.rawHeight, opts.format);
    // The byte count must match exactly, as raw pixels have no header to tell a wrong size or
    // format by. A need of 0 or less is refused whatever the file holds, and testing it first
    // keeps a negative number out of the cast.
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
    // With a raw size given the content is not examined for a signature: a JPEG would be measured
    // as raw pixels too.
    if (opts.rawWidth) return infoRaw(opts, path, error);
    std::vector<uint8_t> head;
    if (!readInputHead(path, kHeaderBytes, head, error)) return false;
    const long long bytes = fileBytes(path, head.size());
    switch (kindOfData(head)) {
        case Kind::Jpeg: {
            JpegHeader header;
            if (!readJpegHeader(head, header, error)) return false;
            reportJpeg(opts, path, header, bytes, head);
            return true;
        }
        case Kind::Png: {
            PngHeader header;
            if (!readPngHeader(head, header, error)) return false;
            reportPng(opts, path, header, bytes);
            return true;
        }
        case Kind::Pnm:
        case Kind::Bmp: {
            RasterHeader header;
            if (!readRasterHeader(head, header, error)) return false;
            reportRaster(opts, path, header, bytes);
            return true;
        }
        default: error = "not a JPEG, PNG, PNM or BMP file (give --size WxH and --format for raw pixels)"; return false;
    }
}

}  // namespace

// A failing file does not stop the run: its reason goes to standard error, the remaining files are
// still reported, and the status stays kFailure even if later ones succeed.
int runInfo(const Options& opts) {
    int status = kSuccess;
    for (const auto& path : opts.inputs) {
        std::string error;
        if (!infoOne(opts, path, error)) {
            fprintf(stderr, "kivjpeg: %s: %s\n", path.c_str(), error.c_str());
            status = kFailure;
            if (opts.json) {
                // Every file gets its line, so that a reader can pair lines with the files.
                Report r(true, path);
                r.word("error", error);
                r.print();
            }
        }
    }
    return status;
}

}  // namespace kivjpeg
