/*
 * Draws repeatable synthetic pictures and compresses them in memory with libjpeg under the
 * settings of a JpegEncoding. The stream's colour space decides the input layout, and with it the
 * samples per pixel that both the picture and the row stride are built on. The shorter encode call
 * draws the picture and hands it to the longer one, where defaults must come before the settings
 * that override them.
 */
#include "libjpeg_streams.h"

#include <cstdint>
#include <cstdlib>

namespace kivtest {
namespace {

void photo(Bytes& pixels, int width, int height, int components) {
    // A fixed seed gives the same texture on each run, and unsigned arithmetic lets the generator
    // wrap.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                noise = noise * 1103515245u + 12345u;
                const int edge = ((x / 37 + y / 23) & 1) ? 60 : 0;
                // The noise comes from bits 16 and up because the low bits of such a generator
                // repeat quickly. At x = 37, y = 0, c = 0 the sum is 27 + 60 + 0 to 47; larger
                // sums wrap at 256.
                const int value = (x * (3 + c) + y * (5 - c)) / 4 + edge + static_cast<int>((noise >> 16) % 48);
                pixels[(static_cast<std::size_t>(y) * width + x) * components + c] = static_cast<unsigned char>(value &
                                                                                                                0xFF);
            }
}

// The photograph's texture laid over a smooth rise from mid grey.
void flat(Bytes& pixels, int width, int height, int components) {
    photo(pixels, width, height, components);
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    // i / stride is the row, so the rise stays below 90 and the largest sample is 128 + 89 + 35 =
    // 252, with no wrap.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(128 + i / stride * 90 / height + pixels[i] % 36);
}

void ramps(Bytes& pixels, int width, int height, int components) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                // A fourth component repeats the first one's ramp. At x = 10, y = 4 the three
                // formulas give 82, 70 and 5.
                const int value = c % 3 == 0 ? x * 7 + y * 3 : c % 3 == 1 ? (x ^ y) * 5 : x * y / 7;
                pixels[(static_cast<std::size_t>(y) * width + x) * components + c] = static_cast<unsigned char>(value &
                                                                                                                0xFF);
            }
}

// libjpeg itself converts RGB to YCbCr and CMYK to YCCK, so those streams are fed the unconverted
// space.
J_COLOR_SPACE inputSpace(J_COLOR_SPACE space) {
    switch (space) {
        case JCS_GRAYSCALE: return JCS_GRAYSCALE;
        case JCS_CMYK:
        case JCS_YCCK: return JCS_CMYK;
        default: return JCS_RGB;
    }
}

}  // namespace

int jpegInputComponents(J_COLOR_SPACE space) {
    const J_COLOR_SPACE input = inputSpace(space);
    return input == JCS_GRAYSCALE ? 1 : input == JCS_CMYK ? 4 : 3;
}

Bytes jpegTestPicture(JpegPicture picture, int width, int height, int components) {
    Bytes pixels(static_cast<std::size_t>(width) * height * components);
    switch (picture) {
        case JpegPicture::Photo: photo(pixels, width, height, components); break;
        case JpegPicture::Flat: flat(pixels, width, height, components); break;
        case JpegPicture::Ramps: ramps(pixels, width, height, components); break;
    }
    return pixels;
}

Bytes libjpegEncode(const JpegEncoding& e) {
    return libjpegEncode(e, jpegTestPicture(e.picture, e.width, e.height, jpegInputComponents(e.space)));
}

Bytes libjpegEncode(const JpegEncoding& e, const Bytes& samples) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard handler exits the process on a fatal error, so no failure return is needed
    // below.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(e.width);
    cinfo.image_height = static_cast<JDIMENSION>(e.height);
    cinfo.input_components = jpegInputComponents(e.space);
    cinfo.in_color_space = inputSpace(e.space);
    // Reads in_color_space and resets the coding parameters, so it has to follow the input fields
    // and precede the overrides.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, e.space);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    if (e.space == JCS_YCbCr || e.space == JCS_YCCK) {
        cinfo.comp_info[0].h_samp_factor = e.hLuma;
        cinfo.comp_info[0].v_samp_factor = e.vLuma;
    }
    if (e.sharedTables)
        for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].dc_tbl_no = cinfo.comp_info[c].ac_tbl_no = 0;
    cinfo.optimize_coding = e.optimize ? TRUE : FALSE;
    cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = static_cast<unsigned>(e.restartMcus);
    // A row count above 0 replaces restart_interval when compression starts.
    cinfo.restart_in_rows = e.restartRows;
    // The scan script depends on the components and colour space, which must be set by now.
    if (e.progressive) jpeg_simple_progression(&cinfo);
    if (e.withoutAdobeMarker) cinfo.write_Adobe_marker = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(e.width) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(samples.data()) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The buffer is libjpeg's allocation, its size final only after the finish call; destroying
    // cinfo does not free it, so it is copied and then freed here.
    Bytes stream(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return stream;
}

std::vector<std::size_t> restartMarkerOffsets(const Bytes& jpeg) {
    std::vector<std::size_t> at;
    // Entropy-coded data follows a 0xFF byte with a stuffed zero, so FF D0 to FF D7 there is a
    // marker. An FF at 600 is recorded as 601.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) at.push_back(i + 1);
    return at;
}

}  // namespace kivtest
