/*
 * Turns the command line into an Options record and writes the help texts from the same two
 * tables. parseOptions takes the command from the first argument and sorts the rest into inputs
 * and options. Each option is looked up in kOptions, whose row says whether the command accepts it
 * and whether a value follows; applyFlag or applyOption then stores it under the row's main name.
 * checkCombination runs last, because it fills in defaults and rejects conflicts that show only
 * once all the options are known. Small helpers translate pixel formats and backends to and from
 * their names.
 */
#include "options.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "PXImage.h"

namespace kivjpeg {
namespace {

// The synopsis follows "usage: kivjpeg " in a command's own help; the summary appears there and in
// the general list.
struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
};

// The general help lists the commands in this order. usageText pads each name to 10 columns by
// subtracting its length, so a name must not be longer than 10 characters.
const Command kCommands[] = {
    {"info", "info [--json] [--quant] FILE...",
     "print the kind, size, coding details, estimated quality, comments and camera facts of each image"},
    {"encode", "encode [-q Q] FILE... -o OUT", "compress PNG, PNM, BMP or raw pixels into JPEG"},
    {"decode", "decode FILE.jpg... -o OUT", "decompress JPEG into PNG, PNM, BMP or raw pixels"},
    {"convert", "convert [-q Q] FILE... -o OUT", "re-write images as JPEG, PNG, PNM, BMP or raw pixels"},
    {"rotate", "rotate --angle 90|180|270 [-q Q] FILE... -o OUT", "turn images clockwise by quarter turns"},
    {"scale", "scale --resize WxH|--fit WxH [-q Q] FILE... -o OUT", "resize images, or make thumbnails"},
    {"crop", "crop --crop WxH+X+Y [-q Q] FILE... -o OUT", "cut a rectangle out of images"},
};

// Which commands take an option: "*" all, "out" every command that writes files, or a list.
struct OptionSpec {
    // The main spelling, the one applyFlag and applyOption compare with; an alias is translated to
    // it before they are called.
    const char* name;
    const char* alias;
    // Decides between applyOption and applyFlag, and whether the argument after the option is
    // consumed.
    bool takesValue;
    const char* commands;
    // Printed as it stands, so the text brings its own indentation and line ends.
    const char* help;
};

// Every command except info. The two lists below leave out decode, which writes no JPEG, and
// encode, which writes nothing else. A change here alters both what the parser accepts and what
// the help shows.
const char kWriters[] = "encode decode convert rotate scale crop";
const char kJpegWriters[] = "encode convert rotate scale crop";
const char kPngWriters[] = "decode convert rotate scale crop";

// The rows appear in the help in this order. A new row also needs a branch in applyFlag or
// applyOption: neither complains about a name it does not know, so without one the option would be
// accepted and have no effect.
const OptionSpec kOptions[] = {
    {"--angle", nullptr, true, "rotate",
     "  --angle DEGREES      90, 180 or 270, clockwise as jpegtran -rotate (default 90); the\n"
     "                       library's PXImage_rotate(img, 90) turns counter-clockwise\n"},
    {"--resize", nullptr, true, "scale", "  --resize WxH         size of the result (nearest neighbour)\n"},
    {"--fit", nullptr, true, "scale",
     "  --fit WxH|Wx|xH      largest size inside WxH with the aspect ratio kept (Wx: W wide,\n"
     "                       xH: H high); a JPEG is shrunk by 2, 4 or 8 while it is decoded, the\n"
     "                       rest by a Lanczos3 filter. Thumbnails are turned upright from the\n"
     "                       EXIF orientation, as vipsthumbnail does (--no-rotate keeps it)\n"},
    {"--no-rotate", nullptr, false, "scale",
     "  --no-rotate          --fit: leave the picture as stored, its EXIF orientation kept\n"},
    {"--crop", nullptr, true, "crop", "  --crop WxH+X+Y       rectangle to keep\n"},
    {"-o", nullptr, true, kWriters,
     "  -o PATH              output file, - for standard output, or a folder (several inputs)\n"},
    {"-q", "--quality", true, kJpegWriters, "  -q, --quality Q      JPEG quality, 1 to 100 (default 90)\n"},
    {"--sample", nullptr, true, kJpegWriters, "  --sample 444|422|420 chroma sampling of JPEG output (default 420)\n"},
    {"--restart", nullptr, true, kJpegWriters,
     "  --restart N          a restart marker every N rows of MCUs (default 1, which lets a large\n"
     "                       picture encode and decode on all cores); 0 for none, as cjpeg writes\n"},
    {"--progressive", nullptr, false, kJpegWriters, "  --progressive        write progressive JPEG\n"},
    {"--optimize", nullptr, false, kJpegWriters,
     "  --optimize           optimised Huffman tables (smaller JPEG, slower)\n"},
    {"--scale", nullptr, true, "decode convert",
     "  --scale M/N          scale a JPEG while decoding it, as djpeg -scale: by the smallest of\n"
     "                       1/8, 2/8 ... 16/8 that is at least M/N\n"},
    {"--dct", nullptr, true, kWriters,
     "  --dct int|fast|float the DCT of JPEG decodes and encodes, as djpeg and cjpeg -dct (default int)\n"},
    {"--comment", nullptr, true, kJpegWriters, "  --comment TEXT       a comment (COM segment) in the JPEG output\n"},
    {"--png-level", nullptr, true, kPngWriters,
     "  --png-level N        PNG compression, 0 (fastest) to 9 (smallest), default 2\n"},
    {"--strip", nullptr, false, kWriters,
     "  --strip              leave the metadata (EXIF, XMP, ICC) out of the output\n"},
    {"--auto-orient", nullptr, false, kWriters,
     "  --auto-orient        turn the pixels upright from the EXIF orientation (JPEG to JPEG\n"
     "                       losslessly where the block grid allows, the EXIF thumbnail too)\n"},
    {"--flip", nullptr, true, "rotate", "  --flip horizontal|vertical  mirror instead of turning (jpegtran -flip)\n"},
    {"--transpose", nullptr, false, "rotate",
     "  --transpose          mirror across the top-left to bottom-right diagonal\n"},
    {"--transverse", nullptr, false, "rotate",
     "  --transverse         mirror across the top-right to bottom-left diagonal\n"},
    {"--copy", nullptr, true, kWriters,
     "  --copy none|comments|icc|all  JPEG to JPEG: the markers kept (default all; --strip is\n"
     "                       --copy none)\n"},
    {"--grey", "--gray", false, kWriters,
     "  --grey               one grey channel out; JPEG to JPEG drops the chroma losslessly\n"},
    {"--perfect", nullptr, false, "convert rotate crop",
     "  --perfect            JPEG to JPEG: fail rather than trim or re-encode\n"},
    {"--trim", nullptr, false, "convert rotate crop",
     "  --trim               JPEG to JPEG: drop partial edge blocks to stay lossless\n"},
    {"--even", nullptr, false, kPngWriters,
     "  --even               drop an odd last row or column for NV21, NV12, YV12, YUVP output\n"},
    {"--strict", nullptr, false, kWriters,
     "  --strict             a damaged or truncated input is a failure, not a warning\n"},
    {"--json", nullptr, false, "info", "  --json               one JSON object per line\n"},
    {"--quant", nullptr, false, "info", "  --quant              the quantization tables of a JPEG too, in row order\n"},
    {"-j", "--jobs", true, kWriters, "  -j, --jobs N         files done at once (default: every core)\n"},
    {"--recursive", nullptr, false, kWriters,
     "  --recursive          folders as inputs: their pictures, the tree mirrored below -o FOLDER\n"},
    {"--backend", nullptr, true, kWriters,
     "  --backend NAME       auto (the library's own choice), hw, sw, arcsoft or quram\n"},
    {"--size", nullptr, true, "*", "  --size WxH           the input is raw pixels of this size, in --format\n"},
    {"--format", nullptr, true, "*",
     "  --format NAME        layout of the raw side: NV21 NV12 YV12 YUVP(I420) YUYV YVYU GREY\n"
     "                       RGB8 BGR8 RGBA BGRA ARGB ABGR\n"},
    {"--out-format", nullptr, true, kWriters,
     "  --out-format NAME    layout of raw output when the input is raw too\n"},
    {"--type", nullptr, true, kPngWriters,
     "  --type jpg|png|raw|pnm|bmp  kind of output file (default: from -o's extension; .ppm,\n"
     "                       .pgm and .pnm are PNM, P5 for grey pictures and P6 otherwise)\n"},
    {"-v", nullptr, false, "*", "  -v                   show the library's log on standard error\n"},
    {"-h", "--help", false, "*", "  -h, --help           this text\n"},
};

// Gives a pointer into the static table, or nullptr for an unknown name, which usageText takes as
// a request for the general help.
const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Spaces are put around both the list and the command so that only whole words match: " crop " is
// found in " convert rotate crop ", while a part such as "rot" is not.
bool takes(const OptionSpec& o, const std::string& command) {
    if (strcmp(o.commands, "*") == 0) return true;
    const std::string list = std::string(" ") + o.commands + " ";
    return list.find(" " + command + " ") != std::string::npos;
}

// Matches whole names only, with no abbreviations and no value glued to a short option: "-q90" is
// looked up as it is and found unknown.
const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if (name == o.name || (o.alias && name == o.alias)) return &o;
    return nullptr;
}

// Accepts digits only, so no sign or space gets through and callers need no test for negative
// numbers. The cap of 9 digits keeps the largest value, 999999999, within an int, so atoi cannot
// overflow. `value` is written only on success.
bool parseInt(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

// "WxH" with both parts from 1 to 65535.
bool parseSize(const std::string& text, int& w, int& h) {
    // Splits at the first x; a second one, as in "10x20x30", lands in the height and fails in
    // parseInt. Zero is refused, which lets the rest of the code read a width of 0 as "not given".
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    return parseInt(text.substr(0, x), w) && parseInt(text.substr(x + 1), h) && w >= 1 && h >= 1 && w <= 65535 &&
           h <= 65535;
}

// "WxH+X+Y", the geometry of ImageMagick's -crop.
bool parseGeometry(const std::string& text, Options& o) {
    // For "100x50+10+20" the plus signs are at 6 and 9: the size is the first 6 characters, X the
    // 9 - 6 - 1 = 2 characters from 7, and Y the rest from 10. The offsets are not held against a
    // picture here, as its size is not yet known.
    const size_t plus = text.find('+');
    if (plus == std::string::npos) return false;
    const size_t plus2 = text.find('+', plus + 1);
    if (plus2 == std::string::npos) return false;
    return parseSize(text.substr(0, plus), o.cropWidth, o.cropHeight) &&
           parseInt(text.substr(plus + 1, plus2 - plus - 1), o.cropX) && parseInt(text.substr(plus2 + 1), o.cropY);
}

// Gets the main name from the table, so --gray arrives as --grey and --help as -h. The flags that
// choose a turn also raise turnsGiven, from which checkCombination sees that more than one was
// given.
void applyFlag(const std::string& name, Options& o) {
    if (name == "-v")
        o.verbose = true;
    else if (name == "-h")
        o.help = true;
    else if (name == "--strict")
        o.strict = true;
    else if (name == "--json")
        o.json = true;
    else if (name == "--quant")
        o.quant = true;
    else if (name == "--even")
        o.even = true;
    else if (name == "--strip")
        o.strip = true, o.copy = Copy::None;
    else if (name == "--grey")
        o.grey = true;
    else if (name == "--no-rotate")
        o.noRotate = true;
    else if (name == "--perfect")
        o.perfect = true;
    else if (name == "--transpose")
        o.turn = Turn::Transpose, ++o.turnsGiven;
    else if (name == "--transverse")
        o.turn = Turn::Transverse, ++o.turnsGiven;
    else if (name == "--auto-orient")
        o.autoOrient = true;
    else if (name == "--trim")
        o.trim = true;
    else if (name == "--recursive")
        o.recursive = true;
    else if (name == "--progressive")
        o.progressive = true;
    else if (name == "--optimize")
        o.optimize = true;
}

bool applyOption(const std::string& name, const std::string& value, Options& o, std::string& error) {
    // Builds the message and returns false, so that a branch can report and leave in one
    // statement: "bad -q '0': expected 1 to 100". Values may already be stored in `o` by then, but
    // the parse ends with the error.
    auto bad = [&](const char* what) {
        error = "bad " + name + " '" + value + "': " + what;
        return false;
    };
    if (name == "-o") {
        if (value.empty()) return bad("expected a file or folder name");
        o.output = value;
    } else if (name == "-q") {
        if (!parseInt(value, o.quality) || o.quality < 1 || o.quality > 100) return bad("expected 1 to 100");
        // Recorded apart from the value, because -q with the default number still asks for a new
        // encode; losslessApplies tells the two cases apart by this flag.
        o.qualityGiven = true;
    } else if (name == "-j") {
        if (!parseInt(value, o.jobs) || o.jobs < 1 || o.jobs > 256) return bad("expected 1 to 256");
    } else if (name == "--sample") {
        if (value != "444" && value != "422" && value != "420") return bad("expected 444, 422 or 420");
        o.sampling = std::atoi(value.c_str());
        o.samplingGiven = true;
    } else if (name == "--restart") {
        // Zero is allowed and means no restart markers; parseInt has already kept out negative
        // numbers.
        if (!parseInt(value, o.restartRows) || o.restartRows > 65535) return bad("expected 0 to 65535");
        o.restartGiven = true;
    } else if (name == "--copy") {
        static const std::map<std::string, Copy> names = {{"all", Copy::All},
                                                          {"none", Copy::None},
                                                          {"comments", Copy::Comments},
                                                          {"icc", Copy::Icc}};
        auto it = names.find(value);
        if (it == names.end()) return bad("expected none, comments, icc or all");
        // Copy and strip are kept in step here and in applyFlag, so the later option wins: --strip
        // followed by --copy all keeps the markers.
        o.copy = it->second;
        o.strip = o.copy == Copy::None;
    } else if (name == "--flip") {
        if (value == "horizontal")
            o.turn = Turn::FlipHorizontal;
        else if (value == "vertical")
            o.turn = Turn::FlipVertical;
        else
            return bad("expected horizontal or vertical");
        ++o.turnsGiven;
    } else if (name == "--scale") {
        const size_t slash = value.find('/');
        int m = 0, n = 0;
        // Both parts have at most 9 digits, so 2 * n stays below 2000000000 and fits in an int.
        if (slash == std::string::npos || !parseInt(value.substr(0, slash), m) ||
            !parseInt(value.substr(slash + 1), n) || m < 1 || n < 1 || m > 2 * n)
            return bad("expected M/N from 1/8 to 2/1");
        // libjpeg's choice: the first k/8 that reaches M/N.
        o.scaleEighths = static_cast<int>((8LL * m + n - 1) / n);
        if (o.scaleEighths < 1) o.scaleEighths = 1;
    } else if (name == "--dct") {
        if (value == "int")
            o.dct = 0;
        else if (value == "fast")
            o.dct = 1;
        else if (value == "float")
            o.dct = 2;
        else
            return bad("expected int, fast or float");
    } else if (name == "--comment") {
        // A segment's 16-bit length holds up to 65535 and counts its own two bytes, which leaves
        // 65533 for the text. addComment relies on this limit.
        if (value.size() > 65533) return bad("longer than a segment holds (65533 bytes)");
        o.comment = value;
        o.commentGiven = true;
    } else if (name == "--png-level") {
        if (!parseInt(value, o.pngLevel) || o.pngLevel > 9) return bad("expected 0 to 9");
    } else if (name == "--backend") {
        static const std::map<std::string, Backend> names = {{"auto", Backend::Auto},
                                                             {"hw", Backend::Hw},
                                                             {"sw", Backend::Sw},
                                                             {"arcsoft", Backend::ArcSoft},
                                                             {"quram", Backend::Quram}};
        auto it = names.find(value);
        if (it == names.end()) return bad("expected auto, hw, sw, arcsoft or quram");
        o.backend = it->second;
    } else if (name == "--size") {
        // A width other than 0 is also the sign that the input is raw pixels; checkCombination and
        // losslessApplies test it.
        if (!parseSize(value, o.rawWidth, o.rawHeight)) return bad("expected WxH, for example 640x480");
    } else if (name == "--format" || name == "--out-format") {
        // A result of 0 stands for an unknown name, so no valid format may have that value.
        const unsigned f = formatFromName(value);
        if (!f) return bad("unknown pixel format");
        (name == "--format" ? o.format : o.outFormat) = f;
    } else if (name == "--type") {
        if (value == "jpg" || value == "jpeg")
            o.outKind = Kind::Jpeg;
        else if (value == "png")
            o.outKind = Kind::Png;
        else if (value == "raw")
            o.outKind = Kind::Raw;
        else if (value == "pnm" || value == "ppm" || value == "pgm")
            o.outKind = Kind::Pnm;
        else if (value == "bmp")
            o.outKind = Kind::Bmp;
        else
            return bad("expected jpg, png, raw, pnm or bmp");
    } else if (name == "--angle") {
        // Zero and 360 are multiples of 90 as well and need their own tests, as does 450; what is
        // left is 90, 180 and 270, which the choice below counts on.
        if (!parseInt(value, o.angle) || o.angle % 90 || o.angle == 0 || o.angle >= 360)
            return bad("expected 90, 180 or 270");
        ++o.turnsGiven;
        o.turn = o.angle == 90 ? Turn::Rotate90 : o.angle == 180 ? Turn::Rotate180 : Turn::Rotate270;
    } else if (name == "--resize") {
        if (!parseSize(value, o.resizeWidth, o.resizeHeight)) return bad("expected WxH");
    } else if (name == "--fit") {
        // "200x" gives w = "200" and an empty h, and "x150" the reverse. The field of an empty
        // side is left as it was, and a lone "x" is refused because one side must be given.
        const size_t x = value.find('x');
        const std::string w = x == std::string::npos ? "" : value.substr(0, x),
                          h = x == std::string::npos ? "" : value.substr(x + 1);
        if (x == std::string::npos || (w.empty() && h.empty()) ||
            (!w.empty() && (!parseInt(w, o.fitWidth) || o.fitWidth < 1 || o.fitWidth > 65535)) ||
            (!h.empty() && (!parseInt(h, o.fitHeight) || o.fitHeight < 1 || o.fitHeight > 65535)))
            return bad("expected WxH, Wx or xH");
        o.fit = true;
    } else if (name == "--crop") {
        if (!parseGeometry(value, o)) return bad("expected WxH+X+Y");
    }
    return true;
}

// Not only a check: it also sets autoOrient and turn where a command implies them, so it must run
// before the options are used. The first conflict found is the one reported.
bool checkCombination(Options& o, std::string& error) {
    if (o.inputs.empty()) {
        error = "no input file given";
        return false;
    }
    if (o.command != "info" && o.output.empty()) {
        error = "no output given (-o FILE, -o - for standard output, or -o FOLDER for several inputs)";
        return false;
    }
    if (o.rawWidth && !o.format) {
        error = "--size needs --format for raw input";
        return false;
    }
    // --no-rotate only holds back this implied turning; an explicit --auto-orient stays in force.
    if (o.command == "scale" && o.fit && !o.noRotate) o.autoOrient = true;
    // The two sides are equal when both options are given or neither is, so exactly one of them
    // passes.
    if (o.command == "scale" && !o.resizeWidth == !o.fit) {
        error = "scale needs --resize WxH or --fit WxH";
        return false;
    }
    // The default turn does not raise turnsGiven, which counts only what the user typed.
    if (o.command == "rotate" && o.turn == Turn::None) o.turn = Turn::Rotate90;
    // Repeats count as well: --angle 90 --angle 180 is refused and not settled by the last one.
    if (o.turnsGiven > 1) {
        error = "give one of --angle, --flip, --transpose and --transverse";
        return false;
    }
    if (o.perfect && o.trim) {
        error = "--perfect and --trim exclude each other";
        return false;
    }
    if (o.command == "crop" && !o.cropWidth) {
        error = "crop needs --crop WxH+X+Y";
        return false;
    }
    size_t standardInputs = 0;
    // Each comparison adds 1 for an input named - and 0 otherwise. The stream is used up by one
    // reading, so a second such input would find nothing.
    for (const auto& in : o.inputs) standardInputs += in == "-";
    if (standardInputs > 1) {
        error = "standard input (-) can be read only once";
        return false;
    }
    // --recursive is refused even with one input, since a single folder can hold several pictures.
    if (o.output == "-" && (o.inputs.size() > 1 || o.recursive)) {
        error = "several inputs cannot all go to standard output";
        return false;
    }
    return true;
}

}  // namespace

unsigned formatFromName(const std::string& name) { return PXImage_formatFromName(name.c_str()); }

// Reads the code from the lowest byte up, one character per byte: 0x3231564E gives N, V, 1, 2. The
// result has four characters whatever the value.
std::string formatName(unsigned fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return s;
}

bool isYuv420(unsigned f) { return PXImage_formatFamily(f) == PX_FAMILY_YUV420; }

// The reverse of the name table in applyOption; a new backend needs an entry in both, or it is
// reported as auto.
const char* backendName(Backend b) {
    switch (b) {
        case Backend::Hw: return "hw";
        case Backend::Sw: return "sw";
        case Backend::ArcSoft: return "arcsoft";
        case Backend::Quram: return "quram";
        default: return "auto";
    }
}

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    o.command = argv[1];
    if (o.command == "-h" || o.command == "--help" || o.command == "help" || o.command == "--version") {
        // Exactly one of help and version gets set. The command is cleared afterwards, so that
        // usageText finds no match and prints the general help.
        o.help = o.command != "--version";
        o.version = !o.help;
        o.command.clear();
        return true;
    }
    if (!findCommand(o.command)) {
        error = "unknown command '" + o.command + "'";
        // Cleared so that main points the user to the general help and not to the help of a
        // command that does not exist.
        o.command.clear();
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            // Everything after -- is an input, even with a leading dash. The first ++i steps over
            // the -- itself, and the break ends the outer loop, as nothing is left.
            for (++i; i < argc; ++i) o.inputs.push_back(argv[i]);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);  // also "-", standard input
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        // Only long options are split, and at the first equals sign: "--comment=a=b" has the value
        // "a=b". inlineValue keeps "--comment=", an empty value, apart from a value that is still
        // to come.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const OptionSpec* option = findOption(arg);
        if (!option || !takes(*option, o.command)) {
            error = "unknown option '" + arg + "' for " + o.command;
            return false;
        }
        if (!option->takesValue) {
            if (inlineValue) {
                error = "option " + arg + " takes no value";
                return false;
            }
            applyFlag(option->name, o);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "-o -" names standard output
            // and a comment may begin with a dash.
            value = argv[++i];
        }
        if (!applyOption(option->name, value, o, error)) return false;
    }
    // Help needs no inputs or output, so the combination check is skipped; an option found wrong
    // before this point has already ended the parse.
    if (o.help) return true;
    return checkCombination(o, error);
}

std::string versionText() {
#ifdef KIVJPEG_VERSION
    return std::string("kivjpeg ") + KIVJPEG_VERSION + "\n";
#else
    return "kivjpeg\n";
#endif
}

std::string usageText(const std::string& command) {
    const Command* cmd = findCommand(command);
    if (!cmd) {
        std::string text = "usage: kivjpeg COMMAND [options] FILE...\n\ncommands:\n";
        for (const Command& c : kCommands)
            text += "  " + std::string(c.name) + std::string(10 - strlen(c.name), ' ') + c.summary + "\n";
        text +=
            "\n'kivjpeg COMMAND --help' describes each command; 'kivjpeg --version' prints the version.\n"
            "A file named - is standard input (or, after -o, standard output).\n"
            "rotate --angle 90 turns clockwise, as jpegtran -rotate 90 does; the library's\n"
            "PXImage_rotate(img, 90) turns counter-clockwise.\n"
            "Exit status: 0 success, 1 a file failed, 2 usage error, 3 done with warnings\n"
            "(a damaged or truncated input decoded as far as it goes; --strict makes it a failure).\n";
        return text;
    }
    std::string text = std::string("usage: kivjpeg ") + cmd->synopsis + "\n" + cmd->summary + "\n\noptions:\n";
    // Uses the same test as the parser, so a command's help lists just the options it accepts.
    for (const OptionSpec& o : kOptions)
        if (takes(o, command)) text += o.help;
    return text;
}

}  // namespace kivjpeg
