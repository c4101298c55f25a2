// Bands of a baseline stream: planned on the caller's thread, decoded on the pool.
#include "codec/backends/libjpeg_band_decode.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/backends/band_cuts.h"
#include "codec/backends/jpeg_band_stream.h"
#include "codec/backends/jpeg_restart_map.h"
#include "codec/backends/jpeg_scan_map.h"
#include "codec/backends/kept_areas.h"
#include "codec/backends/libjpeg_arena.h"
#include "codec/backends/libjpeg_kept_tables.h"
#include "codec/backends/libjpeg_parallel.h"
#include "diag/decode_limits.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace libjpeg {

namespace {

using jpegscan::BandStart;
using jpegscan::DcCoder;
using jpegscan::EntropyBits;
using jpegscan::kMostComponents;
using jpegscan::McuStart;
using jpegscan::RestartMap;
using jpegscan::ScanMap;
using jpegscan::ScanShape;
using jpegscan::StreamParts;
using jpegscan::WalkTable;

// A range shorter than this is mostly the walk into the next one (a walk meets the true parse
// within a few thousand bits on real photographs, within 23,000 on the worst seen).
constexpr std::uint64_t kFewestRangeBits = 1u << 17;
std::atomic<std::uint64_t> sFewestRangeBits{0};
std::atomic<unsigned long> sResyncedDecodes{0};
std::atomic<int> sLastBandThreads{0};
// Below this a frame decodes as fast on one thread: the walks, a decompress object per band and
// the pool's wake-ups cost more than the bands save. Two threads save less (the walks add about
// two fifths of a decode's work), so they wait for a larger frame: bench/compare measured
// 1280x720 on two threads at 0.86 of one, 1920x1080 at 1.09, on a loaded machine; RGBA rows
// straight into the caller's memory, 1920x1080 at 1.25 of one thread and 4000x3000 at 1.3.
constexpr long kFewestPixels = 1280L * 720L;
constexpr long kFewestPixelsOnTwoThreads = 1920L * 1080L;
// More ranges and bands than threads, taken in turn, so that a thread the machine holds up
// leaves its share to the others; a band's stream for RGBA rows carries an MCU row of context,
// so those bands are fewer.
constexpr int kRangesPerThread = 3;
constexpr int kRawBandsPerThread = 3;
constexpr int kContextBandsPerThread = 2;
// What a frame costs on one thread and what the bands add to it, for weighing them against the
// pool's hand-over delay. A decode's cost follows its blocks (dequantising, the inverse DCT, the
// samples written) and its coded bytes (the Huffman decode); the walk's follows the same two, with
// much less for a block. Fitted over grey, 4:2:0, 4:2:2 and 4:4:4 photographs at q75 and q90, from
// 640x480 to 4000x3000, on one thread (TurboJPEG's decode to planes, fastest of several runs at
// load 7): a decode 38.8 ns a block and 11.1 a byte, within 9% of every frame, where one figure a
// pixel is off by up to 89% (grey 1.0-1.5 ns a pixel, 4:4:4 2.3-3.3); a walk 7.5 ns a block and 4.5
// a byte, and 2.5 for recording each MCU start (a grey MCU is one block, a 4:2:0 one six). Both are
// weighed 1.65 times, which puts a 4:2:0 photograph at q85 at the 3.0 ns a pixel the thresholds
// were tuned with on a loaded machine. The bands add their walks and about half a decode (the band
// objects, the overlapping walks, the serial parts): 0.8 of a decode for 4:2:0, as two threads at
// 1.0-1.09 of one measured.
constexpr double kDecodeNanosPerBlock = 38.8 * 1.65;
constexpr double kDecodeNanosPerByte = 11.1 * 1.65;
constexpr double kWalkNanosPerBlock = 7.5 * 1.65;
constexpr double kWalkNanosPerByte = 4.5 * 1.65;
constexpr double kWalkNanosPerMcu = 2.5 * 1.65;
constexpr double kBandsExtraShare = 0.5;
constexpr long long kLatenessWeight = 4;
constexpr int kMostThreadsPerJob = 64;
static_assert(kRawBandsPerThread >= kContextBandsPerThread, "room for the band ends of either reader");
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
const JOCTET kNoRestarts[2] = {0, 0};

struct Band {
    int firstRow, endRow;              // its own rows of iMCUs
    int streamFirstRow, streamEndRow;  // with the neighbours its stream carries
    BandStart start;
    unsigned extendedSlots;  // DC tables its header sends extended
};

// What a decode needs beyond its workers' decoders, kept between calls so that the next decode
// of the size allocates nothing: the unstuffed data, the walk's tables, the walks' or the restart
// walks' records, the bands and which of them are done.
struct ScanAreas {
    EntropyBits bits;
    WalkTable tables[2 * NUM_HUFF_TBLS];
    ScanMap map;
    RestartMap restarts;
    Band* bands = nullptr;
    std::atomic<bool>* done = nullptr;
    int bandCapacity = 0;
    ScanAreas* next = nullptr;  // in the kept list
};

void destroyScanAreas(ScanAreas* a) {
    std::free(a->bits.bytes);
    std::free(a->bands);
    std::free(a->done);
    delete a;
}

KIV_KEPT_AREAS(keptScanAreas, ScanAreas, destroyScanAreas, 2);

// Records for `count` bands, none of them done.
bool fitBands(ScanAreas& a, int count) {
    if (a.bandCapacity < count) {
        std::free(a.bands);
        std::free(a.done);
        a.bandCapacity = 0;
        a.bands = static_cast<Band*>(std::malloc(static_cast<std::size_t>(count) * sizeof(Band)));
        a.done = static_cast<std::atomic<bool>*>(
            std::malloc(static_cast<std::size_t>(count) * sizeof(std::atomic<bool>)));
        if (!a.bands || !a.done) return false;
        a.bandCapacity = count;
    }
    for (int i = 0; i < count; ++i) new (&a.done[i]) std::atomic<bool>(false);
    return true;
}

// The stream as the walks and the band streams need it, made once per decode on kept areas.
struct Scan {
    explicit Scan(ScanAreas& areas)
        : tables(areas.tables), bits(areas.bits), map(areas.map), restarts(areas.restarts) {}
    StreamParts parts;
    ScanShape shape;
    WalkTable* tables;  // one per distinct table slot in use
    int tableCount = 0;
    DcCoder coders[NUM_HUFF_TBLS];
    int dcSlot[kMostComponents] = {};  // of each scan component
    const DcCoder* componentCoders[kMostComponents] = {};
    EntropyBits& bits;
    ScanMap& map;
    // A stream with restart markers is walked segment by segment instead, and its bands are
    // written without the markers.
    bool restarted = false;
    RestartMap& restarts;
    unsigned recodedSlots = 0;     // DC tables extended for the values its segments' starts re-code
    std::uint64_t mcusPerRow = 0;  // MCUs per row of iMCUs
    int rows = 0;                  // rows of iMCUs
    int rowLines = 0;
};

bool eligible(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8 || cinfo.buffered_image ||
        cinfo.quantize_colors)
        return false;
    if (cinfo.comps_in_scan != cinfo.num_components || cinfo.num_components < 1 ||
        cinfo.num_components > kMostComponents || cinfo.blocks_in_MCU < 1 ||
        cinfo.blocks_in_MCU > jpegscan::kMostBlocks)
        return false;
    if (cinfo.Ss != 0 || cinfo.Se != DCTSIZE2 - 1 || cinfo.Ah != 0 || cinfo.Al != 0) return false;
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        cinfo.output_scanline != 0 || cinfo.image_height == 0)
        return false;
    return true;
}

// The walk's tables, one per slot in use, built once however many blocks use them.
bool describeScan(const jpeg_decompress_struct& cinfo, Scan& scan) {
    ScanShape& shape = scan.shape;
    shape.blocks = cinfo.blocks_in_MCU;
    shape.components = cinfo.comps_in_scan;
    shape.mcus = static_cast<std::uint64_t>(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan;
    const WalkTable* built[2][NUM_HUFF_TBLS] = {};
    for (int c = 0; c < shape.components; ++c) {
        const jpeg_component_info* comp = cinfo.cur_comp_info[c];
        const int slots[2] = {comp->dc_tbl_no, comp->ac_tbl_no};
        for (int kind = 0; kind < 2; ++kind) {
            const int slot = slots[kind];
            if (slot < 0 || slot >= NUM_HUFF_TBLS) return false;
            const JHUFF_TBL* table = kind == 0 ? cinfo.dc_huff_tbl_ptrs[slot] : cinfo.ac_huff_tbl_ptrs[slot];
            if (!table) return false;
            if (built[kind][slot]) continue;
            WalkTable& walk = scan.tables[scan.tableCount++];
            if (!jpegscan::buildWalkTable(*table, kind == 0, walk)) return false;
            built[kind][slot] = &walk;
            if (kind == 0) jpegscan::buildDcCoder(*table, scan.coders[slot]);
        }
        scan.dcSlot[c] = comp->dc_tbl_no;
        scan.componentCoders[c] = &scan.coders[comp->dc_tbl_no];
    }
    for (int b = 0; b < shape.blocks; ++b) {
        const int c = cinfo.MCU_membership[b];
        if (c < 0 || c >= shape.components) return false;
        shape.component[b] = c;
        shape.dc[b] = built[0][cinfo.cur_comp_info[c]->dc_tbl_no];
        shape.ac[b] = built[1][cinfo.cur_comp_info[c]->ac_tbl_no];
    }
    // A scan of one component has MCUs of one block: an iMCU row holds v of its block rows.
    const int blockRowsPerRow = shape.components == 1 ? cinfo.cur_comp_info[0]->v_samp_factor : 1;
    scan.mcusPerRow = static_cast<std::uint64_t>(cinfo.MCUs_per_row) * static_cast<std::uint64_t>(blockRowsPerRow);
    scan.rows = static_cast<int>(cinfo.total_iMCU_rows);
    scan.rowLines = cinfo.max_v_samp_factor * DCTSIZE;
    return scan.mcusPerRow > 0 && scan.rows > 0;
}

std::uint64_t rowStartMcu(const Scan& scan, int row) {
    const std::uint64_t mcu = scan.mcusPerRow * static_cast<std::uint64_t>(row);
    return mcu < scan.shape.mcus ? mcu : scan.shape.mcus;
}

McuStart rowStart(const Scan& scan, int row) {
    const std::uint64_t mcu = rowStartMcu(scan, row);
    return scan.restarted ? scan.restarts.start(mcu) : scan.map.start(mcu);
}

// The DC difference that codes the first block of component `c` in segment `index` when the
// restart marker before it is left out: from the predictor the segment before ends with.
std::int32_t recodedDifference(const Scan& scan, std::uint64_t index, int c) {
    const auto& previous = scan.restarts.segment(index - 1);
    const auto& segment = scan.restarts.segment(index);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(segment.firstDc[c]) - previous.endDc[c]);
}

// Notes the DC table that must be extended to code `value` for scan component `c`; false when
// none can.
bool codable(const Scan& scan, int c, std::int32_t value, unsigned& extendedSlots) {
    int category;
    std::uint32_t bits;
    if (!jpegscan::dcCategory(value, category, bits)) return false;
    const DcCoder& coder = *scan.componentCoders[c];
    if (coder.length[category] == 0) return false;
    if (!coder.inStream[category]) extendedSlots |= 1u << scan.dcSlot[c];
    return true;
}

bool planRecodes(Scan& scan) {
    for (std::uint64_t i = 1; i < scan.restarts.segmentCount(); ++i)
        for (int c = 0; c < scan.shape.components; ++c)
            if (!codable(scan, c, recodedDifference(scan, i, c), scan.recodedSlots)) return false;
    return true;
}

// Cuts the rows into bands of about equal cost: the entropy-coded bits of a row, plus what its
// pixels cost beyond them (about a third of an average row's bits).
struct RowCosts {
    const Scan& scan;
    double pixelCost;
};

double costBeforeRow(const void* context, int row) {
    const auto& costs = *static_cast<const RowCosts*>(context);
    return static_cast<double>(rowStart(costs.scan, row).bit) + costs.pixelCost * row;
}

// `ends` has room for `wanted` rows.
int cutBands(const Scan& scan, int wanted, Band* bands, int* ends) {
    const int rows = scan.rows;
    const RowCosts costs{scan, static_cast<double>(rowStart(scan, rows).bit) / rows / 3.0};
    const int count = cutEvenBands(rows, wanted, costBeforeRow, &costs, ends);
    int first = 0;
    for (int i = 0; i < count; ++i) {
        bands[i] = Band{first, ends[i], 0, 0, BandStart{}, 0};
        first = ends[i];
    }
    return count;
}

// The start of each band's stream: where its bits lie and the absolute DC values its first MCU
// re-codes. False when a value has no code even in an extended table.
// Upsampled rows need the chroma rows on either side of their own. Below, the band's stream carries
// `contextRows` more; above, none: only the band's first line reads the chroma row above it, and
// the band before writes that line from the row it carries below its own.
bool planBand(const Scan& scan, int contextRows, Band& band) {
    band.streamFirstRow = band.firstRow;
    band.streamEndRow = band.endRow + contextRows < scan.rows ? band.endRow + contextRows : scan.rows;
    const McuStart first = rowStart(scan, band.streamFirstRow);
    band.start.firstBit = first.bit;
    band.start.endBit = rowStart(scan, band.streamEndRow).bit;
    if (!jpegscan::readFirstBlocks(scan.bits, scan.shape, first.bit, band.start.blocks)) return false;
    band.extendedSlots = scan.recodedSlots;
    for (int c = 0; c < scan.shape.components; ++c) {
        const auto value = static_cast<std::int32_t>(first.dc[c] +
                                                     static_cast<std::uint32_t>(band.start.blocks.difference[c]));
        band.start.value[c] = value;
        if (!codable(scan, c, value, band.extendedSlots)) return false;
    }
    return true;
}

// The stretches of a band of a stream with restart markers: from its first MCU to the end of
// its segment, then every segment it crosses from its first bit, the last up to the band's end.
struct RestartStretches {
    const Scan& scan;
    const Band& band;
    std::uint64_t firstSegment, segment, lastSegment;
    std::uint64_t endMcu;
};

RestartStretches restartStretches(const Scan& scan, const Band& band) {
    if (!scan.restarted) return RestartStretches{scan, band, 0, 0, 0, 0};
    const std::uint64_t interval = scan.restarts.interval();
    const std::uint64_t first = rowStartMcu(scan, band.streamFirstRow) / interval;
    const std::uint64_t endMcu = rowStartMcu(scan, band.streamEndRow);
    return RestartStretches{scan, band, first, first, (endMcu - 1) / interval, endMcu};
}

// How many stretches the band's data is written in.
std::uint64_t stretchesOf(const Scan& scan, const Band& band) {
    const RestartStretches stretches = restartStretches(scan, band);
    return scan.restarted ? stretches.lastSegment - stretches.firstSegment + 1 : 1;
}

bool nextRestartStretch(void* context, BandStart& out) {
    auto& it = *static_cast<RestartStretches*>(context);
    if (it.segment > it.lastSegment) return false;
    const Scan& scan = it.scan;
    const auto& segment = scan.restarts.segment(it.segment);
    if (it.segment == it.firstSegment) {
        out = it.band.start;
    } else {
        out.firstBit = segment.firstBit;
        for (int c = 0; c < scan.shape.components; ++c) {
            out.blocks.dcStart[c] = segment.firstBit + segment.dcStart[c];
            out.blocks.dcEnd[c] = segment.firstBit + segment.dcEnd[c];
            out.value[c] = recodedDifference(scan, it.segment, c);
        }
    }
    const std::uint64_t segmentEnd = (it.segment + 1) * scan.restarts.interval();
    out.endBit = it.segment == it.lastSegment && it.endMcu < segmentEnd ? rowStart(scan, it.band.streamEndRow).bit
                                                                        : segment.endBit;
    ++it.segment;
    return true;
}

// The source of one band: the parts of its stream one after the other, then end-of-image
// markers for as long as libjpeg asks.
constexpr int kBandSegments = 8;
struct BandSource {
    jpeg_source_mgr pub;
    const JOCTET* segment[kBandSegments];
    std::size_t length[kBandSegments];
    int next;
};

void bandInit(j_decompress_ptr) {}
void bandTerm(j_decompress_ptr) {}

boolean bandFill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<BandSource*>(cinfo->src);
    while (src->next < kBandSegments && src->length[src->next] == 0) ++src->next;
    if (src->next < kBandSegments) {
        src->pub.next_input_byte = src->segment[src->next];
        src->pub.bytes_in_buffer = src->length[src->next];
        ++src->next;
    } else {
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = sizeof kEndOfImage;
    }
    return TRUE;
}

void bandSkip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<BandSource*>(cinfo->src);
    std::size_t left = count > 0 ? static_cast<std::size_t>(count) : 0;
    while (left > 0) {
        if (src->pub.bytes_in_buffer == 0) {
            if (src->next >= kBandSegments) return;
            bandFill(cinfo);
        }
        const std::size_t step = left < src->pub.bytes_in_buffer ? left : src->pub.bytes_in_buffer;
        src->pub.next_input_byte += step;
        src->pub.bytes_in_buffer -= step;
        left -= step;
    }
}

// A worker's decompress object (on an arena that outlives each image), its band's entropy-coded
// data and its reader's scratch, kept between calls.
struct BandDecoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    std::jmp_buf recovery;
    BandSource* src = nullptr;
    bool created = false;
    bool spent = false;   // holds memory of an earlier stream's tables: not kept again
    bool worked = false;  // decoded a band in this call
    std::uint8_t* entropy = nullptr;
    std::size_t entropyRoom = 0;
    void* scratch = nullptr;
    std::size_t scratchBytes = 0;
    BandDecoder* next = nullptr;  // in the kept list
};

void destroyBandDecoder(BandDecoder* d) {
    // Also after a creation that failed half-way: the memory manager may already be there.
    jpeg_destroy_decompress(&d->cinfo);
    std::free(d->entropy);
    std::free(d->scratch);
    delete d;
}

KIV_KEPT_AREAS(keptBandDecoders, BandDecoder, destroyBandDecoder, 32);

// A band's errors and warnings are not reported: they make the decode fail, and the caller's
// decode of the whole stream meets and reports them.
void bandErrorExit(j_common_ptr cinfo) { std::longjmp(static_cast<BandDecoder*>(cinfo->client_data)->recovery, 1); }

void bandEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++cinfo->err->num_warnings;
}

struct RunContext {
    const Scan& scan;
    j_decompress_ptr whole;
    const std::uint8_t* data;
    const BandReader& reader;
    const Band* bands;
    int bandCount;
    std::atomic<bool>* done;
    std::size_t entropyRoom;  // the most any band's data takes
    // One a worker, given back when every worker is done: the next call of the size finds as
    // many as it runs at once, however the threads met this one.
    BandDecoder** decoders;
    pthread_t caller;
    std::atomic<int> nextBand{0};
    std::atomic<bool> failed{false};
    int frontier = 0;                 // the caller's thread only
    std::atomic<int> bandThreads{0};  // threads that decoded a band
};

bool createDecoder(BandDecoder& d) {
    std::memset(&d.cinfo, 0, sizeof d.cinfo);
    if (setjmp(d.recovery)) return false;
    d.cinfo.err = jpeg_std_error(&d.jerr);
    d.jerr.error_exit = bandErrorExit;
    d.jerr.emit_message = bandEmitMessage;
    d.cinfo.client_data = &d;
    jpeg_CreateDecompress(&d.cinfo, JPEG_LIB_VERSION, sizeof d.cinfo);
    d.created = true;
    d.cinfo.client_data = &d;
    useArenaMemory(reinterpret_cast<j_common_ptr>(&d.cinfo));
    d.src = static_cast<BandSource*>(
        (*d.cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&d.cinfo), JPOOL_PERMANENT, sizeof(BandSource)));
    d.src->pub.init_source = bandInit;
    d.src->pub.fill_input_buffer = bandFill;
    d.src->pub.skip_input_data = bandSkip;
    d.src->pub.resync_to_restart = jpeg_resync_to_restart;
    d.src->pub.term_source = bandTerm;
    d.cinfo.src = &d.src->pub;
    return true;
}

// A decoder made for an earlier stream, or a new one, with room for any band of this call.
bool prepareDecoder(BandDecoder& d, const RunContext& ctx) {
    d.worked = false;
    if (!fitKeptBuffer(d.scratch, d.scratchBytes, ctx.reader.scratchBytes ? ctx.reader.scratchBytes : 1) ||
        !fitKeptBuffer(d.entropy, d.entropyRoom, ctx.entropyRoom))
        return false;
    if (!d.created && !createDecoder(d)) return false;
    d.cinfo.client_data = &d;
    d.cinfo.mem->max_memory_to_use = ctx.whole->mem->max_memory_to_use;
    return true;
}


int lineOf(const Scan& scan, const jpeg_decompress_struct& whole, int row) {
    const long line = static_cast<long>(row) * scan.rowLines;
    return line < static_cast<long>(whole.output_height) ? static_cast<int>(line)
                                                         : static_cast<int>(whole.output_height);
}

// The band's stream: the header with its height and any extended DC table, its bits.
bool describeBand(RunContext& ctx, BandDecoder& d, const Band& band, std::uint8_t* tables) {
    const Scan& scan = ctx.scan;
    RestartStretches stretches = restartStretches(scan, band);
    if (jpegscan::bandEntropyRoom(band.start, stretchesOf(scan, band)) > d.entropyRoom) return false;
    const std::size_t entropy = scan.restarted ? jpegscan::writeBandEntropy(scan.bits, scan.shape, scan.componentCoders,
                                                                            nextRestartStretch, &stretches, d.entropy)
                                               : jpegscan::writeBandEntropy(scan.bits, scan.shape, scan.componentCoders,
                                                                            band.start, d.entropy);
    std::size_t tableBytes = 0;
    for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot)
        if (band.extendedSlots & (1u << slot))
            tableBytes += jpegscan::writeDcTable(scan.coders[slot], slot, tables + tableBytes);
    const StreamParts& parts = scan.parts;
    const int lines = lineOf(scan, *ctx.whole, band.streamEndRow) - lineOf(scan, *ctx.whole, band.streamFirstRow);
    JOCTET* height = d.entropy + entropy;  // two bytes of room are left after the data
    height[0] = static_cast<JOCTET>(lines >> 8);
    height[1] = static_cast<JOCTET>(lines & 0xFF);
    BandSource& src = *d.src;
    int n = 0;
    std::size_t from = 0;
    // The header as it stands but for the two-byte fields the band's stream needs its own.
    const auto replace = [&](std::size_t at, const JOCTET* bytes) {
        src.segment[n] = ctx.data + from;
        src.length[n++] = at - from;
        src.segment[n] = bytes;
        src.length[n++] = 2;
        from = at + 2;
    };
    const bool noRestarts = scan.restarted && parts.restartAt > 0;
    if (noRestarts && parts.restartAt < parts.heightAt) replace(parts.restartAt, kNoRestarts);
    replace(parts.heightAt, height);
    if (noRestarts && parts.restartAt > parts.heightAt) replace(parts.restartAt, kNoRestarts);
    src.segment[n] = ctx.data + from;
    src.length[n++] = parts.scanAt - from;
    src.segment[n] = tables;
    src.length[n++] = tableBytes;
    src.segment[n] = ctx.data + parts.scanAt;
    src.length[n++] = parts.dataStart - parts.scanAt;
    src.segment[n] = d.entropy;
    src.length[n++] = entropy;
    for (; n < kBandSegments; ++n) src.length[n] = 0;
    src.next = 0;
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
    return true;
}

// The band must read as the whole stream does, but for its height.
bool matchesWhole(const jpeg_decompress_struct& band, const jpeg_decompress_struct& whole, int lines) {
    if (band.image_width != whole.image_width || static_cast<int>(band.image_height) != lines ||
        band.num_components != whole.num_components || band.progressive_mode || band.arith_code ||
        band.restart_interval != 0 || band.comps_in_scan != whole.comps_in_scan ||
        band.jpeg_color_space != whole.jpeg_color_space)
        return false;
    for (int c = 0; c < band.num_components; ++c)
        if (band.comp_info[c].h_samp_factor != whole.comp_info[c].h_samp_factor ||
            band.comp_info[c].v_samp_factor != whole.comp_info[c].v_samp_factor)
            return false;
    return true;
}

bool decodeBand(RunContext& ctx, BandDecoder& d, const Band& band) {
    std::uint8_t tables[NUM_HUFF_TBLS * jpegscan::kMostDhtBytes];
    if (!describeBand(ctx, d, band, tables)) return false;
    if (setjmp(d.recovery)) return false;
    jpeg_decompress_struct& cinfo = d.cinfo;
    const jpeg_decompress_struct& whole = *ctx.whole;
    const int streamTop = lineOf(ctx.scan, whole, band.streamFirstRow);
    int top = lineOf(ctx.scan, whole, band.firstRow);
    int end = lineOf(ctx.scan, whole, band.endRow);
    // With context rows, a band's first line, decoded without the chroma row above, is the band
    // before's to write: it decodes that row as the first of its context below.
    if (ctx.reader.contextRows > 0) {
        if (band.firstRow > 0) ++top;
        if (band.endRow < ctx.scan.rows) ++end;
    }
    const int lines = end - top;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        !matchesWhole(cinfo, whole, lineOf(ctx.scan, whole, band.streamEndRow) - streamTop)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    // Every band carries the stream's own header, whose tables end where its scan's data starts.
    if (forgetTablesOfEarlierImages(&cinfo, ctx.data, ctx.scan.parts.dataStart)) d.spent = true;
    const long headerWarnings = d.jerr.num_warnings;
    cinfo.out_color_space = whole.out_color_space;
    cinfo.dct_method = whole.dct_method;
    cinfo.do_fancy_upsampling = whole.do_fancy_upsampling;
    cinfo.do_block_smoothing = whole.do_block_smoothing;
    cinfo.raw_data_out = whole.raw_data_out;
    jpeg_start_decompress(&cinfo);
    if (!ctx.reader.read(ctx.reader.context, &cinfo, streamTop, top, lines, d.scratch)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_abort_decompress(&cinfo);  // the band's lines are out; the rows after them are not needed
    return d.jerr.num_warnings == headerWarnings;
}

void advanceFrontier(RunContext& ctx) {
    while (ctx.frontier < ctx.bandCount && ctx.done[ctx.frontier].load(std::memory_order_acquire)) {
        const Band& band = ctx.bands[ctx.frontier];
        const int top = lineOf(ctx.scan, *ctx.whole, band.firstRow);
        ctx.reader.finished(ctx.reader.context, top, lineOf(ctx.scan, *ctx.whole, band.endRow) - top);
        ++ctx.frontier;
    }
}

void decodeBands(void* context, int worker) {
    RunContext& ctx = *static_cast<RunContext*>(context);
    const bool onCaller = pthread_equal(pthread_self(), ctx.caller) != 0;
    BandDecoder* d = keptBandDecoders().take();
    ctx.decoders[worker] = d;
    bool ok = d && prepareDecoder(*d, ctx);
    while (ok && !ctx.failed.load(std::memory_order_relaxed)) {
        const int index = ctx.nextBand.fetch_add(1, std::memory_order_relaxed);
        if (index >= ctx.bandCount) break;
        if (!d->worked) ctx.bandThreads.fetch_add(1, std::memory_order_relaxed);
        d->worked = true;
        ok = decodeBand(ctx, *d, ctx.bands[index]);
        if (!ok) break;
        ctx.done[index].store(true, std::memory_order_release);
        if (onCaller) advanceFrontier(ctx);
    }
    if (ok) return;
    ctx.failed.store(true, std::memory_order_relaxed);
    // Stopped anywhere in libjpeg: not kept.
    if (d) destroyBandDecoder(d);
    ctx.decoders[worker] = nullptr;
}

// Keeps the workers' decoders for the next call. One that got no band gets room in its arena for
// a band's image, so that it allocates nothing should it get one next time.
void keepDecoders(BandDecoder* const* decoders, int count) {
    reserveIdleArenas(decoders, count);
    for (int i = 0; i < count; ++i) {
        if (decoders[i] && decoders[i]->spent)
            destroyBandDecoder(decoders[i]);
        else
            keptBandDecoders().give(decoders[i]);
    }
}

// What a frame is expected to cost, in nanoseconds, on one thread and in bands.
struct FrameCost {
    double alone;  // decoded on one thread
    double walks;  // the walks that find its bands
};

// From the header alone, before any of the scan is read: the blocks of every component, the MCUs,
// and the bytes after the header, which are the coded data but for a few bytes at the end.
FrameCost estimateFrameCost(const jpeg_decompress_struct& cinfo, const std::uint8_t* data, std::size_t size) {
    double blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += static_cast<double>(cinfo.comp_info[c].width_in_blocks) *
                  static_cast<double>(cinfo.comp_info[c].height_in_blocks);
    const std::uint8_t* next = cinfo.src ? cinfo.src->next_input_byte : nullptr;
    const std::size_t header = next >= data && next <= data + size ? static_cast<std::size_t>(next - data) : 0;
    // Data appended after the image is no work: at most 64 bytes a block count, more than any
    // photograph codes.
    const double bytes = std::min(static_cast<double>(size - header), blocks * DCTSIZE2);
    const double mcus = static_cast<double>(cinfo.MCUs_per_row) * static_cast<double>(cinfo.MCU_rows_in_scan);
    return FrameCost{blocks * kDecodeNanosPerBlock + bytes * kDecodeNanosPerByte,
                     blocks * kWalkNanosPerBlock + bytes * kWalkNanosPerByte + mcus * kWalkNanosPerMcu};
}

// How many of `threads` threads a frame pays for when each thread but the caller's starts
// `handover` nanoseconds late: the caller walks and decodes from the start, the others join it,
// and the frame ends when the work with the bands' extra is shared out. 1 when no count ends
// sooner than one thread would, by a margin.
int threadsThatPay(const FrameCost& cost, int threads, long long handover) {
    const double work = cost.alone * (1.0 + kBandsExtraShare) + cost.walks;
    int best = 1;
    double bestEnd = cost.alone * 0.95;  // a gain too small to measure is not worth the risk
    for (int t = 2; t <= threads; ++t) {
        const double end = (work + static_cast<double>(t - 1) * static_cast<double>(handover)) / t;
        if (end < bestEnd) {
            best = t;
            bestEnd = end;
        }
    }
    return best;
}

// How long the caller may walk alone before it gives the walks up: long enough for a pool thread
// to wake, short enough that a frame whose threads never come costs little more than one thread.
std::chrono::nanoseconds walkAloneFor(double aloneNanos) {
    const auto quarter = std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(aloneNanos / 4));
    const std::chrono::nanoseconds longest = jpegscan::kLongestWalkAlone;
    return quarter < longest ? quarter : longest;
}

bool prepareScan(j_decompress_ptr whole, const std::uint8_t* data, std::size_t size, int threads, double aloneNanos,
                 Scan& scan) {
    const std::chrono::nanoseconds aloneAfter = walkAloneFor(aloneNanos);
    if (!jpegscan::locateStreamParts(data, size, scan.parts)) return false;
    // The header must have come from this buffer, and nothing of the scan been read.
    if (whole->src->next_input_byte != data + scan.parts.dataStart) return false;
    if (!describeScan(*whole, scan)) return false;
    if (whole->restart_interval != 0) {
        // libjpeg takes the last restart interval segment before the scan.
        if (scan.parts.restartAt == 0) return false;
        scan.restarted = true;
        return scan.restarts.build(data + scan.parts.dataStart, size - scan.parts.dataStart, scan.shape,
                                   whole->restart_interval, scan.mcusPerRow, threads, decodeLimits().maxMemory,
                                   scan.bits, aloneAfter) &&
               planRecodes(scan);
    }
    if (!jpegscan::unstuffToEndOfImage(data + scan.parts.dataStart, size - scan.parts.dataStart, scan.bits, threads))
        return false;
    const std::uint64_t fewest = sFewestRangeBits.load(std::memory_order_relaxed);
    std::uint64_t ranges = scan.bits.bits / (fewest ? fewest : kFewestRangeBits);
    const auto most = static_cast<std::uint64_t>(threads) * kRangesPerThread;
    if (ranges > most) ranges = most;
    if (ranges < 2) return false;
    return scan.map.build(scan.bits, scan.shape, static_cast<int>(ranges), threads, decodeLimits().maxMemory,
                          aloneAfter);
}

bool decodeOnAreas(ScanAreas& areas, j_decompress_ptr whole, const std::uint8_t* data, std::size_t size,
                   const BandReader& reader, int threads, double aloneNanos) {
    Scan scan(areas);
    if (!prepareScan(whole, data, size, threads, aloneNanos, scan)) return false;
    const int wanted = threads * (reader.contextRows > 0 ? kContextBandsPerThread : kRawBandsPerThread);
    if (!fitBands(areas, wanted)) return false;
    Band* bands = areas.bands;
    int ends[kMostThreadsPerJob * kRawBandsPerThread];
    const int count = cutBands(scan, wanted, bands, ends);
    std::size_t entropyRoom = 0;
    for (int i = 0; i < count; ++i) {
        if (!planBand(scan, reader.contextRows, bands[i])) return false;
        const std::size_t room = jpegscan::bandEntropyRoom(bands[i].start, stretchesOf(scan, bands[i]));
        if (room > entropyRoom) entropyRoom = room;
    }
    BandDecoder* decoders[kMostThreadsPerJob] = {};
    RunContext ctx{scan,        whole,    data,           reader, bands, count, areas.done,
                   entropyRoom, decoders, pthread_self(), {},     {},    0};
    parallelFor(threads, decodeBands, &ctx, threads);
    keepDecoders(decoders, threads);
    bool decoded = false;
    if (!ctx.failed.load(std::memory_order_relaxed)) {
        advanceFrontier(ctx);
        decoded = ctx.frontier == count;
    }
    sLastBandThreads.store(ctx.bandThreads.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return decoded;
}

}  // namespace

bool decodeInResyncedBands(j_decompress_ptr whole, const std::uint8_t* data, std::size_t size, const BandReader& reader,
                           int maxThreads) {
    if (!data || !eligible(*whole)) return false;
    const long pixels = static_cast<long>(whole->output_width) * static_cast<long>(whole->output_height);
    int threads = parallelThreadsFor(pixels, static_cast<int>(whole->total_iMCU_rows), 1, kFewestPixels);
    if (maxThreads > 0 && threads > maxThreads) threads = maxThreads;
    // Decided before anything is read, so that a frame left to one thread is decoded as ever.
    // The estimate is a recent mean: on a machine whose cores are all taken a thread also runs
    // slower once it has come, and a band it holds keeps the caller waiting at the end, so the
    // frame is weighed as if every thread came four times as late. With every core busy, 1920x1080
    // on 7 threads ran at 0.44 of one thread weighed by the estimate alone, 0.7-1.1 weighed twice,
    // 0.99 four times, 1.00 six times; 4000x3000 at 1.2-1.8 weighed twice, 1.07 four times, 1.06-1.25
    // six times: the noise of a full machine, but the smaller frames stop losing.
    const FrameCost cost = estimateFrameCost(*whole, data, size);
    threads = threadsThatPay(cost, threads, kLatenessWeight * handoverNanos());
    const long fewestOnTwo = fewestPixelsFor(kFewestPixelsOnTwoThreads);
    if (threads <= 1 || (threads == 2 && pixels < fewestOnTwo)) return false;
    if (threads > kMostThreadsPerJob) threads = kMostThreadsPerJob;
    ScanAreas* areas = keptScanAreas().take();
    if (!areas) return false;
    const bool decoded = decodeOnAreas(*areas, whole, data, size, reader, threads, cost.alone);
    keptScanAreas().give(areas);
    if (decoded) sResyncedDecodes.fetch_add(1, std::memory_order_relaxed);
    return decoded;
}

void setFewestRangeBitsForTesting(std::uint64_t bits) { sFewestRangeBits.store(bits, std::memory_order_relaxed); }
unsigned long resyncedDecodesForTesting() { return sResyncedDecodes.load(std::memory_order_relaxed); }
int lastBandThreadsForTesting() { return sLastBandThreads.load(std::memory_order_relaxed); }

}  // namespace libjpeg
}  // namespace kiv
