// The lossless transforms through the codec interface, on a stream whose last four bytes choose
// the turn, the options, the segments kept and a crop; the rest is the JPEG stream. A success
// must be a stream libjpeg reads the header of, with the size the transform reports.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "kivcodec.h"

namespace {

struct Refusal {
    jpeg_error_mgr pub;
    std::jmp_buf back;
};

void refuse(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Refusal*>(cinfo->err)->back, 1); }
void silent(j_common_ptr, int) {}

// The output's frame size as libjpeg reads it; false when it cannot.
bool headerSize(const void* jpeg, size_t size, int& width, int& height) {
    jpeg_decompress_struct cinfo;
    Refusal err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = refuse;
    err.pub.emit_message = silent;
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(jpeg), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

KIV_FUZZ_TARGET(lossless_transform) {
    kivfuzz::FuzzInput input(data, size);
    kivfuzz::FuzzInput settings = input.splitTrailer(4);
    const std::vector<std::uint8_t> stream = input.restCopy();  // exactly as long as it is, for ASan
    kivcodec_transform_options o;
    kivcodec_transform_options_init(&o);
    const std::uint8_t choice = settings.byte();
    o.turn = choice & 7;
    o.keep = (choice >> 3) & 3;
    o.flags = settings.byte() & 0x3F;
    if (choice & 0x20) o.flags |= KIVCODEC_TRANSFORM_STRICT;
    o.restart_rows = settings.byte() & 3;
    const std::uint8_t crop = settings.byte();
    o.crop_x = crop & 0x1F, o.crop_y = (crop >> 5) * 7, o.crop_width = (crop * 3) & 0x3F, o.crop_height = crop >> 2;
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) return 0;
    void* out = nullptr;
    size_t outSize = 0;
    const int status = kivcodec_transform(ctx, stream.data(), stream.size(), &o, &out, &outSize);
    if (status > 0 || status < KIVCODEC_ERROR_INTERNAL) std::abort();
    if (status != KIVCODEC_OK && (out || outSize)) std::abort();
    if (status == KIVCODEC_OK) {
        kivcodec_transform_facts facts{};
        facts.size = sizeof facts;
        kivcodec_get_transform_facts(ctx, &facts);
        int width = 0, height = 0;
        if (!headerSize(out, outSize, width, height) || width != facts.width || height != facts.height) std::abort();
    }
    kivcodec_free(out);
    kivcodec_destroy(ctx);
    return 0;
}
