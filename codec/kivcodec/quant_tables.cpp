// The quantization tables of a JPEG header, and the libjpeg quality that made them.
#include <cstdlib>
#include <cstring>

#include "codec/kivcodec/context.h"
#include "codec/kivcodec/jpeg_session.h"

namespace kiv {
namespace codec {
namespace {

// libjpeg's standard luma and chroma tables, in row order.
constexpr unsigned kStandard[2][64] = {{16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
                                       {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                        24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}};

// The step libjpeg writes for a standard step at `quality` (jpeg_set_quality), at most `largest`:
// 255 for the baseline tables most encoders force, 32767 otherwise.
long scaledStep(unsigned standard, int quality, long largest) {
    const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const long step = (static_cast<long>(standard) * scale + 50) / 100;
    return step < 1 ? 1 : step > largest ? largest : step;
}

// The quality whose standard tables lie nearest, in the sum of step differences, to the luma table
// (slot of component 0) and the chroma table (slot of component 1) when there is one.
int estimateQuality(const kivcodec_quant_tables& t, int components) {
    const int luma = t.component_table[0];
    if (luma < 0 || !(t.defined & (1u << luma))) return 0;
    const int chroma = components > 1 ? t.component_table[1] : -1;
    const bool withChroma = chroma >= 0 && chroma != luma && (t.defined & (1u << chroma));
    long largest = 255;
    for (int i = 0; i < 64; ++i)
        if (t.values[luma][i] > 255 || (withChroma && t.values[chroma][i] > 255)) largest = 32767;
    int best = 0;
    long bestDistance = 0;
    for (int q = 1; q <= 100; ++q) {
        long distance = 0;
        for (int i = 0; i < 64; ++i) {
            distance += std::labs(scaledStep(kStandard[0][i], q, largest) - t.values[luma][i]);
            if (withChroma) distance += std::labs(scaledStep(kStandard[1][i], q, largest) - t.values[chroma][i]);
        }
        if (best == 0 || distance < bestDistance) best = q, bestDistance = distance;
    }
    return best;
}

int readQuantTables(kivcodec_context& ctx, const void* data, size_t size, kivcodec_quant_tables* out) {
    beginCall(ctx);
    if (!data || !size || !out || out->size < sizeof(uint32_t))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "no data, or no tables record");
    JpegSession session(ctx, false);
    if (const int status = openJpeg(session, static_cast<const uint8_t*>(data), size)) return status;
    const jpeg_decompress_struct& cinfo = session.cinfo;
    kivcodec_quant_tables t;
    std::memset(&t, 0, sizeof t);
    for (int c = 0; c < 4; ++c) t.component_table[c] = c < cinfo.num_components ? cinfo.comp_info[c].quant_tbl_no : -1;
    for (int slot = 0; slot < 4; ++slot) {
        const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[slot];
        if (!table) continue;
        t.defined |= 1u << slot;
        // libjpeg keeps the steps in row order.
        for (int i = 0; i < 64; ++i) t.values[slot][i] = table->quantval[i];
    }
    t.estimated_quality = estimateQuality(t, cinfo.num_components);
    const uint32_t callerSize = out->size;
    t.size = callerSize;
    std::memcpy(out, &t, callerSize < sizeof t ? callerSize : sizeof t);
    return KIVCODEC_OK;
}

}  // namespace
}  // namespace codec
}  // namespace kiv

extern "C" {

int kivcodec_read_quant_tables(kivcodec_context* ctx, const void* data, size_t size, kivcodec_quant_tables* tables) {
    if (!ctx) return KIVCODEC_ERROR_INVALID_ARGUMENT;
    return kiv::codec::guarded(*ctx, [&] { return kiv::codec::readQuantTables(*ctx, data, size, tables); });
}

}  // extern "C"
