// The libjpeg decoder backend against libjpeg's own decode of the same stream. Frames from
// 640x360 whose restart intervals are whole MCU rows are decoded in pieces on the worker pool;
// whichever way the backend decodes a 4:2:0 stream, a decode that succeeds holds exactly the rows
// libjpeg's raw-data decode gives, in NV21 or NV12.
//
// An input that starts like a JPEG is the stream, less one settings byte at its end. Any other
// input is the recipe of a stream this target encodes: its size, where the restart markers go,
// a few bytes of the encoded stream to overwrite (so that damaged restart streams are reached
// too), then the pixels, repeated to fill the frame.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/stoppers.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kEdits = 3;

struct Failure {
    jpeg_error_mgr base;
    jmp_buf recovery;
};

void onError(j_common_ptr info) { longjmp(reinterpret_cast<Failure*>(info->err)->recovery, 1); }
void quietly(j_common_ptr, int) {}

void attach(jpeg_error_mgr* base, Failure& failure) {
    jpeg_std_error(base);
    failure.base.error_exit = onError;
    failure.base.emit_message = quietly;
}

struct Recipe {
    int width, height, restart, quality;
    Bytes pixels;
};

void applyRestarts(jpeg_compress_struct& info, const Recipe& r) {
    switch (r.restart % 4) {
        case 0: info.restart_in_rows = 1; break;
        case 1: info.restart_in_rows = 2; break;
        case 2: info.restart_interval = static_cast<unsigned>((r.width + 15) / 16); break;  // a row, in MCUs
        default: info.restart_interval = static_cast<unsigned>(1 + r.restart / 4); break;   // anywhere in a row
    }
}

// The recipe's pixels, repeated, row after row.
void writeRows(jpeg_compress_struct& info, const Recipe& r) {
    Bytes row(static_cast<std::size_t>(r.width) * 3);
    for (std::size_t at = 0; info.next_scanline < info.image_height;) {
        for (auto& byte : row) byte = r.pixels.empty() ? 0x80 : r.pixels[at++ % r.pixels.size()];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
}

// A 4:2:0 stream of the recipe's size and restart spacing; empty when libjpeg fails.
Bytes encodeRecipe(const Recipe& r) {
    jpeg_compress_struct info;
    Failure failure;
    info.err = &failure.base;
    attach(&failure.base, failure);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&info);
    if (setjmp(failure.recovery)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return {};
    }
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(r.width);
    info.image_height = static_cast<JDIMENSION>(r.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, r.quality, TRUE);
    applyRestarts(info, r);
    jpeg_start_compress(&info, TRUE);
    writeRows(info, r);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes stream(out, out + size);
    std::free(out);
    return stream;
}

Bytes streamFrom(kivfuzz::FuzzInput& in, const std::uint8_t* data, std::size_t size) {
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return in.restCopy();
    std::size_t edit[kEdits];
    unsigned char value[kEdits];
    for (int i = 0; i < kEdits; ++i) {
        edit[i] = in.u32();
        value[i] = in.byte();
    }
    Recipe recipe;
    recipe.width = 640 + in.byte() * 4;
    recipe.height = 360 + in.byte() * 2;
    recipe.restart = in.byte();
    recipe.quality = 30 + in.byte() % 70;
    recipe.pixels = in.restCopy();
    Bytes stream = encodeRecipe(recipe);
    // Past the headers: the first edit may land anywhere, the others in the scan data.
    for (int i = 0; i < kEdits && !stream.empty(); ++i)
        if (edit[i] != 0) stream[edit[i] % stream.size()] = value[i];
    return stream;
}

struct Planes {
    int width = 0, height = 0;
    std::size_t stride = 0;
    Bytes luma, cb, cr;
};

bool is420(const jpeg_decompress_struct& info) {
    const jpeg_component_info* c = info.comp_info;
    return info.num_components == 3 && c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 &&
           c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

// Reads every row of the started decompression; false when libjpeg gives up before the last.
bool readRows(jpeg_decompress_struct& info, Planes& p) {
    p.width = static_cast<int>(info.output_width);
    p.height = static_cast<int>(info.output_height);
    p.stride = (static_cast<std::size_t>(p.width) + 15) & ~std::size_t{15};
    const std::size_t lines = (static_cast<std::size_t>(p.height) + 15) & ~std::size_t{15};
    p.luma.assign(p.stride * lines, 0);
    p.cb.assign(p.stride / 2 * lines / 2, 0);
    p.cr.assign(p.stride / 2 * lines / 2, 0);
    while (info.output_scanline < info.output_height) {
        const std::size_t top = info.output_scanline;
        JSAMPROW y[16], u[8], v[8];
        for (int i = 0; i < 16; ++i) y[i] = &p.luma[(top + i) * p.stride];
        for (int i = 0; i < 8; ++i) {
            u[i] = &p.cb[(top / 2 + i) * (p.stride / 2)];
            v[i] = &p.cr[(top / 2 + i) * (p.stride / 2)];
        }
        JSAMPARRAY planes[3] = {y, u, v};
        if (jpeg_read_raw_data(&info, planes, 16) == 0) return false;
    }
    return true;
}

enum class Oracle { OtherSampling, Failed, Decoded };

// libjpeg's own raw-data decode of a 4:2:0 stream: Failed when libjpeg refuses it or fails
// before its last row. The rows are what is compared: a fault after them (in the tail of the
// stream) is not.
Oracle libjpegDecode(const Bytes& stream, Planes& planes) {
    jpeg_decompress_struct info;
    Failure failure;
    info.err = &failure.base;
    attach(&failure.base, failure);
    jpeg_create_decompress(&info);
    volatile bool complete = false;
    if (setjmp(failure.recovery)) {
        jpeg_destroy_decompress(&info);
        return complete ? Oracle::Decoded : Oracle::Failed;
    }
    jpeg_mem_src(&info, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&info, TRUE);
    if (!is420(info)) {
        jpeg_destroy_decompress(&info);
        return Oracle::OtherSampling;
    }
    info.out_color_space = JCS_YCbCr;
    info.raw_data_out = TRUE;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    complete = readRows(info, planes);
    if (complete) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return complete ? Oracle::Decoded : Oracle::Failed;
}

// The planes as NV21 (Cr first) or NV12: the luma, then a row of chroma pairs per line pair.
Bytes semiPlanar(const Planes& p, bool crFirst) {
    Bytes out;
    for (int y = 0; y < p.height; ++y) {
        const auto row = p.luma.begin() + static_cast<long>(y * p.stride);
        out.insert(out.end(), row, row + p.width);
    }
    for (int y = 0; y < (p.height + 1) / 2; ++y)
        for (int x = 0; x < p.width / 2; ++x) {
            const unsigned char u = p.cb[y * (p.stride / 2) + x], v = p.cr[y * (p.stride / 2) + x];
            out.push_back(crFirst ? v : u);
            out.push_back(crFirst ? u : v);
        }
    return out;
}

}  // namespace

KIV_FUZZ_TARGET(parallel_decode) {
    kivfuzz::FuzzInput input(data, size);
    kivfuzz::FuzzInput settings = input.splitTrailer(1);
    const bool nv21 = !(settings.byte() & 1);
    const Bytes stream = streamFrom(input, data, size);
    if (stream.empty()) return 0;


    const auto format = nv21 ? android::RAW_NV21 : android::RAW_NV12;
    const Bytes probeCopy = kivfuzz::withStoppers(stream.data(), stream.size());
    int probedWidth = 0, probedHeight = 0;
    const int bytes = android::KivJpegDecoder::estimateDecodeBufSize(probeCopy.data(), format, &probedWidth,
                                                                     &probedHeight);
    if (bytes <= 0 || bytes > (16 << 20)) return 0;
    Bytes out(static_cast<std::size_t>(bytes));
    Bytes in(stream);
    android::jpeg_decoder job{};
    job.format = format;
    job.width = probedWidth;
    job.height = probedHeight;
    job.inBuf = in.data();
    job.inBufSize = static_cast<int>(in.size());
    job.outBuf = out.data();
    job.outBufSize = bytes;
    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    if (!decoder) return 0;
    const int status = decoder->startDecodeSync(job);
    android::KivJpegDecoder::release(decoder);
    if (status != 0) return 0;
    // Decoded second, so that the library's limits have bounded the stream's cost.
    Planes planes;
    const Oracle oracle = libjpegDecode(stream, planes);
    if (oracle == Oracle::OtherSampling) return 0;
    // A decode that succeeds is libjpeg's, row for row.
    if (oracle != Oracle::Decoded || job.width != planes.width || job.height != planes.height) std::abort();
    const Bytes expected = semiPlanar(planes, nv21);
    if (expected.size() > out.size() || std::memcmp(expected.data(), out.data(), expected.size()) != 0) std::abort();
    return 0;
}
