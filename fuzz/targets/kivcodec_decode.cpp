// The codec interface's decode of any file it reads (JPEG, PNG, PNM, BMP) on a stream of exactly
// the input's length less three settings bytes at the end: the output layout, the flags and a
// region. The header read, the decode into a new buffer, the decode into the caller's planes and
// the view of stored pixels must agree on the output and never read past the stream.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/records.h"
#include "kivcodec.h"

namespace {

// Outputs larger than this are not decoded into planes of the target's own.
constexpr std::int64_t kMostOwnBytes = 8 << 20;

// The bytes of planes laid out back to back as kivcodec_decode lays them: chroma planes of
// (height + 1) / 2 rows after the luma.
std::int64_t tightBytes(const kivcodec_planes& image) {
    int last = 0;
    while (last < 2 && image.data[last + 1]) ++last;
    const std::int64_t rows = last == 0 ? image.height : (image.height + 1) / 2;
    return (image.data[last] - image.data[0]) + std::int64_t{image.stride[last]} * rows;
}

void requireSize(const kivcodec_planes& image, const kivcodec_header& header) {
    if (image.width != header.output_width || image.height != header.output_height ||
        image.format != header.output_format)
        std::abort();
}

}  // namespace

KIV_FUZZ_TARGET(kivcodec_decode) {
    kivfuzz::FuzzInput input(data, size);
    kivfuzz::FuzzInput settings = input.splitTrailer(3);
    const std::vector<std::uint8_t> stream = input.restCopy();  // exactly as long as it is, for ASan
    kivcodec_decode_options o;
    kivcodec_decode_options_init(&o);
    const std::uint8_t layout = settings.byte();
    o.format = layout & 1 ? kivfuzz::pickFormat(settings) : 0;
    const std::uint8_t flags = settings.byte();
    o.flags = flags & (KIVCODEC_DECODE_STRICT | KIVCODEC_DECODE_AUTO_ORIENT | KIVCODEC_DECODE_METADATA);
    if (flags & 0x80) {
        o.region_x = (layout >> 1) & 7, o.region_y = (layout >> 4) & 7;
        o.region_width = 1 + (flags & 0x1F), o.region_height = 1 + ((flags >> 3) & 0xF);
    }
    const void* bytes = stream.empty() ? nullptr : stream.data();
    kivcodec_context* ctx = kivcodec_create();
    if (!ctx) return 0;
    kivcodec_header header{};
    header.size = sizeof header;
    const bool known = kivcodec_read_header(ctx, bytes, stream.size(), &o, &header) == KIVCODEC_OK;

    kivcodec_planes image{};
    if (kivcodec_decode(ctx, bytes, stream.size(), &o, &image) == KIVCODEC_OK) {
        if (!known) std::abort();
        requireSize(image, header);
        const std::int64_t need = tightBytes(image);
        if (need > 0 && need <= kMostOwnBytes) {
            // The same decode into planes of exactly the output's size gives the same pixels.
            std::vector<std::uint8_t> own(static_cast<std::size_t>(need));
            kivcodec_planes into = image;
            const std::ptrdiff_t shift = own.data() - image.data[0];
            for (int p = 0; p < 3; ++p)
                if (into.data[p]) into.data[p] += shift;
            if (kivcodec_decode_into(ctx, bytes, stream.size(), &o, &into) == KIVCODEC_OK &&
                !(o.flags & KIVCODEC_DECODE_STRICT) && std::memcmp(own.data(), image.data[0], own.size()) != 0)
                std::abort();
        }
        kivcodec_free(image.data[0]);
    }

    kivcodec_planes view{};
    if (kivcodec_view_pixels(ctx, bytes, stream.size(), &o, &view) == KIVCODEC_OK) {
        requireSize(view, header);
        const std::int64_t need = tightBytes(view);
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        if (view.data[0] < first || need <= 0 || view.data[0] + need > first + stream.size()) std::abort();
    }
    kivcodec_destroy(ctx);
    return 0;
}
