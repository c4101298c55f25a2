#include "options.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "PXImage.h"

namespace kivjpeg {
namespace {

const char kCommonHelp[] =
    "  -o PATH              output file, or output folder when several inputs are given\n"
    "  --backend NAME       auto (the library's own choice), hw, sw, arcsoft or quram\n"
    "  --size WxH           the input is raw pixels of this size, in --format\n"
    "  --format NAME        layout of the raw side: NV21 NV12 YV12 YUVP(I420) YUYV YVYU GREY\n"
    "                       RGB8 BGR8 RGBA BGRA ARGB ABGR\n"
    "  --out-format NAME    layout of raw output when the input is raw too\n"
    "  --type jpg|png|raw   kind of output file (default: from -o's extension)\n"
    "  -v                   show the library's log on standard error\n"
    "  -h, --help           this text\n";

struct Command {
    const char* synopsis;
    const char* summary;
    std::set<std::string> options;  // beyond the common ones
};

const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"info", {"info FILE...", "print the kind, size and dimensions of each image", {}}},
        {"encode", {"encode [-q Q] FILE... -o OUT", "compress PNG or raw pixels into JPEG", {"-q"}}},
        {"decode", {"decode FILE.jpg... -o OUT", "decompress JPEG into PNG or raw pixels", {}}},
        {"convert", {"convert [-q Q] FILE... -o OUT", "re-write images as JPEG, PNG or raw pixels", {"-q"}}},
        {"rotate", {"rotate --angle 90|180|270 [-q Q] FILE... -o OUT", "turn images clockwise by quarter turns",
                    {"-q", "--angle"}}},
        {"scale", {"scale --resize WxH [-q Q] FILE... -o OUT", "resize images (nearest neighbour)",
                   {"-q", "--resize"}}},
        {"crop", {"crop --crop WxH+X+Y [-q Q] FILE... -o OUT", "cut a rectangle out of images",
                  {"-q", "--crop"}}},
    };
    return table;
}

const std::set<std::string> kCommonOptions = {"-o", "--backend", "--size", "--format", "--out-format",
                                              "--type", "-v", "-h", "--help"};
const std::set<std::string> kFlags = {"-v", "-h", "--help"};

bool parseInt(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

// "WxH" with both parts from 1 to 65535.
bool parseSize(const std::string& text, int& w, int& h) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    return parseInt(text.substr(0, x), w) && parseInt(text.substr(x + 1), h) && w >= 1 &&
           h >= 1 && w <= 65535 && h <= 65535;
}

// "WxH+X+Y", the geometry of ImageMagick's -crop.
bool parseGeometry(const std::string& text, Options& o) {
    const size_t plus = text.find('+');
    if (plus == std::string::npos) return false;
    const size_t plus2 = text.find('+', plus + 1);
    if (plus2 == std::string::npos) return false;
    return parseSize(text.substr(0, plus), o.cropWidth, o.cropHeight) &&
           parseInt(text.substr(plus + 1, plus2 - plus - 1), o.cropX) &&
           parseInt(text.substr(plus2 + 1), o.cropY);
}

bool applyOption(const std::string& name, const std::string& value, Options& o, std::string& error) {
    auto bad = [&](const char* what) {
        error = "bad " + name + " '" + value + "': " + what;
        return false;
    };
    if (name == "-o") o.output = value;
    else if (name == "-q") {
        if (!parseInt(value, o.quality) || o.quality < 1 || o.quality > 100) return bad("expected 1 to 100");
    } else if (name == "--backend") {
        static const std::map<std::string, Backend> names = {{"auto", Backend::Auto}, {"hw", Backend::Hw},
            {"sw", Backend::Sw}, {"arcsoft", Backend::ArcSoft}, {"quram", Backend::Quram}};
        auto it = names.find(value);
        if (it == names.end()) return bad("expected auto, hw, sw, arcsoft or quram");
        o.backend = it->second;
    } else if (name == "--size") {
        if (!parseSize(value, o.rawWidth, o.rawHeight)) return bad("expected WxH, for example 640x480");
    } else if (name == "--format" || name == "--out-format") {
        const unsigned f = formatFromName(value);
        if (!f) return bad("unknown pixel format");
        (name == "--format" ? o.format : o.outFormat) = f;
    } else if (name == "--type") {
        if (value == "jpg" || value == "jpeg") o.outKind = Kind::Jpeg;
        else if (value == "png") o.outKind = Kind::Png;
        else if (value == "raw") o.outKind = Kind::Raw;
        else return bad("expected jpg, png or raw");
    } else if (name == "--angle") {
        if (!parseInt(value, o.angle) || o.angle % 90 || o.angle >= 360) return bad("expected 90, 180 or 270");
    } else if (name == "--resize") {
        if (!parseSize(value, o.resizeWidth, o.resizeHeight)) return bad("expected WxH");
    } else if (name == "--crop") {
        if (!parseGeometry(value, o)) return bad("expected WxH+X+Y");
    }
    return true;
}

}  // namespace

unsigned formatFromName(const std::string& name) {
    std::string up;
    for (char c : name) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    static const std::map<std::string, unsigned> names = {
        {"NV21", PX_FORMAT_NV21}, {"NV12", PX_FORMAT_NV12}, {"YV12", PX_FORMAT_YV12},
        {"YUVP", PX_FORMAT_YUVP}, {"I420", PX_FORMAT_YUVP}, {"YUYV", PX_FORMAT_YUYV},
        {"YUY2", PX_FORMAT_YUYV}, {"YVYU", PX_FORMAT_YVYU}, {"GREY", PX_FORMAT_GREY},
        {"GRAY", PX_FORMAT_GREY}, {"RGB8", PX_FORMAT_RGB8}, {"RGB", PX_FORMAT_RGB8},
        {"BGR8", PX_FORMAT_BGR8}, {"BGR", PX_FORMAT_BGR8}, {"RGBA", PX_FORMAT_RGBA},
        {"BGRA", PX_FORMAT_BGRA}, {"ARGB", PX_FORMAT_ARGB}, {"ABGR", PX_FORMAT_ABGR}};
    auto it = names.find(up);
    return it == names.end() ? 0 : it->second;
}

std::string formatName(unsigned fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return s;
}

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
    if (o.command == "-h" || o.command == "--help" || o.command == "help") {
        o.help = true;
        o.command.clear();
        return true;
    }
    auto cmd = commands().find(o.command);
    if (cmd == commands().end()) {
        error = "unknown command '" + o.command + "'";
        o.command.clear();
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) o.inputs.push_back(argv[i]);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        if (!kCommonOptions.count(arg) && !cmd->second.options.count(arg)) {
            error = "unknown option '" + arg + "' for " + o.command;
            return false;
        }
        if (kFlags.count(arg)) {
            if (arg == "-v") o.verbose = true;
            else o.help = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (!applyOption(arg, value, o, error)) return false;
    }
    if (o.help) return true;
    if (o.inputs.empty()) {
        error = "no input file given";
        return false;
    }
    if (o.command != "info" && o.output.empty()) {
        error = "no output given (-o FILE, or -o FOLDER for several inputs)";
        return false;
    }
    if (o.rawWidth && !o.format) {
        error = "--size needs --format for raw input";
        return false;
    }
    if (o.command == "scale" && !o.resizeWidth) {
        error = "scale needs --resize WxH";
        return false;
    }
    if (o.command == "crop" && !o.cropWidth) {
        error = "crop needs --crop WxH+X+Y";
        return false;
    }
    return true;
}

std::string usageText(const std::string& command) {
    auto cmd = commands().find(command);
    if (cmd == commands().end()) {
        std::string text = "usage: kivjpeg COMMAND [options] FILE...\n\ncommands:\n";
        for (const auto& [name, c] : commands()) text += "  " + std::string(name) + std::string(10 - name.size(), ' ') + c.summary + "\n";
        text += "\n'kivjpeg COMMAND --help' describes each command.\n"
                "Exit status: 0 success, 1 a file failed, 2 usage error.\n";
        return text;
    }
    std::string text = std::string("usage: kivjpeg ") + cmd->second.synopsis + "\n" + cmd->second.summary + "\n\noptions:\n";
    if (cmd->second.options.count("-q")) text += "  -q QUALITY           JPEG quality, 1 to 100 (default 90)\n";
    if (cmd->second.options.count("--angle")) text += "  --angle DEGREES      90, 180 or 270, clockwise (default 90)\n";
    if (cmd->second.options.count("--resize")) text += "  --resize WxH         size of the result\n";
    if (cmd->second.options.count("--crop")) text += "  --crop WxH+X+Y       rectangle to keep\n";
    return text + kCommonHelp;
}

}  // namespace kivjpeg
