/*
 * Decodes a JPEG held in memory into the caller's planes through one libjpeg session. Opening
 * reads the metadata and the header, then settles scale, layout and window, and the later steps
 * rely on that state. RGB and grey output is read as scanlines; YUV output takes the coded planes
 * as they are when their sampling fits, else full-resolution rows, and both feed a YuvAssembler. A
 * whole picture is first offered to the pool where the options allow, and the serial loop runs
 * when the pool declines. Row buffers come from libjpeg's image pool, so they go when the
 * decompress ends or is aborted.
 */
#include "codec/kivcodec/jpeg_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PXImage.h"
#include "codec/backends/libjpeg_band_decode.h"
#include "codec/backends/libjpeg_parallel.h"
#include "codec/kivcodec/context.h"
#include "codec/kivcodec/layout.h"
#include "codec/kivcodec/libjpeg_space.h"
#include "codec/kivcodec/pixel_math.h"
#include "codec/kivcodec/restart_pieces.h"

namespace kiv {
namespace codec {
namespace {

// Columns decoded beyond each side of a region, so that libjpeg's chroma upsampling at the
// region's edges sees the neighbours a whole decode sees.
constexpr int kRegionMargin = 2;

// YCCK counts too, because libjpeg converts it to CMYK on output and both then share one
// conversion to RGB.
bool isCmyk(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

J_COLOR_SPACE libjpegSpaceOf(uint32_t format) { return libjpegSpaceOfLayout(format, false); }

uint32_t colourSpaceOf(J_COLOR_SPACE space) {
    switch (space) {
        case JCS_GRAYSCALE: return KIVCODEC_COLOUR_GREY;
        case JCS_YCbCr: return KIVCODEC_COLOUR_YCBCR;
        case JCS_RGB: return KIVCODEC_COLOUR_RGB;
        case JCS_CMYK: return KIVCODEC_COLOUR_CMYK;
        case JCS_YCCK: return KIVCODEC_COLOUR_YCCK;
        default: return KIVCODEC_COLOUR_UNKNOWN;
    }
}

// Rows of a whole-image decode spread over the pool in bands (codec/backends/libjpeg_band_decode.h):
// each band's own lines go straight into the output, the lines its stream carries above them to
// scratch; CMYK rows are converted from scratch.
struct RowBands {
    // Only the first plane is used, as the RGB orders and grey have no other.
    const kivcodec_planes* out;
    uint32_t format;
    bool cmyk;
    bool grey;
    // The full scaled width: bands are used for whole pictures only, so no column offset is
    // needed.
    int width;
};

bool readRowBand(void* context, j_decompress_ptr band, int streamTop, int top, int lines, void* scratch) {
    const RowBands& b = *static_cast<RowBands*>(context);
    const int end = top + lines;
    auto* decoded = static_cast<uint8_t*>(scratch);
    // Scratch holds a decoded row of up to 4 bytes a pixel, then an RGB row of 3, which is why
    // decodeScanlines asks for 7 bytes a pixel.
    uint8_t* rgb = decoded + static_cast<std::size_t>(b.width) * 4;
    // The line is worked out again from output_scanline on each pass, so it follows what libjpeg
    // has really delivered.
    for (int line = streamTop + static_cast<int>(band->output_scanline); line < end;
         line = streamTop + static_cast<int>(band->output_scanline)) {
        uint8_t* target = b.out->data[0] + static_cast<std::size_t>(line) * static_cast<std::size_t>(b.out->stride[0]);
        JSAMPROW row = line >= top && !b.cmyk ? target : decoded;
        if (jpeg_read_scanlines(band, &row, 1) != 1) return false;
        // Rows that are not CMYK are already in place by now, and CMYK rows above the band need no
        // conversion.
        if (!b.cmyk || line < top) continue;
        cmykToRgb(decoded, rgb, static_cast<std::size_t>(b.width));
        if (b.grey)
            rgbToLuma(rgb, 3, target, static_cast<std::size_t>(b.width));
        else
            rgbToOrder(rgb, b.format, target, static_cast<std::size_t>(b.width));
    }
    return true;
}

// Nothing is left to do for a finished band, since readRowBand has already put its rows in the
// output.
void rowBandDone(void*, int, int) {}

// Bytes for the image's rows from libjpeg's image pool (call under the recovery point): on an
// object kept between runs the same request lands on the same memory again.
uint8_t* imageBytes(jpeg_decompress_struct& cinfo, std::size_t bytes) {
    if (bytes == 0) return nullptr;
    return static_cast<uint8_t*>((*cinfo.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, bytes));
}

}  // namespace

// Only the strict flag takes effect here; the other options are read while opening and decoding.
JpegDecode::JpegDecode(kivcodec_context& ctx, const kivcodec_decode_options& options)
    : mCtx(ctx), mOptions(options), mSession(ctx, (options.flags & KIVCODEC_DECODE_STRICT) != 0) {}

// Keeps the pointer and not a copy: the pool decoders read the data again during decodeInto, so it
// must stay valid until then.
int JpegDecode::open(const uint8_t* data, std::size_t size) {
    mData = data;
    mSize = size;
    mFacts = readJpegMetadata(data, size, mCtx, (mOptions.flags & KIVCODEC_DECODE_METADATA) != 0);
    if (const int status = openJpeg(mSession, data, size)) return status;
    return chooseGeometry();
}

// Needs the header already read, since the default layout and the output size depend on it. The
// order matters: the scale gives the output size, and the region is then judged in scaled pixels.
// A picture 1001 wide at 4/8 comes out 501 wide, and a region must fit within that.
int JpegDecode::chooseGeometry() {
    jpeg_decompress_struct& cinfo = mSession.cinfo;
    if (mOptions.scale_eighths < 1 || mOptions.scale_eighths > 16)
        return fail(mCtx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the scale must be 1/8 to 16/8");
    if (mOptions.dct > KIVCODEC_DCT_FLOAT) return fail(mCtx, KIVCODEC_ERROR_INVALID_ARGUMENT, "unknown DCT method");
    cinfo.scale_num = static_cast<unsigned>(mOptions.scale_eighths);
    cinfo.scale_denom = 8;
    cinfo.dct_method = mOptions.dct == KIVCODEC_DCT_FAST    ? JDCT_IFAST
                       : mOptions.dct == KIVCODEC_DCT_FLOAT ? JDCT_FLOAT
                                                            : JDCT_ISLOW;
    if (const int status = underLibjpeg(mSession, [&] { jpeg_calc_output_dimensions(&cinfo); })) return status;
    mScaledWidth = static_cast<int>(cinfo.output_width);
    mScaledHeight = static_cast<int>(cinfo.output_height);
    // With no layout asked for, a grey stream gives grey and every other stream, CMYK included,
    // gives RGB8.
    mFormat = mOptions.format ? mOptions.format
                              : (cinfo.jpeg_color_space == JCS_GRAYSCALE ? PX_FORMAT_GREY : PX_FORMAT_RGB8);
    if (familyOf(mFormat) == Family::None) return fail(mCtx, KIVCODEC_ERROR_INVALID_ARGUMENT, "unknown pixel layout");
    // Checked here so that decodeScanlines can use the libjpeg space without asking again. The
    // stream's own colour space plays no part, so such a layout is refused for CMYK sources too.
    if (familyOf(mFormat) == Family::Rgb && libjpegSpaceOf(mFormat) == JCS_UNKNOWN)
        return fail(mCtx, KIVCODEC_ERROR_UNSUPPORTED, "libjpeg gives no RGB order of this layout");
    return windowFor(mCtx, mOptions, mFormat, mScaledWidth, mScaledHeight, mWindow);
}

// Valid once open() has succeeded. The width and height are those stored in the stream, before any
// scaling, while the output format is the one chosen for this decode.
void JpegDecode::describe(kivcodec_header& h) const {
    const jpeg_decompress_struct& cinfo = mSession.cinfo;
    h.kind = KIVCODEC_KIND_JPEG;
    h.width = static_cast<int32_t>(cinfo.image_width);
    h.height = static_cast<int32_t>(cinfo.image_height);
    h.components = cinfo.num_components;
    h.precision = cinfo.data_precision;
    h.colour_space = colourSpaceOf(cinfo.jpeg_color_space);
    h.flags = (cinfo.progressive_mode ? KIVCODEC_HEADER_PROGRESSIVE : 0u) |
              (cinfo.arith_code ? KIVCODEC_HEADER_ARITHMETIC : 0u) | (mFacts.exif ? KIVCODEC_HEADER_EXIF : 0u) |
              (mFacts.xmp ? KIVCODEC_HEADER_XMP : 0u) | (mFacts.icc ? KIVCODEC_HEADER_ICC : 0u);
    // Entries beyond the stream's component count keep whatever the caller put there.
    for (int c = 0; c < 4 && c < cinfo.num_components; ++c) {
        h.h_sampling[c] = cinfo.comp_info[c].h_samp_factor;
        h.v_sampling[c] = cinfo.comp_info[c].v_samp_factor;
    }
    // Counted in MCUs; zero means the stream has no restart markers.
    h.restart_interval = cinfo.restart_interval;
    h.density_unit = cinfo.density_unit;
    h.x_density = cinfo.X_density;
    h.y_density = cinfo.Y_density;
    h.orientation = mFacts.orientation;
    h.output_format = mFormat;
}

// An unknown layout was refused in open(), so whatever is neither RGB nor grey is a YUV layout
// here.
int JpegDecode::decodeInto(const kivcodec_planes& out) {
    const Family family = familyOf(mFormat);
    if (family == Family::Rgb || family == Family::Grey) return decodeScanlines(out);
    return decodeYuv(out);
}

// The RGB orders and grey through libjpeg's colour conversion and upsampling; CMYK and YCCK
// through libjpeg's CMYK output and the inverted-CMYK equation.
int JpegDecode::decodeScanlines(const kivcodec_planes& out) {
    jpeg_decompress_struct& cinfo = mSession.cinfo;
    const bool cmyk = isCmyk(cinfo);
    const bool grey = familyOf(mFormat) == Family::Grey;
    const int outBytes = grey ? 1 : rgbPixelBytes(mFormat);
    // Looks at the width alone: a full-width strip needs no crop, and its rows can be decoded
    // straight into the output.
    const bool whole = mWindow.width == mScaledWidth;
    // Has to be set before jpeg_start_decompress, which picks the colour converter from it.
    cinfo.out_color_space = cmyk ? JCS_CMYK : libjpegSpaceOf(mFormat);
    const int decodedBytes = cmyk ? 4 : outBytes;
    const std::size_t outRowBytes = static_cast<std::size_t>(mWindow.width) * outBytes;
    JDIMENSION firstColumn = 0;

    return underLibjpeg(mSession, [&] {
        // A row of its own is needed when decoded rows differ from output rows, either in format
        // (CMYK) or in extent (a crop). It is sized for the full width, which a crop cannot
        // exceed.
        uint8_t* row = cmyk || !whole ? imageBytes(cinfo, static_cast<std::size_t>(mScaledWidth) * decodedBytes)
                                      : nullptr;
        uint8_t* rgb = cmyk ? imageBytes(cinfo, static_cast<std::size_t>(mScaledWidth) * 3) : nullptr;
        jpeg_start_decompress(&cinfo);
        if (!whole) {
            // libjpeg moves the crop's left edge down to an iMCU boundary and widens the crop to
            // match. For a window at x = 101, 50 wide, the margins ask for columns 99 to 152; with
            // iMCUs of 16 pixels, firstColumn becomes 96 and the width 57.
            const int left = std::max(0, mWindow.x - kRegionMargin);
            const int right = std::min(mScaledWidth, mWindow.x + mWindow.width + kRegionMargin);
            firstColumn = static_cast<JDIMENSION>(left);
            JDIMENSION width = static_cast<JDIMENSION>(right - left);
            jpeg_crop_scanline(&cinfo, &firstColumn, &width);
        }
        // Only the whole picture goes to the pool, since the bands place each line by its number
        // in the picture. This must come before any line is read, because a refusal falls through
        // to the serial loop, which starts at the top. On success the picture is complete and
        // nothing below runs.
        if (whole && mWindow.height == mScaledHeight && mOptions.threads != 1) {
            RowBands bands{&out, mFormat, cmyk, grey, mScaledWidth};
            const std::size_t scratch = static_cast<std::size_t>(mScaledWidth) * 7;
            const libjpeg::BandReader reader{&bands, readRowBand, rowBandDone, scratch, 1};
            if (decodeRestartPieces(&cinfo, mData, mSize, reader, mOptions.threads)) return;
            if (libjpeg::decodeInResyncedBands(&cinfo, mData, mSize, reader, mOptions.threads)) return;
        }
        // Follows the crop because libjpeg refuses to crop once scanlines have been consumed.
        if (mWindow.y > 0) jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(mWindow.y));
        // Steps over the margin and the alignment columns: with the window at 101 and the crop at
        // 96, an RGB pixel of 3 bytes gives 15 bytes.
        const std::size_t skipBytes = static_cast<std::size_t>(mWindow.x - static_cast<int>(firstColumn)) *
                                      decodedBytes;
        for (int line = 0; line < mWindow.height; ++line) {
            uint8_t* target = out.data[0] + static_cast<std::size_t>(line) * static_cast<std::size_t>(out.stride[0]);
            JSAMPROW into = row ? row : target;
            if (jpeg_read_scanlines(&cinfo, &into, 1) != 1) break;
            if (!cmyk) {
                if (row) std::memcpy(target, row + skipBytes, outRowBytes);
                continue;
            }
            // Only the window's pixels are converted, so `rgb` starts at the window's first column
            // and needs no offset.
            cmykToRgb(row + skipBytes, rgb, static_cast<std::size_t>(mWindow.width));
            if (grey)
                rgbToLuma(rgb, 3, target, static_cast<std::size_t>(mWindow.width));
            else
                rgbToOrder(rgb, mFormat, target, static_cast<std::size_t>(mWindow.width));
        }
        // jpeg_finish_decompress raises an error while scanlines remain unread, so a window that
        // ends above the last line has to abort instead. Both leave the object reusable.
        if (cinfo.output_scanline >= cinfo.output_height)
            jpeg_finish_decompress(&cinfo);
        else
            jpeg_abort_decompress(&cinfo);
    });
}

// Whether libjpeg's raw planes can feed the layout: YCbCr with luma at full resolution and both
// chroma planes 1 or 2 times coarser in each direction (after any DCT scaling).
bool JpegDecode::rawEligible(int& chromaH, int& chromaV) {
    const jpeg_decompress_struct& cinfo = mSession.cinfo;
    if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3) return false;
    const jpeg_component_info* c = cinfo.comp_info;
    // libjpeg allows a luma plane coded coarser than the chroma; such a plane would need
    // upsampling, which raw output does not do.
    if (c[0].h_samp_factor != cinfo.max_h_samp_factor || c[0].v_samp_factor != cinfo.max_v_samp_factor) return false;
    if (c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor ||
        c[1].DCT_scaled_size != c[2].DCT_scaled_size)
        return false;
    // Compares samples per iMCU, factor times DCT size, because libjpeg may scale the planes
    // differently. For 4:2:0 at full size, 2 * 8 over 1 * 8 gives 2; a luma DCT size of 4 beside a
    // chroma size of 8 gives 8 / 8 = 1.
    const int lumaH = c[0].h_samp_factor * c[0].DCT_scaled_size, lumaV = c[0].v_samp_factor * c[0].DCT_scaled_size;
    const int chromaHUnits = c[1].h_samp_factor * c[1].DCT_scaled_size;
    const int chromaVUnits = c[1].v_samp_factor * c[1].DCT_scaled_size;
    // An uneven ratio, such as 24 luma samples to 16 chroma samples, has no whole step between the
    // planes.
    if (lumaH % chromaHUnits || lumaV % chromaVUnits) return false;
    chromaH = lumaH / chromaHUnits;
    chromaV = lumaV / chromaVUnits;
    return (chromaH == 1 || chromaH == 2) && (chromaV == 1 || chromaV == 2) &&
           static_cast<int>(c[0].downsampled_width) == mScaledWidth;
}

int JpegDecode::decodeYuv(const kivcodec_planes& out) {
    jpeg_decompress_struct& cinfo = mSession.cinfo;
    int chromaH = 1, chromaV = 1;
    // Set before the dimensions are computed again, so that the component sizes rawEligible reads
    // are worked out with raw output on.
    cinfo.raw_data_out = TRUE;
    if (const int status = underLibjpeg(mSession, [&] { jpeg_calc_output_dimensions(&cinfo); })) return status;
    const bool raw = rawEligible(chromaH, chromaV);
    if (!raw) {
        // rawEligible may have stored ratios before it said no. Scanlines come with chroma already
        // at full resolution, so the assembler must be told 1 and 1.
        chromaH = chromaV = 1;
        cinfo.raw_data_out = FALSE;
    }
    YuvAssembler assembler(out, mScaledWidth, mScaledHeight, mWindow, chromaH, chromaV);
    if (!raw) return decodeYuvScanlines(assembler);
    android::jpeg_decoder job{};
    const bool spread = spreadJob(out, chromaH, chromaV, job);
    // A job exists only when the chroma is halved across, so chromaV == 1 then means 4:2:2 and 2
    // means 4:2:0.
    return decodeRaw(assembler, spread ? &job : nullptr, chromaV == 1);
}

// Whether the whole picture can go to the libjpeg backend's decode on the pool (restart streams
// in pieces, baseline streams in bands), which writes the tight layouts of NV21, NV12, YUYV and
// YVYU of even sides from 4:2:0 and 4:2:2 streams at full size; fills its job when it can.
bool JpegDecode::spreadJob(const kivcodec_planes& out, int chromaH, int chromaV, android::jpeg_decoder& job) const {
    const int w = mScaledWidth, h = mScaledHeight;
    const bool whole = mWindow.width == w && mWindow.height == h;
    // The scale, DCT and thread tests keep every other setting on the serial path. The data size
    // is tested because the job holds its sizes as int.
    if (!whole || mOptions.scale_eighths != 8 || mOptions.dct != KIVCODEC_DCT_INT || mOptions.threads == 1 ||
        chromaH != 2 || w % 2 || h % 2 || mSize > static_cast<std::size_t>(INT32_MAX))
        return false;
    const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    android::RAW_FORMAT format;
    std::size_t bytes;
    switch (mFormat) {
        case PX_FORMAT_NV21:
        case PX_FORMAT_NV12:
            // The chroma must follow the luma with no gap, as the job carries a single output
            // pointer. At 640x480 it starts 307200 bytes in, and the whole is 460800 bytes.
            if (out.stride[0] != w || out.stride[1] != w || out.data[1] != out.data[0] + luma) return false;
            format = mFormat == PX_FORMAT_NV21 ? android::RAW_NV21 : android::RAW_NV12;
            bytes = luma * 3 / 2;
            break;
        case PX_FORMAT_YUYV:
        case PX_FORMAT_YVYU:
            // Two bytes a pixel and no padding: 640x480 takes rows of 1280 bytes, 614400 in all.
            if (out.stride[0] != 2 * w) return false;
            format = mFormat == PX_FORMAT_YUYV ? android::RAW_YUYV : android::RAW_YVYU;
            bytes = luma * 2;
            break;
        default: return false;
    }
    // Every refusal comes before the first write to `job`, so the caller's job stays as it was
    // when the answer is false.
    if (bytes > static_cast<std::size_t>(INT32_MAX) || (chromaV != 1 && chromaV != 2)) return false;
    // The job's input field is not const, hence the cast.
    job.inBuf = const_cast<uint8_t*>(mData);
    job.inBufSize = static_cast<int>(mSize);
    job.outBuf = out.data[0];
    job.outBufSize = static_cast<int>(bytes);
    job.format = format;
    job.width = w;
    job.height = h;
    return true;
}

// The coded planes, one row of MCUs at a time, or the whole picture on the pool when `job` says
// where it goes.
int JpegDecode::decodeRaw(YuvAssembler& assembler, android::jpeg_decoder* job, bool chroma422) {
    jpeg_decompress_struct& cinfo = mSession.cinfo;
    const jpeg_component_info* comp = cinfo.comp_info;
    int rowsPerCall[3];
    std::size_t rowBytes[3];
    std::size_t total = 0;
    // Sizes the buffers for one row of iMCUs, each line rounded up to whole blocks because libjpeg
    // writes whole blocks. A 4:2:0 picture 640 wide takes 16 luma lines of 640 bytes and 8 lines
    // of 320 for each chroma plane, 15360 bytes in all.
    for (int c = 0; c < 3; ++c) {
        rowsPerCall[c] = comp[c].v_samp_factor * comp[c].DCT_scaled_size;
        rowBytes[c] = static_cast<std::size_t>(comp[c].width_in_blocks) * comp[c].DCT_scaled_size;
        total += rowBytes[c] * rowsPerCall[c];
    }
    const std::size_t rowCount = static_cast<std::size_t>(rowsPerCall[0] + rowsPerCall[1] + rowsPerCall[2]);
    JSAMPARRAY planes[3] = {};
    const int lumaLines = static_cast<int>(comp[0].downsampled_height);
    const int chromaRows = static_cast<int>(comp[1].downsampled_height);
    // The last rows the assembler wants; reading stops once both are past, which spares the rest
    // of the picture below a window.
    const int lastLuma = assembler.lastLumaLine();
    const int lastChroma = assembler.lastChromaRow();
    // libjpeg refuses a raw read that offers fewer lines than one full row of iMCUs.
    const JDIMENSION linesPerCall = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
    int luma = 0, chroma = 0;

    return underLibjpeg(mSession, [&] {
        uint8_t* at = imageBytes(cinfo, total);
        auto* row = reinterpret_cast<JSAMPROW*>(imageBytes(cinfo, rowCount * sizeof(JSAMPROW)));
        // One block of pointers and one of samples are cut up between the planes: for 4:2:0 at
        // full size, 16 + 8 + 8 = 32 row pointers.
        for (int c = 0; c < 3; ++c) {
            planes[c] = row;
            for (int r = 0; r < rowsPerCall[c]; ++r, at += rowBytes[c]) *row++ = at;
        }
        jpeg_start_decompress(&cinfo);
        int reported = 0;
        // Pieces are tried before bands. When either succeeds it has written through the job's
        // output pointer, so the assembler gets no rows and is not finished.
        if (job && (libjpeg::decodeInPieces(&cinfo, *job, chroma422, reported, mOptions.threads) ||
                    libjpeg::decodeInBands(&cinfo, *job, chroma422, reported, mOptions.threads)))
            return;
        // Raw reading starts at the top of the picture whatever the window, and the assembler is
        // given the row numbers of the whole picture.
        while (cinfo.output_scanline < cinfo.output_height && (luma <= lastLuma || chroma <= lastChroma)) {
            if (jpeg_read_raw_data(&cinfo, planes, linesPerCall) == 0) break;
            for (int r = 0; r < rowsPerCall[0] && luma < lumaLines; ++r) assembler.lumaRow(luma++, planes[0][r]);
            for (int r = 0; r < rowsPerCall[1] && chroma < chromaRows; ++r, ++chroma)
                assembler.chromaRow(chroma, planes[1][r], planes[2][r]);
        }
        assembler.finish();
        if (cinfo.output_scanline >= cinfo.output_height)
            jpeg_finish_decompress(&cinfo);
        else
            jpeg_abort_decompress(&cinfo);
    });
}

// Every other source: libjpeg's upsampled YCbCr, its grey, or RGB (from CMYK too) turned into
// YCbCr, at full resolution.
int JpegDecode::decodeYuvScanlines(YuvAssembler& assembler) {
    jpeg_decompress_struct& cinfo = mSession.cinfo;
    const bool cmyk = isCmyk(cinfo);
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool ycc = cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3;
    // Asks for the space nearest to YCbCr that libjpeg can give: YCbCr itself, grey as plain luma,
    // CMYK for the four-colour kinds, and RGB for the rest.
    cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : ycc ? JCS_YCbCr : JCS_RGB;
    const std::size_t w = static_cast<std::size_t>(mScaledWidth);
    // Chroma rows are at full resolution here and numbered like the luma lines, so one loop up to
    // the larger of the two serves both.
    const int last = std::max(assembler.lastLumaLine(), assembler.lastChromaRow());

    return underLibjpeg(mSession, [&] {
        // Four bytes a pixel fits CMYK, the widest of the spaces asked for.
        uint8_t* row = imageBytes(cinfo, w * 4);
        uint8_t* rgb = cmyk ? imageBytes(cinfo, w * 3) : nullptr;
        uint8_t* y = imageBytes(cinfo, w);
        uint8_t* cb = imageBytes(cinfo, w);
        uint8_t* cr = imageBytes(cinfo, w);
        // 128 is neutral chroma. The loop never writes these rows for a grey source, so this fill
        // is what keeps its picture colourless.
        std::memset(cb, 128, w);
        std::memset(cr, 128, w);
        jpeg_start_decompress(&cinfo);
        if (mWindow.y > 0) jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(mWindow.y));
        // Lines keep their number in the whole picture, and full rows are handed on: there is no
        // crop on this path.
        for (int line = mWindow.y; line <= last; ++line) {
            // Grey samples are luma already, so they go straight into `y` and need no unpacking.
            JSAMPROW into = grey ? y : row;
            if (jpeg_read_scanlines(&cinfo, &into, 1) != 1) break;
            if (ycc) {
                for (std::size_t i = 0; i < w; ++i) {
                    y[i] = row[3 * i];
                    cb[i] = row[3 * i + 1];
                    cr[i] = row[3 * i + 2];
                }
            } else if (cmyk) {
                // There is no direct step from CMYK to YCbCr here, so the row goes through RGB.
                cmykToRgb(row, rgb, w);
                rgbToYcc(rgb, 3, y, cb, cr, w);
            } else if (!grey) {
                rgbToYcc(row, 3, y, cb, cr, w);
            }
            assembler.lumaRow(line, y);
            assembler.chromaRow(line, cb, cr);
        }
        assembler.finish();
        // As the loop ends at the last row wanted, a window above the bottom leaves lines unread
        // and takes the abort.
        if (cinfo.output_scanline >= cinfo.output_height)
            jpeg_finish_decompress(&cinfo);
        else
            jpeg_abort_decompress(&cinfo);
    });
}

}  // namespace codec
}  // namespace kiv
