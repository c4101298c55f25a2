// One lossless transform: read the source's coefficients, plan the output, move the blocks,
// write the output with the source's quantization tables and the kept segments. Every object
// and buffer of the call lives in one Session; every exit path releases all of it.
#include "codec/lossless/jpeg_transform.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

#include "codec/lossless/block_moves.h"
#include "diag/decode_limits.h"
#include "diag/jpeg_limits.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace lossless {

namespace {

// Shared by the decompressor and the compressor, so an error in either returns to the same place.
// `back` must hold a live setjmp whenever a libjpeg call may raise.
struct ErrorContext {
    jpeg_error_mgr pub;  // first, so that cinfo->err converts back
    std::jmp_buf back;
    j_decompress_ptr source;
    int warnings;
    int firstWarningCode;
    bool truncated;
    int lastCode;
    DecodeLimit limit;
    char firstWarning[JMSG_LENGTH_MAX];
    char error[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's error_exit, which would end the process. The message is formatted before
// the jump, while the error's parameters are still in place. longjmp runs no destructors, so no
// frame between the setjmp and the failing call may hold an object that needs one.
[[noreturn]] void raiseBack(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorContext*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->error);
    err->lastCode = cinfo->err->msg_code;
    // Asked of the decompressor even when the compressor raised the error, since limitJpegDecode
    // was applied to that object.
    err->limit = limitBehindJpegError(reinterpret_cast<j_common_ptr>(err->source));
    std::longjmp(err->back, 1);
}

// Warnings are counted, the first one kept; traces are dropped.
void countWarning(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for a warning and zero or more for a trace.
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorContext*>(cinfo->err);
    if (err->warnings++ == 0) {
        (*cinfo->err->format_message)(cinfo, err->firstWarning);
        err->firstWarningCode = cinfo->err->msg_code;
    }
    // Checked for each warning, not just the first, so that an early end is noted even after other
    // damage.
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
    ++cinfo->err->num_warnings;
}

// State that must outlive a longjmp is kept here and not in locals of runTransform, so it is
// intact when transformJpeg reads it. The live flags are set only once the create calls return, so
// the destructor destroys only objects that were built.
struct Session {
    ErrorContext err{};
    jpeg_decompress_struct src{};
    jpeg_compress_struct dst{};
    bool srcLive = false, dstLive = false;
    MarkerStore store;
    Geometry geometry;
    // Taken from the decompressor's image pool although the compressor reads them, so they go when
    // that pool is released.
    jvirt_barray_ptr workspace[MAX_COMPONENTS] = {};
    unsigned char* firstBuffer = nullptr;  // ours; libjpeg may move the output to one of its own
    unsigned char* outBuffer = nullptr;
    unsigned long outSize = 0;
    TransformResult result;

    ~Session() {
        if (dstLive) jpeg_destroy_compress(&dst);
        if (srcLive) jpeg_destroy_decompress(&src);
        dropOutput();
    }

    // While both pointers are equal there is a single block, freed once; after libjpeg has moved
    // the output there are two. transformJpeg nulls both on success, which makes this a no-op in
    // the destructor.
    void dropOutput() {
        if (outBuffer && outBuffer != firstBuffer) std::free(outBuffer);
        std::free(firstBuffer);
        outBuffer = firstBuffer = nullptr;
    }

    j_common_ptr srcCommon() { return reinterpret_cast<j_common_ptr>(&src); }
};

// A message set here also marks the failure as explained, so describeLibjpegFailure leaves it
// alone.
void fail(Session& s, TransformOutcome outcome, const char* message) {
    s.result.outcome = outcome;
    std::snprintf(s.result.message, sizeof s.result.message, "%s", message);
}

SourceFrame sourceFrame(const jpeg_decompress_struct& src) {
    SourceFrame f;
    f.width = src.image_width;
    f.height = src.image_height;
    f.components = src.num_components;
    f.maxH = src.max_h_samp_factor;
    f.maxV = src.max_v_samp_factor;
    f.firstH = src.comp_info[0].h_samp_factor;
    f.firstV = src.comp_info[0].v_samp_factor;
    for (int c = 0; c < src.num_components && c < 4; ++c) {
        f.sampling[c][0] = src.comp_info[c].h_samp_factor;
        f.sampling[c][1] = src.comp_info[c].v_samp_factor;
    }
    return f;
}

// A grey result keeps the luma of a YCbCr or grey stream, which must be at full resolution.
bool canMakeGrey(const jpeg_decompress_struct& src) {
    const bool luma = (src.jpeg_color_space == JCS_YCbCr && src.num_components == 3) ||
                      (src.jpeg_color_space == JCS_GRAYSCALE && src.num_components == 1);
    return luma && src.comp_info[0].h_samp_factor == src.max_h_samp_factor &&
           src.comp_info[0].v_samp_factor == src.max_v_samp_factor;
}

// Decides in three places of runTransform whether the workspace is requested, written out and
// filled; they must agree. Grey alone needs no moves, as the one-component output reads just the
// first source array.
bool changesBlocks(const TransformRequest& r) { return r.turn != Turn::None || r.crop.enabled; }

// Not zeroed first: every block the output codes is written by the moves, and the encoder takes
// the blocks past the picture's edge within its last iMCUs as dummies of its own.
void requestWorkspace(Session& s) {
    for (int c = 0; c < s.geometry.components; ++c)
        s.workspace[c] = (*s.src.mem->request_virt_barray)(s.srcCommon(), JPOOL_IMAGE, FALSE,
                                                           arrayBlocksWide(s.geometry, c),
                                                           arrayBlocksHigh(s.geometry, c),
                                                           static_cast<JDIMENSION>(s.geometry.sampling[c][1]));
}

// Goes through the table slots and not the components: two components may share a table, and
// swapping it once for each would undo the transposition. With j below i, each pair is swapped
// once.
void transposeQuantTables(j_compress_ptr dst) {
    for (JQUANT_TBL* table : dst->quant_tbl_ptrs) {
        if (!table) continue;
        for (int i = 0; i < DCTSIZE; ++i)
            for (int j = 0; j < i; ++j) {
                const UINT16 keep = table->quantval[i * DCTSIZE + j];
                table->quantval[i * DCTSIZE + j] = table->quantval[j * DCTSIZE + i];
                table->quantval[j * DCTSIZE + i] = keep;
            }
    }
}

// The output's frame: the source's tables and components, the planned size and sampling.
void adjustDestination(Session& s, const TransformRequest& r) {
    j_compress_ptr dst = &s.dst;
    // jpeg_set_colorspace resets the component's table number to 0, so the number the source's
    // luma used is put back.
    if (r.grey) {
        const int table = dst->comp_info[0].quant_tbl_no;
        jpeg_set_colorspace(dst, JCS_GRAYSCALE);
        dst->comp_info[0].quant_tbl_no = table;
    } else if (s.geometry.components == 1) {
        // A lone component is written 1x1 whatever its sampling said.
        dst->comp_info[0].h_samp_factor = 1;
        dst->comp_info[0].v_samp_factor = 1;
    }
    dst->image_width = s.geometry.width;
    dst->image_height = s.geometry.height;
    // Sampling turns with the picture: 4:2:2 luma of 2x1 becomes 1x2. The tables turn too, so that
    // each coefficient keeps the step it was quantized with.
    if (turnTransposes(r.turn)) {
        for (int c = 0; c < dst->num_components; ++c) {
            jpeg_component_info& comp = dst->comp_info[c];
            const int h = comp.h_samp_factor;
            comp.h_samp_factor = comp.v_samp_factor;
            comp.v_samp_factor = h;
        }
        transposeQuantTables(dst);
    }
    adjustForExif(dst, s.store, s.src.image_width, s.src.image_height);
    // Comes after the colour space is settled, because libjpeg builds the scan script from the
    // component count and colour space.
    if (r.progressive) jpeg_simple_progression(dst);
    if (r.optimize) dst->optimize_coding = TRUE;
    // libjpeg works out the interval from restart_in_rows as a scan starts; with both at zero no
    // restart markers are written.
    dst->restart_interval = 0;
    dst->restart_in_rows = r.restartRows;
}

// Row pointers of a whole virtual array, taken once on this thread so that the moves can run on
// the pool with plain pointers (the arrays live in memory: there is no backing store).
JBLOCKROW* arrayRows(Session& s, jvirt_barray_ptr array, JDIMENSION rows, int step, boolean writable) {
    auto* table = static_cast<JBLOCKROW*>(
        (*s.src.mem->alloc_large)(s.srcCommon(), JPOOL_IMAGE, sizeof(JBLOCKROW) * (rows ? rows : 1)));
    // Goes upwards without gaps, as libjpeg's memory manager refuses to skip rows of an array not
    // yet written. Writable access also marks the workspace rows as defined, without which the
    // encoder could not read them later.
    for (JDIMENSION row = 0; row < rows; row += static_cast<JDIMENSION>(step)) {
        JBLOCKARRAY got = (*s.src.mem->access_virt_barray)(s.srcCommon(), array, row, static_cast<JDIMENSION>(step),
                                                           writable);
        for (int i = 0; i < step && row + static_cast<JDIMENSION>(i) < rows; ++i) table[row + i] = got[i];
    }
    return table;
}

struct ComponentMoves {
    ComponentMap map;
    JBLOCKROW* from;
    JBLOCKROW* to;
    std::uint32_t fromWide, fromHigh, wide, high;
};

constexpr std::uint32_t kRowsPerTask = 16;

// Works backwards from each output block to the source block it comes from. Tasks cover separate
// output rows and only read the source, so they need no lock.
void moveRows(const ComponentMoves& m, std::uint32_t firstRow, std::uint32_t endRow) {
    static const JCOEF kZero[DCTSIZE2] = {};
    for (std::uint32_t y = firstRow; y < endRow; ++y)
        for (std::uint32_t x = 0; x < m.wide; ++x) {
            const BlockSource s = blockSource(m.map, x, y);
            // A position outside the source array yields a block of zeros instead of a read past
            // its end.
            const JCOEF* from = s.column < m.fromWide && s.row < m.fromHigh ? m.from[s.row][s.column] : kZero;
            moveBlock(from, m.to[y][x], s);
        }
}

// Tasks of all components are numbered in one run, firstTask holding where each component starts.
// With heights of 40, 20 and 20 block rows the tasks number 3, 2 and 2, and firstTask is 0, 3, 5,
// 7.
struct MovePlan {
    ComponentMoves components[MAX_COMPONENTS];
    int firstTask[MAX_COMPONENTS + 1];
    int count;
};

// Finds the component, then its rows. In the example above, index 4 falls in component 1 as its
// second task: first is 16, and end is cut from 32 to 20.
void moveTask(void* context, int index) {
    const MovePlan& plan = *static_cast<const MovePlan*>(context);
    int c = 0;
    while (index >= plan.firstTask[c + 1]) ++c;
    const ComponentMoves& m = plan.components[c];
    const std::uint32_t first = static_cast<std::uint32_t>(index - plan.firstTask[c]) * kRowsPerTask;
    const std::uint32_t end = first + kRowsPerTask < m.high ? first + kRowsPerTask : m.high;
    moveRows(m, first, end);
}

void moveBlocks(Session& s, jvirt_barray_ptr* source) {
    MovePlan plan{};
    plan.count = s.geometry.components;
    plan.firstTask[0] = 0;
    for (int c = 0; c < plan.count; ++c) {
        ComponentMoves& m = plan.components[c];
        const jpeg_component_info& from = s.src.comp_info[c];
        m.map = componentMap(s.geometry, c);
        // Rounded up to whole iMCUs, as libjpeg sizes its coefficient arrays: 5 blocks at a factor
        // of 2 give 6. For the height this also keeps arrayRows' last step within the array.
        m.fromWide = static_cast<std::uint32_t>((from.width_in_blocks + from.h_samp_factor - 1) / from.h_samp_factor *
                                                from.h_samp_factor);
        m.fromHigh = static_cast<std::uint32_t>((from.height_in_blocks + from.v_samp_factor - 1) / from.v_samp_factor *
                                                from.v_samp_factor);
        m.wide = outputBlocksWide(s.geometry, c);
        m.high = outputBlocksHigh(s.geometry, c);
        // Both tables are built before the pool starts, because libjpeg's memory manager may raise
        // an error, and the longjmp must stay on this thread.
        m.from = arrayRows(s, source[c], m.fromHigh, from.v_samp_factor, FALSE);
        m.to = arrayRows(s, s.workspace[c], arrayBlocksHigh(s.geometry, c), s.geometry.sampling[c][1], TRUE);
        plan.firstTask[c + 1] = plan.firstTask[c] + static_cast<int>((m.high + kRowsPerTask - 1) / kRowsPerTask);
    }
    parallelFor(plan.firstTask[plan.count], moveTask, &plan);
}

// Room for the whole output in most cases, so that the stream is written without growing.
std::size_t room(std::size_t inputSize) {
    // An input of 800000 bytes gets 800000 + 100000 + 65536 = 965536.
    const std::size_t extra = (inputSize >> 3) + 65536;
    return inputSize < SIZE_MAX / 2 ? inputSize + extra : inputSize;
}

// The handlers go in before the create calls, which can already raise an error. The recovery point
// dies when this returns, so no libjpeg call may come before runTransform sets its own.
bool openObjects(Session& s, const unsigned char* data, std::size_t size) {
    s.src.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = raiseBack;
    s.err.pub.emit_message = countWarning;
    s.err.source = &s.src;
    s.dst.err = &s.err.pub;
    if (setjmp(s.err.back)) return false;
    jpeg_create_decompress(&s.src);
    s.srcLive = true;
    jpeg_create_compress(&s.dst);
    s.dstLive = true;
    s.src.client_data = &s.store;
    limitJpegDecode(&s.src);
    jpeg_mem_src(&s.src, data, static_cast<unsigned long>(size));
    return true;
}

// The steps that may raise a libjpeg error, under one recovery point. False: s.result says why.
bool runTransform(Session& s, const TransformRequest& r, std::size_t inputSize) {
    if (setjmp(s.err.back)) return false;
    // Has to precede jpeg_read_header, which reads the segments ahead of the first scan.
    saveMarkers(&s.src, r.copy);
    jpeg_read_header(&s.src, TRUE);
    s.result.sourceWidth = s.src.image_width;
    s.result.sourceHeight = s.src.image_height;
    // Refused on the header alone, before memory for the coefficients is taken.
    if (exceedsPixelLimit(s.src.image_width, s.src.image_height)) {
        char line[160];
        describeRefusal(DecodeRefusal{DecodeLimit::Pixels, s.src.image_width, s.src.image_height}, line, sizeof line);
        fail(s, TransformOutcome::OverLimit, line);
        return false;
    }
    if (r.grey && !canMakeGrey(s.src)) {
        fail(s, TransformOutcome::NoGrey, "the colour space has no full-resolution luma to keep as grey");
        return false;
    }
    GeometryRequest g;
    g.turn = r.turn;
    g.crop = r.crop;
    g.trim = r.trim;
    g.perfect = r.perfect;
    g.components = r.grey && s.src.jpeg_color_space == JCS_YCbCr ? 1 : s.src.num_components;
    const GeometryOutcome planned = planGeometry(sourceFrame(s.src), g, s.geometry);
    const bool single = g.components == 1;
    // A single component is coded in 8x8 units whatever its sampling factors; 2x2 sampling with
    // several components gives 16x16. Set before the switch, so that a refused request reports it
    // too.
    s.result.imcuWidth = single ? 8 : s.src.max_h_samp_factor * 8;
    s.result.imcuHeight = single ? 8 : s.src.max_v_samp_factor * 8;
    switch (planned) {
        case GeometryOutcome::NotPerfect:
            fail(s, TransformOutcome::NotPerfect, "the size is not a whole number of iMCUs on an edge the turn moves");
            return false;
        case GeometryOutcome::CropOutside:
            fail(s, TransformOutcome::CropOutside, "the crop does not lie within the picture");
            return false;
        case GeometryOutcome::Ok: break;
    }
    // Must come before jpeg_read_coefficients, which allocates the requested arrays; one requested
    // later would have no memory behind it.
    if (changesBlocks(r)) requestWorkspace(s);
    jvirt_barray_ptr* source = jpeg_read_coefficients(&s.src);
    jpeg_copy_critical_parameters(&s.src, &s.dst);
    adjustDestination(s, r);

    s.firstBuffer = static_cast<unsigned char*>(std::malloc(room(inputSize)));
    // Raised through libjpeg so that a failed malloc takes the same way out as its own allocation
    // errors.
    if (!s.firstBuffer) ERREXIT1(&s.src, JERR_OUT_OF_MEMORY, 0);
    s.outBuffer = s.firstBuffer;
    s.outSize = static_cast<unsigned long>(room(inputSize));
    jpeg_mem_dest(&s.dst, &s.outBuffer, &s.outSize);
    // Writes the start of the stream and notes the arrays, but codes no block until
    // jpeg_finish_compress. That leaves room for the kept segments to go in ahead of the frame and
    // for the blocks to be moved afterwards.
    jpeg_write_coefficients(&s.dst, changesBlocks(r) ? s.workspace : source);
    writeMarkers(&s.dst, s.store);
    if (changesBlocks(r)) moveBlocks(s, source);
    // The compressor finishes first: it still reads arrays from the decompressor's pool, which
    // jpeg_finish_decompress releases. It also sets the final outBuffer and outSize.
    jpeg_finish_compress(&s.dst);
    jpeg_finish_decompress(&s.src);
    return true;
}

// The order gives the most telling reason: a refusal already described, then a decode limit behind
// the error, then lack of memory, and only then a bad stream, the one case that passes on
// libjpeg's code.
void describeLibjpegFailure(Session& s) {
    if (s.result.message[0]) return;
    if (s.err.limit != DecodeLimit::None) {
        char line[160];
        describeRefusal(DecodeRefusal{s.err.limit, s.src.image_width, s.src.image_height}, line, sizeof line);
        fail(s, TransformOutcome::OverLimit, line);
    } else if (s.err.lastCode == JERR_OUT_OF_MEMORY) {
        fail(s, TransformOutcome::OutOfMemory, "out of memory");
    } else {
        s.result.errorCode = s.err.lastCode;
        fail(s, TransformOutcome::BadStream, s.err.error);
    }
}

bool storeSurvives(Session& s) {
    // The marker store grows inside libjpeg's callbacks, where an exception must not pass.
    try {
        s.store.bytes.reserve(4096);
        s.store.markers.reserve(16);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

// On success the caller owns *out, a malloc block; on failure neither output is touched.
TransformResult transformJpeg(const unsigned char* data, std::size_t size, const TransformRequest& request,
                              unsigned char** out, std::size_t* outSize) {
    Session s;
    if (!data || size == 0 || !out || !outSize || request.restartRows < 0 || request.restartRows > 65535) {
        fail(s, TransformOutcome::BadArgument, "no stream, no output, or a restart interval out of range");
        return s.result;
    }
    if (!storeSurvives(s) || !openObjects(s, data, size)) {
        fail(s, TransformOutcome::OutOfMemory, "out of memory");
        return s.result;
    }
    const bool ran = runTransform(s, request, size);
    // Copied whether or not the run succeeded, so a failure also reports the warnings that led up
    // to it.
    s.result.warnings = s.err.warnings;
    s.result.firstWarningCode = s.err.firstWarningCode;
    s.result.truncated = s.err.truncated;
    std::snprintf(s.result.firstWarning, sizeof s.result.firstWarning, "%s", s.err.firstWarning);
    if (!ran) {
        describeLibjpegFailure(s);
        return s.result;
    }
    // Tested after the whole run, since warnings can come up to the last scan; the finished output
    // is then dropped with the Session.
    if (request.strict && s.err.warnings > 0) {
        fail(s, TransformOutcome::Warning, s.err.firstWarning);
        return s.result;
    }
    s.result.outcome = TransformOutcome::Done;
    s.result.width = s.geometry.width;
    s.result.height = s.geometry.height;
    // The plan counts the crop origin in iMCUs: 2 columns of 16 pixels make cropX 32.
    s.result.cropX = s.geometry.cropColumns * static_cast<std::uint32_t>(s.geometry.imcuWidth);
    s.result.cropY = s.geometry.cropRows * static_cast<std::uint32_t>(s.geometry.imcuHeight);
    if (s.outBuffer != s.firstBuffer) std::free(s.firstBuffer);
    // A crop of a large picture leaves most of the room unused: give it back.
    unsigned char* kept = s.outBuffer;
    // With room for 965536 bytes, an output below 482768 is shrunk. If realloc fails the old block
    // is still valid and is handed over at full size; asking for at least 1 byte avoids a
    // zero-size realloc, which may free it.
    if (s.outSize < room(size) / 2) {
        void* smaller = std::realloc(kept, s.outSize ? s.outSize : 1);
        if (smaller) kept = static_cast<unsigned char*>(smaller);
    }
    // Ownership passes to the caller here; without this the destructor would free the block being
    // returned.
    s.outBuffer = s.firstBuffer = nullptr;
    *out = kept;
    *outSize = s.outSize;
    return s.result;
}

}  // namespace lossless
}  // namespace kiv
