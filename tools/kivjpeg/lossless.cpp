/*
 * Moves a JPEG's DCT coefficients into a new JPEG through the codec library, so that a turn, a
 * crop or a marker change costs no quality. losslessApplies decides from the options alone whether
 * to try. transformLosslessly then joins the EXIF turn and the asked turn into one, runs it
 * through attempt and sorts the status into done, re-encode needed or failed. After a success
 * fixExif brings the EXIF in line with the new geometry, and addComment comes last. The sizes and
 * block dimensions the library reports feed both the messages and the EXIF fix.
 */
#include "lossless.h"

#include "exif_geometry.h"
#include "exif_orientation.h"
#include "jpeg_file.h"
#include "kivcodec.h"
#include "turns.h"

namespace kivjpeg {
namespace {

uint32_t codecTurn(Turn turn) {
    switch (turn) {
        case Turn::FlipHorizontal: return KIVCODEC_TURN_FLIP_HORIZONTAL;
        case Turn::FlipVertical: return KIVCODEC_TURN_FLIP_VERTICAL;
        case Turn::Transpose: return KIVCODEC_TURN_TRANSPOSE;
        case Turn::Transverse: return KIVCODEC_TURN_TRANSVERSE;
        case Turn::Rotate90: return KIVCODEC_TURN_ROTATE_90;
        case Turn::Rotate180: return KIVCODEC_TURN_ROTATE_180;
        case Turn::Rotate270: return KIVCODEC_TURN_ROTATE_270;
        default: return KIVCODEC_TURN_NONE;
    }
}

uint32_t codecKeep(Copy copy) {
    switch (copy) {
        case Copy::None: return KIVCODEC_KEEP_NONE;
        case Copy::Comments: return KIVCODEC_KEEP_COMMENTS;
        case Copy::Icc: return KIVCODEC_KEEP_ICC;
        default: return KIVCODEC_KEEP_ALL;
    }
}

std::string blockText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// One transform on its own handle: the status, the stream, what the library found.
struct Attempt {
    // Stays an internal error until the library has answered, so an unfilled Attempt cannot pass
    // for a success.
    int status = KIVCODEC_ERROR_INTERNAL;
    kivcodec_transform_facts facts{};
    std::string reason;
};

// Each call creates and destroys its own context, so turnThumbnail can run a second transform
// while the picture's facts are still in use. `out` is written only on KIVCODEC_OK; after a
// failure it keeps what it held.
Attempt attempt(const std::vector<uint8_t>& jpeg, const kivcodec_transform_options& options,
                std::vector<uint8_t>& out) {
    Attempt a;
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) {
        a.status = KIVCODEC_ERROR_OUT_OF_MEMORY;
        a.reason = "out of memory";
        return a;
    }
    void* result = nullptr;
    size_t size = 0;
    a.status = kivcodec_transform(ctx, jpeg.data(), jpeg.size(), &options, &result, &size);
    if (a.status == KIVCODEC_OK) out.assign(static_cast<uint8_t*>(result), static_cast<uint8_t*>(result) + size);
    kivcodec_free(result);
    // The struct carries its own size, which must be set before the call. Facts and error text are
    // fetched after a failed transform too, because the messages need them, and both must be read
    // before the context is destroyed.
    a.facts.size = sizeof a.facts;
    kivcodec_get_transform_facts(ctx, &a.facts);
    a.reason = kivcodec_last_error(ctx);
    kivcodec_destroy(ctx);
    return a;
}

// The EXIF orientation of a JPEG, 0 when it has none or its header cannot be read.
int orientationOf(const std::vector<uint8_t>& jpeg) {
    JpegHeader header;
    std::string ignored;
    return readJpegHeader(jpeg, header, ignored) ? header.orientation : 0;
}

// The EXIF thumbnail turned as the picture was: losslessly, its partial edge blocks dropped.
bool turnThumbnail(Turn turn, const std::vector<uint8_t>& thumbnail, std::vector<uint8_t>& out) {
    kivcodec_transform_options options;
    kivcodec_transform_options_init(&options);
    options.turn = codecTurn(turn);
    options.flags = KIVCODEC_TRANSFORM_TRIM;
    options.keep = KIVCODEC_KEEP_NONE;
    return attempt(thumbnail, options, out).status == KIVCODEC_OK;
}

// The EXIF of a turned picture: upright, its recorded size the new one, its thumbnail turned.
bool fixExif(std::vector<uint8_t>& jpeg, const Options& opts, Turn turn, const kivcodec_transform_facts& f) {
    // A quarter turn swaps the sides and a crop or trim shortens them: 640x480 turned by 90 is
    // recorded as 480x640. A half turn can keep the size but still goes on, since the thumbnail
    // has to turn.
    const bool sizeChanged = f.width != f.source_width || f.height != f.source_height;
    if (!opts.autoOrient && !sizeChanged && turn == Turn::None) return true;
    bool upright = true;
    const bool edited = editExifSegments(jpeg, [&](std::vector<uint8_t>& payload) {
        // The reset stands left of && so that it runs on this payload even after an earlier one
        // failed; a single failure makes the result false.
        if (opts.autoOrient) upright = exifResetOrientation(payload) && upright;
        exifSetPixelSize(payload, f.width, f.height);
        if (turn != Turn::None)
            exifTurnThumbnail(payload, [turn](const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
                return turnThumbnail(turn, in, out);
            });
    });
    return edited && upright;
}

// A COM segment of `text` after the stream's APPn and COM segments, before its tables.
void addComment(std::vector<uint8_t>& jpeg, const std::string& text) {
    // Starts behind the two SOI bytes and hops over the segments. A length field counts itself but
    // not the marker, hence the extra 2: an APP0 at 2 with length 16 leads to 2 + 2 + 16 = 20.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && ((jpeg[at + 1] & 0xF0) == 0xE0 || jpeg[at + 1] == 0xFE))
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    if (at > jpeg.size()) return;
    // The length covers its own two bytes: a 5-byte text gives 7, stored high byte first as 00 07.
    // The option parser caps the text at 65533 bytes, so the sum still fits in 16 bits.
    const size_t length = text.size() + 2;
    std::vector<uint8_t> segment = {0xFF, 0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    segment.insert(segment.end(), text.begin(), text.end());
    jpeg.insert(jpeg.begin() + static_cast<long>(at), segment.begin(), segment.end());
}

}  // namespace

bool losslessApplies(const Options& opts) {
    // Raw input has no coefficients to move, and a named backend rules this path out as well. For
    // rotate and crop a given -q does not.
    if (opts.rawWidth || opts.backend != Backend::Auto) return false;
    if (opts.command == "rotate" || opts.command == "crop") return true;
    // A JPEG re-written as JPEG: only a new quality or sampling needs the pixels.
    return opts.command == "convert" && !opts.qualityGiven && !opts.samplingGiven && opts.scaleEighths == 8;
}

Lossless transformLosslessly(const std::vector<uint8_t>& jpeg, const Options& opts, std::vector<uint8_t>& out,
                             std::string& why) {
    Turn turn = opts.command == "rotate" ? opts.turn : Turn::None;
    if (opts.autoOrient) turn = combineTurns(turnForOrientation(orientationOf(jpeg)), turn);
    kivcodec_transform_options options;
    kivcodec_transform_options_init(&options);
    options.keep = codecKeep(opts.copy);
    options.turn = codecTurn(turn);
    // Passed on only when --restart was given, so that the default for encodes does not reach a
    // lossless run.
    options.restart_rows = opts.restartGiven ? opts.restartRows : 0;
    uint32_t flags = (opts.grey ? KIVCODEC_TRANSFORM_GREY : 0) |
                     (opts.progressive ? KIVCODEC_TRANSFORM_PROGRESSIVE : 0) |
                     (opts.optimize ? KIVCODEC_TRANSFORM_OPTIMIZE : 0) | (opts.strict ? KIVCODEC_TRANSFORM_STRICT : 0);
    const bool crop = opts.command == "crop";
    if (crop) {
        flags |= KIVCODEC_TRANSFORM_CROP;
        options.crop_x = opts.cropX, options.crop_y = opts.cropY;
        options.crop_width = opts.cropWidth, options.crop_height = opts.cropHeight;
    }
    // Makes the library refuse a turn that partial edge blocks stand in the way of, so that --trim
    // is decided on below.
    if (turn != Turn::None) flags |= KIVCODEC_TRANSFORM_PERFECT;
    options.flags = flags;
    Attempt a = attempt(jpeg, options, out);
    // A reference into `a`: after the retry with trim it shows the second run's sizes, which
    // fixExif has to record.
    const kivcodec_transform_facts& f = a.facts;
    const std::string size = blockText(f.source_width, f.source_height), imcu = blockText(f.imcu_width, f.imcu_height);
    if (a.status == KIVCODEC_ERROR_LIMIT && f.source_width > 0) {
        why = size + " is more pixels than the limit of " + std::to_string(decodePixelLimit()) + " (KIV_MAX_PIXELS)";
        return Lossless::Failed;
    }
    if (crop && a.status == KIVCODEC_ERROR_INVALID_ARGUMENT && f.source_width > 0) {
        why = "crop rectangle lies outside the " + size + " image";
        return Lossless::Failed;
    }
    // With 16x16 blocks a crop asked for at x = 10 comes back with another crop_x and so holds
    // other pixels. It is treated as a refusal, which ends below as NotPossible, or as Failed with
    // --perfect.
    if (crop && a.status == KIVCODEC_OK && (f.crop_x != opts.cropX || f.crop_y != opts.cropY)) {
        // The library starts the kept area on the block grid; the tool keeps exactly what was asked.
        out.clear();
        a.status = KIVCODEC_ERROR_UNSUPPORTED;
        a.reason = "the crop does not start on the " + imcu + " block grid";
    }
    if (!crop && a.status == KIVCODEC_ERROR_UNSUPPORTED && opts.trim) {
        // The partial blocks at the edges cannot move losslessly: drop them.
        options.flags = (flags & ~KIVCODEC_TRANSFORM_PERFECT) | KIVCODEC_TRANSFORM_TRIM;
        a = attempt(jpeg, options, out);
    }
    if (a.status == KIVCODEC_OK) {
        // The comment goes into the finished stream, so it is written even with --copy none.
        if (fixExif(out, opts, turn, f)) {
            if (opts.commentGiven) addComment(out, opts.comment);
            return Lossless::Done;
        }
        out.clear();
        why = "cannot set the EXIF orientation to 1";
        return Lossless::Failed;
    }
    if (a.status == KIVCODEC_ERROR_STRICT) {
        why = a.reason;
        return Lossless::Failed;
    }
    // A source width of 0 means there is no picture size to quote, so the reason stays general.
    if (f.source_width == 0)
        why = "the sampling allows no lossless transform";
    else if (crop)
        why = a.reason;
    else
        why = "its " + size + " size is not a whole number of " + imcu +
              " blocks (--trim drops the partial edge blocks instead)";
    if (!opts.perfect) return Lossless::NotPossible;
    why = "no lossless transform: " + why;
    return Lossless::Failed;
}

}  // namespace kivjpeg
