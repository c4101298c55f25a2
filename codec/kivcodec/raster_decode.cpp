/*
 * Turns a PNM or BMP file held in memory into pixels of the requested layout, one picture row at a
 * time. open() parses the header into mLayout and settles mFormat and mWindow, which the other
 * methods rely on, so it has to succeed first. decodeInto() checks the data length, prepares a
 * rescaling table where one is needed, and lets writeRows() fetch rows through samplesOf() and
 * convert them. Bad samples do not stop the rows: samplesOf() notes them in members, and
 * decodeInto() reports them afterwards.
 */
#include "codec/kivcodec/raster_decode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "PXImage.h"
#include "codec/kivcodec/context.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/pixel_math.h"
#include "codec/kivcodec/yuv_assembler.h"

namespace kiv {
namespace codec {
namespace {

const char* nameOf(const RasterLayout& l) { return l.kind == KIVCODEC_KIND_PNM ? "PNM" : "BMP"; }

}  // namespace

// Keeps a pointer to the input, not a copy, so the bytes must stay valid until decoding is over.
// Data that does not look like PNM goes to the BMP reader, whose reason is then the one reported.
int RasterDecode::open(const uint8_t* data, std::size_t size) {
    mData = data;
    mSize = size;
    std::string reason;
    const int status = looksLikePnm(data, size) ? readPnmHeader(data, size, mLayout, reason)
                                                : readBmpHeader(data, size, mLayout, reason);
    if (status != KIVCODEC_OK) return fail(mCtx, status, reason);
    // A format of 0 means the caller has no preference: one channel gives GREY, anything else
    // RGB8.
    mFormat = mOptions.format ? mOptions.format : mLayout.channels == 1 ? PX_FORMAT_GREY : PX_FORMAT_RGB8;
    if (familyOf(mFormat) == Family::None) return fail(mCtx, KIVCODEC_ERROR_INVALID_ARGUMENT, "unknown pixel layout");
    return windowFor(mCtx, mOptions, mFormat, mLayout.width, mLayout.height, mWindow);
}

void RasterDecode::describe(kivcodec_header& h) const {
    const bool pnm = mLayout.kind == KIVCODEC_KIND_PNM;
    h.kind = mLayout.kind;
    h.width = mLayout.width;
    h.height = mLayout.height;
    // For a BMP this is the stored bytes per pixel, so 4-byte pixels report 4 although samplesOf()
    // takes only three of them.
    h.components = pnm ? mLayout.channels : mLayout.pixelBytes;
    h.precision = 8 * mLayout.sampleBytes;
    // The grey test comes first, so a BMP with a one-channel palette is reported as grey and not
    // as palette.
    h.colour_space = mLayout.channels == 1    ? KIVCODEC_COLOUR_GREY
                     : mLayout.paletteColours ? KIVCODEC_COLOUR_PALETTE
                                              : KIVCODEC_COLOUR_RGB;
    h.max_value = pnm ? mLayout.maxValue : 0;
    h.x_density = h.y_density = 1;
    if (mLayout.xPixelsPerMetre > 0 && mLayout.yPixelsPerMetre > 0) {
        // Dots per cm, as cjpeg keeps them: the whole part, in JFIF's 16 bits.
        h.density_unit = 2;
        // For example, 2835 pixels per metre become 28 per cm.
        h.x_density = static_cast<uint16_t>(mLayout.xPixelsPerMetre / 100);
        h.y_density = static_cast<uint16_t>(mLayout.yPixelsPerMetre / 100);
    }
    h.output_format = mFormat;
}

void RasterDecode::storedSize(int64_t& width, int64_t& height) const {
    width = mLayout.width;
    height = mLayout.height;
}

int RasterDecode::checkData() const {
    // The offset is compared first because the subtraction is unsigned: with pixelsAt past the end
    // it would wrap to a huge number and pass.
    if (mLayout.pixelsAt <= mSize && uint64_t{mSize - mLayout.pixelsAt} >= mLayout.dataBytes()) return KIVCODEC_OK;
    return fail(mCtx, KIVCODEC_ERROR_TRUNCATED,
                std::string("the ") + nameOf(mLayout) + " data ends before its " + std::to_string(mLayout.width) + "x" +
                    std::to_string(mLayout.height) + " pixels do");
}

// Gives a pointer straight into the input when the stored bytes are already the wanted output, and
// null when decodeInto() has to do the work. The data length is not tested here; that is the part
// of checkData().
const uint8_t* RasterDecode::storedOutput() const {
    const uint32_t stored = mLayout.channels == 1 ? PX_FORMAT_GREY : PX_FORMAT_RGB8;
    const bool asStored = mLayout.kind == KIVCODEC_KIND_PNM && mLayout.sampleBytes == 1 && mLayout.maxValue == 255 &&
                          mFormat == stored && mWindow.x == 0 && mWindow.y == 0 && mWindow.width == mLayout.width &&
                          mWindow.height == mLayout.height;
    return asStored ? mData + mLayout.pixelsAt : nullptr;
}

// Picture row `line` as 8-bit grey or R, G, B samples: the stored bytes where they are that
// already, else converted into `scratch`.
const uint8_t* RasterDecode::samplesOf(int line, uint8_t* scratch) {
    // In a bottom-up file of 10 rows, picture row 0 is stored row 9.
    const int stored = mLayout.bottomUp ? mLayout.height - 1 - line : line;
    const uint8_t* in = mData + mLayout.pixelsAt + mLayout.rowStride * static_cast<std::size_t>(stored);
    const std::size_t pixels = static_cast<std::size_t>(mLayout.width);
    if (mLayout.paletteColours) {
        // An index past the palette is black, with a warning.
        const uint8_t* palette = mData + mLayout.paletteAt;
        const int channels = mLayout.channels;
        for (std::size_t x = 0; x < pixels; ++x) {
            int index = in[x];
            // The index is remembered for the warning before -1 marks the pixel as black; with
            // several bad pixels the last one read is named.
            if (index >= mLayout.paletteColours) mBeyondPalette = index, index = -1;
            const uint8_t* c = index >= 0 ? palette + 4 * index : nullptr;
            // Palette entries take 4 bytes in the order B, G, R and one unused. A one-channel
            // picture needs just the first, and a colour one is swapped to R, G, B.
            if (channels == 1)
                scratch[x] = c ? c[0] : 0;
            else
                scratch[3 * x] = c ? c[2] : 0, scratch[3 * x + 1] = c ? c[1] : 0, scratch[3 * x + 2] = c ? c[0] : 0;
        }
        return scratch;
    }
    if (mLayout.kind == KIVCODEC_KIND_BMP) {
        const int step = mLayout.pixelBytes;
        for (std::size_t x = 0; x < pixels; ++x, in += step)
            scratch[3 * x] = in[2], scratch[3 * x + 1] = in[1], scratch[3 * x + 2] = in[0];
        return scratch;
    }
    // decodeInto() fills the table only for PNM samples that are not 8-bit with maximum 255, so an
    // empty one means the stored row can be returned without a copy.
    if (mRescale.empty()) return in;
    const std::size_t samples = pixels * static_cast<std::size_t>(mLayout.channels);
    const unsigned most = static_cast<unsigned>(mLayout.maxValue);
    bool over = false;
    for (std::size_t i = 0; i < samples; ++i) {
        // Two-byte samples are stored high byte first: 0x01, 0x02 is 258.
        unsigned v = mLayout.sampleBytes == 2 ? (unsigned{in[2 * i]} << 8 | in[2 * i + 1]) : in[i];
        over |= v > most;
        // The table has most + 1 entries, so the clamp keeps an oversized sample from indexing
        // past its end; it decodes as full white.
        scratch[i] = mRescale[std::min(v, most)];
    }
    mOverMaximum |= over;
    return scratch;
}

int RasterDecode::decodeInto(const kivcodec_planes& out) {
    if (const int status = checkData()) return status;
    if (mLayout.kind == KIVCODEC_KIND_PNM && (mLayout.sampleBytes == 2 || mLayout.maxValue != 255)) {
        const unsigned most = static_cast<unsigned>(mLayout.maxValue);
        mRescale.resize(most + 1);
        // Adding half the maximum rounds to nearest: with a maximum of 4, a sample of 1 gives (255
        // + 2) / 4 = 64.
        for (unsigned v = 0; v <= most; ++v) mRescale[v] = static_cast<uint8_t>((v * 255ull + most / 2) / most);
    }
    if (const int status = writeRows(out)) return status;
    std::string text;
    // At most one of the two texts applies, since a layout with a palette leaves samplesOf()
    // before any rescaling.
    if (mOverMaximum) text = "a PNM sample is over the maximum value " + std::to_string(mLayout.maxValue);
    if (mBeyondPalette >= 0)
        text = "a BMP pixel names colour " + std::to_string(mBeyondPalette) + " of a palette of " +
               std::to_string(mLayout.paletteColours);
    if (text.empty()) return KIVCODEC_OK;
    addWarning(mCtx, KIVCODEC_WARNING_CORRUPT, text.c_str());
    // Strict mode fails only here, after the rows were written, so the output already holds pixels
    // when the error is returned.
    if (mOptions.flags & KIVCODEC_DECODE_STRICT) return fail(mCtx, KIVCODEC_ERROR_STRICT, text + " (strict mode)");
    return KIVCODEC_OK;
}

int RasterDecode::writeRows(const kivcodec_planes& out) {
    const Family family = familyOf(mFormat);
    const std::size_t width = static_cast<std::size_t>(mLayout.width);
    const bool grey = mLayout.channels == 1;
    std::vector<uint8_t> scratch(width * 3);
    const bool yuv = family == Family::Yuv420 || family == Family::Yuv422Packed;
    // Used as an optional: it holds one assembler for the YUV families and stays empty for the
    // others.
    std::vector<YuvAssembler> holder;
    std::vector<uint8_t> y(yuv ? width : 0), cb(y.size(), 128), cr(y.size(), 128);
    if (yuv) holder.emplace_back(out, mLayout.width, mLayout.height, mWindow, 1, 1);
    // The assembler may need lines beyond the window to complete its chroma, so for YUV it sets
    // the end of the loop; otherwise the window's last row does.
    const int last = yuv ? std::max(holder.back().lastLumaLine(), holder.back().lastChromaRow())
                         : mWindow.y + mWindow.height - 1;
    const std::size_t x0 = static_cast<std::size_t>(mWindow.x), count = static_cast<std::size_t>(mWindow.width);
    const std::size_t channels = grey ? 1 : 3;
    for (int line = mWindow.y; line <= last; ++line) {
        const uint8_t* row = samplesOf(line, scratch.data());
        if (yuv) {
            // A grey picture's chroma is flat: the rows of 128 stay as they are.
            if (grey)
                holder.back().lumaRow(line, row);
            else
                rgbToYcc(row, 3, y.data(), cb.data(), cr.data(), width), holder.back().lumaRow(line, y.data());
            holder.back().chromaRow(line, cb.data(), cr.data());
            continue;
        }
        // The assembler was given whole rows and the window, but here the crop is done by hand:
        // with x0 = 10, a colour row starts 30 bytes in and a grey one 10.
        const uint8_t* from = row + x0 * channels;
        uint8_t* target = out.data[0] +
                          static_cast<std::size_t>(line - mWindow.y) * static_cast<std::size_t>(out.stride[0]);
        if (family == Family::Grey) {
            if (grey)
                std::memcpy(target, from, count);
            else
                rgbToLuma(from, 3, target, count);
        } else if (grey) {
            greyToOrder(from, mFormat, target, count);
        } else if (mFormat == PX_FORMAT_RGB8) {
            std::memcpy(target, from, count * 3);
        } else {
            rgbToOrder(from, mFormat, target, count);
        }
    }
    if (yuv) holder.back().finish();
    return KIVCODEC_OK;
}

}  // namespace codec
}  // namespace kiv
