/*
 * Turns the region of the decode options into the window a decoder must produce, and refuses one
 * the picture or the layout cannot give.
 */
#include "codec/kivcodec/image_decode.h"

#include <string>

#include "codec/kivcodec/context.h"
#include "codec/kivcodec/layout.h"

namespace kiv {
namespace codec {

int windowFor(kivcodec_context& ctx, const kivcodec_decode_options& o, uint32_t format, int width, int height,
              Window& window) {
    window = Window{0, 0, width, height};
    if (o.region_width < 0 || o.region_height < 0)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT, "the region has a negative size");
    // A zero on either side means no region, and the offsets are then not looked at.
    if (o.region_width == 0 || o.region_height == 0) return KIVCODEC_OK;
    const Window r{o.region_x, o.region_y, o.region_width, o.region_height};
    // Comparing with what remains beyond the offset avoids overflow in x + width: x = 600 of 640
    // leaves at most 40.
    if (r.x < 0 || r.y < 0 || r.width > width - r.x || r.height > height - r.y)
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT,
                    "the region lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " image");
    const Family family = familyOf(format);
    if ((family == Family::Yuv420 && (r.x % 2 || r.y % 2)) || (family == Family::Yuv422Packed && r.x % 2))
        return fail(ctx, KIVCODEC_ERROR_INVALID_ARGUMENT,
                    "a region of a subsampled layout must start on an even column (and row for 4:2:0)");
    window = r;
    return KIVCODEC_OK;
}

}  // namespace codec
}  // namespace kiv
