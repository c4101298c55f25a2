// PNG decoding through libpng from memory: every colour type and depth is expanded to 8-bit
// R, G, B, A (palettes and grey expanded, tRNS turned into alpha, 16-bit samples reduced, opaque
// images given alpha 255). Alpha stays as the file stores it: PNG is unpremultiplied, and so are
// the 2D layer's bitmaps.
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include "diag/decode_limits.h"
#include "platform/skia/image_codecs.h"
#include "platform/skia/out_of_memory.h"
#include "platform/skia/png_rgba.h"

namespace kiv {
namespace skia {
namespace codec {

namespace {

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    MemoryReader* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->position) png_error(png, "read past the end of the data");
    memcpy(out, reader->data + reader->position, length);
    reader->position += length;
}

// libpng words every failed allocation with "memory" ("Out of memory", "Insufficient memory").
[[noreturn]] void failDecode(png_structp png, png_const_charp message) {
    if (message != nullptr && strcasestr(message, "memory") != nullptr) noteOutOfMemory();
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// State the recovery point must see after a jump: kept outside the setjmp frame's registers.
struct DecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
};

void release(DecodeState* state) {
    free(state->rows);
    state->rows = nullptr;
    png_destroy_read_struct(&state->png, state->info != nullptr ? &state->info : nullptr, nullptr);
}

}  // namespace

bool decodePng(const uint8_t* data, size_t size, SkBitmap* bitmap, bool boundsOnly) {
    bitmap->reset();
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    MemoryReader reader{data, size, 0};
    DecodeState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failDecode, ignoreWarning);
    if (state.png == nullptr) {
        noteOutOfMemory();
        return false;
    }
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr) {
        noteOutOfMemory();
        release(&state);
        return false;
    }
    DecodeState* volatile guarded = &state;
    if (setjmp(png_jmpbuf(state.png))) {
        release(guarded);
        bitmap->reset();
        return false;
    }
    png_set_read_fn(state.png, &reader, readFromMemory);
    png_read_info(state.png, state.info);
    // Nothing is made for an image over the pixel limit; its bounds alone are still given.
    const png_uint_32 claimedWidth = png_get_image_width(state.png, state.info);
    const png_uint_32 claimedHeight = png_get_image_height(state.png, state.info);
    if (!boundsOnly && kiv::exceedsPixelLimit(claimedWidth, claimedHeight)) {
        kiv::noteDecodeRefusal(kiv::DecodeLimit::Pixels, claimedWidth, claimedHeight);
        release(&state);
        return false;
    }
    expandPngToRgba(state.png, state.info);

    const png_uint_32 width = png_get_image_width(state.png, state.info);
    const png_uint_32 height = png_get_image_height(state.png, state.info);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        png_get_rowbytes(state.png, state.info) != static_cast<size_t>(width) * 4 ||
        !bitmap->setConfig(SkBitmap::kARGB_8888_Config, static_cast<int>(width), static_cast<int>(height)) ||
        bitmap->empty()) {
        release(&state);
        bitmap->reset();
        return false;
    }
    if (boundsOnly) {
        release(&state);
        return true;
    }
    state.rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
    if (state.rows == nullptr || !bitmap->allocPixels()) {
        noteOutOfMemory();
        release(&state);
        bitmap->reset();
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = bitmap->rowAddr(static_cast<int>(y));
    png_read_image(state.png, state.rows);
    png_read_end(state.png, nullptr);
    release(&state);
    return true;
}

}  // namespace codec

void expandPngToRgba(png_structp png, png_infop info) {
    const png_byte colorType = png_get_color_type(png, info);
    const png_byte depth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // only acts on images without alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

}  // namespace skia
}  // namespace kiv
