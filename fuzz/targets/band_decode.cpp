// PXImage_decodeFromJpeg of a baseline stream large enough to be decoded in bands on several
// threads, with bytes of its entropy-coded data changed or the stream cut, against libjpeg's own
// decode of the same bytes: whenever libjpeg decodes the stream, the toolkit gives its pixels,
// byte for byte. The stream is written here, once per kind (quality, sampling, Huffman tables,
// restart interval), from the input's first byte; the rest of the input says which bytes to change, so that most
// inputs keep a stream the bands take and the others damage it in the ways libjpeg passes over
// with a warning.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <jpeglib.h>

#include "PXImage.h"
#include "PXImageOps.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 1298;
constexpr int kHeight = 722;
constexpr int kQualities[] = {50, 85, 97};
constexpr int kSamplings[][2] = {{2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 0}};  // luma factors; 0: grey
// Kinds from 30 on have restart markers: every 7 or 13 MCUs, or every MCU row and a half.
constexpr int kKinds = 60;
constexpr int kRestartsEvery[] = {7, 13, -3};  // MCUs, or (negative) half MCU rows

struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

void jumpBack(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->back, 1); }
void keepQuiet(j_common_ptr, int) {}

// Gradients, edges and texture, as a photograph's data looks to the entropy coder.
Bytes pixels(int components) {
    Bytes out(static_cast<std::size_t>(kWidth) * kHeight * components);
    std::uint32_t noise = 99;
    for (std::size_t i = 0; i < out.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::size_t x = i / components % kWidth, y = i / components / kWidth;
        out[i] = static_cast<unsigned char>((x + 2 * y) / 5 + (((x / 29 + y / 17) & 1) ? 70 : 0) + (noise >> 16) % 40);
    }
    return out;
}

Bytes encode(int kind) {
    const bool restarts = kind >= 30;
    kind %= 30;
    const int quality = kQualities[kind % 3];
    const int* sampling = kSamplings[kind / 3 % 5];
    const bool optimize = kind / 15 % 2 != 0;
    const bool grey = sampling[0] == 0;
    jpeg_compress_struct cinfo;
    ErrorJump jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jumpBack;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(jerr.back)) std::abort();
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (!grey) {
        cinfo.comp_info[0].h_samp_factor = sampling[0];
        cinfo.comp_info[0].v_samp_factor = sampling[1];
    }
    cinfo.optimize_coding = optimize ? TRUE : FALSE;
    if (restarts) {
        const int every = kRestartsEvery[kind % 3];
        const int mcuWidth = grey ? 8 : 8 * sampling[0];
        const int mcusPerRow = (kWidth + mcuWidth - 1) / mcuWidth;
        cinfo.restart_interval = static_cast<unsigned>(every > 0 ? every : mcusPerRow * -every / 2);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const Bytes image = pixels(cinfo.input_components);
    const std::size_t stride = static_cast<std::size_t>(kWidth) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(image.data()) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes stream(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return stream;
}

const Bytes& baseStream(int kind) {
    static std::map<int, Bytes> streams;
    Bytes& stream = streams[kind];
    if (stream.empty()) stream = encode(kind);
    return stream;
}

// First byte after the scan header.
std::size_t scanData(const Bytes& s) {
    for (std::size_t i = 2; i + 4 < s.size();) {
        const std::size_t length = std::size_t{s[i + 2]} << 8 | s[i + 3];
        if (s[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    std::abort();
}

// libjpeg's own RGBA decode; false when it raised an error.
bool libjpegRgba(const Bytes& stream, Bytes& out, int& width, int& height) {
    jpeg_decompress_struct cinfo;
    ErrorJump jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jumpBack;
    jerr.pub.emit_message = keepQuiet;
    if (setjmp(jerr.back)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    out.assign(static_cast<std::size_t>(width) * height * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + static_cast<std::size_t>(cinfo.output_scanline) * width * 4;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

KIV_FUZZ_TARGET(band_decode) {
    kivfuzz::FuzzInput in(data, size);
    Bytes stream = baseStream(in.byte() % kKinds);
    const std::size_t first = scanData(stream);
    const std::size_t span = stream.size() - first;
    // Up to 16 changed bytes anywhere after the scan header (the end-of-image marker included),
    // then perhaps a cut.
    const int edits = in.byte() % 17;
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = first + (std::size_t{in.u16()} << 8 | in.byte()) % span;
        stream[at] = in.byte();
    }
    if (in.byte() % 8 == 0) stream.resize(first + (std::size_t{in.u16()} << 8 | in.byte()) % span);

    Bytes expected;
    int width = 0, height = 0;
    const bool decodable = libjpegRgba(stream, expected, width, height);
    PXImage* img = PXImage_createEmpty(0, 0, PX_FORMAT_RGBA);
    if (!img) return 0;
    const int code = PXImage_decodeFromJpeg(img, stream.data(), static_cast<unsigned>(stream.size()));
    if ((code == 0) != decodable) std::abort();
    if (code == 0 && (img->width != width || img->height != height ||
                      std::memcmp(img->data, expected.data(), expected.size()) != 0))
        std::abort();
    PXImage_destroy(img);
    return 0;
}
