// Command line of kivjpeg: one subcommand, its input files and its options.
#ifndef KIVJPEG_OPTIONS_H
#define KIVJPEG_OPTIONS_H

#include <string>
#include <vector>

namespace kivjpeg {

enum class Backend { Auto, Hw, Sw, ArcSoft, Quram };
enum class Kind { Unknown, Jpeg, Png, Raw, Pnm, Bmp };
enum class Copy { All, None, Comments, Icc };
// The eight ways a picture can lie, as jpegtran names the transforms that undo them.
enum class Turn { None, FlipHorizontal, FlipVertical, Transpose, Transverse, Rotate90, Rotate180, Rotate270 };

struct Options {
    std::string command;
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // -o: a file, "-", or a folder for several inputs
    int quality = 90;                 // -q, --quality
    Backend backend = Backend::Auto;
    bool verbose = false;  // -v
    bool help = false;
    bool version = false;
    bool strict = false;  // --strict: a damaged input is a failure
    bool json = false;    // info --json
    bool quant = false;   // info --quant: the quantization tables too
    bool even = false;    // --even: drop an odd last row or column for 4:2:0 output
    bool strip = false;   // --strip (--copy none): no metadata in the output
    // --copy none|comments|icc|all: the segments a lossless JPEG-to-JPEG transform keeps.
    Copy copy = Copy::All;
    bool perfect = false;    // --perfect: fail rather than trim or re-encode a lossless transform
    bool grey = false;       // --grey: one grey channel out (JPEG to JPEG: the chroma dropped)
    Turn turn = Turn::None;  // --flip, --transpose, --transverse (or rotate --angle)
    int turnsGiven = 0;
    bool qualityGiven = false, samplingGiven = false, restartGiven = false;
    bool autoOrient = false;  // --auto-orient
    bool trim = false;
    bool recursive = false;  // --recursive: folders as inputs, their tree mirrored
    int jobs =
        0;  // -j: files at once, 0 = every usable core                // --trim: lossless rotate drops partial edge blocks
    bool progressive = false, optimize = false;
    int sampling = 420;    // --sample 444|422|420
    int restartRows = 1;   // --restart N: MCU rows per restart interval of JPEG output, 0 for none
    unsigned dct = 0;      // --dct int|fast|float, a kivcodec_dct
    int scaleEighths = 8;  // --scale M/N: the DCT scaling of a JPEG decode, as djpeg -scale picks it
    std::string comment;   // --comment TEXT: a COM segment in JPEG output
    bool commentGiven = false;
    int pngLevel = 2;  // --png-level 0..9
    // Raw pixels: --size WxH with --format for raw input, --format or --out-format for raw output.
    int rawWidth = 0, rawHeight = 0;
    unsigned format = 0;
    unsigned outFormat = 0;
    Kind outKind = Kind::Unknown;           // --type jpg|png|raw|pnm|bmp
    int angle = 90;                         // rotate --angle, degrees clockwise
    int resizeWidth = 0, resizeHeight = 0;  // scale --resize WxH
    int fitWidth = 0, fitHeight = 0;        // scale --fit WxH, Wx or xH (0: free)
    bool fit = false;
    bool noRotate = false;  // scale --no-rotate: thumbnails keep the stored orientation
    int cropWidth = 0, cropHeight = 0, cropX = 0, cropY = 0;  // crop --crop WxH+X+Y
};

// Exit statuses.
enum Status { kSuccess = 0, kFailure = 1, kUsage = 2, kWarnings = 3 };

// Parses argv; on a usage error returns false with a one-line reason in `error`.
bool parseOptions(int argc, char** argv, Options& opts, std::string& error);

// Usage text of one subcommand (or of the tool when `command` is empty or unknown).
std::string usageText(const std::string& command);
std::string versionText();

// FourCC of a format name (NV21, I420, RGBA...), 0 when unknown.
unsigned formatFromName(const std::string& name);
std::string formatName(unsigned fourcc);
// NV21, NV12, YV12 and YUVP: both sides must be even.
bool isYuv420(unsigned fourcc);

const char* backendName(Backend backend);

}  // namespace kivjpeg

#endif
