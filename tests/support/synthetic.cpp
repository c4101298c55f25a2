/*
 * Computes test pictures from pixel coordinates alone, so the same arguments give the same bytes
 * on each run. gradients fills the RGBA pixels, with the blue channel supplied by its caller as a
 * function. syntheticRgb drops the alpha of syntheticRgba, and both turboJpeg and syntheticNv21
 * start from that RGB, which lets their results be compared with it. frameHeaderClaiming stands
 * apart: it writes a header without any picture.
 */
#include "synthetic.h"

#include <turbojpeg.h>

#include <cmath>

#include "turbo.h"

namespace kivtest {
namespace {

// Red and green gradients, blue from `blue`, alpha 255 or a pattern of its own.
template <class Blue>
Bytes gradients(int width, int height, bool varyingAlpha, Blue blue) {
    Bytes out(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &out[(static_cast<std::size_t>(y) * width + x) * 4];
            // Dividing by width - 1 makes the last column exactly 255. A picture one pixel wide
            // divides by 1 instead of 0 and stays at 0; the next line does the same for the
            // height.
            p[0] = static_cast<unsigned char>(255 * x / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<unsigned char>(255 * y / (height > 1 ? height - 1 : 1));
            p[2] = blue(x, y);
            // The unequal factors make a swap of x and y show. At x = 10, y = 20 the sum is 330,
            // which wraps to 74.
            p[3] = varyingAlpha ? static_cast<unsigned char>((x * 7 + y * 13) & 255) : 255;
        }
    return out;
}

// The clamp matters at the top of the range: pure blue has a Cb of 255.5, which would round to 256
// and wrap to 0 in the cast.
unsigned char clampRound(double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

}  // namespace

Bytes syntheticRgba(int width, int height, bool varyingAlpha) {
    // The wave stays within 38 to 218, so the cast never wraps. It repeats about every 38 pixels
    // across and every 19 down.
    return gradients(width, height, varyingAlpha,
                     [](int x, int y) { return static_cast<unsigned char>(128 + 90 * std::sin((x + 2 * y) / 6.0)); });
}

Bytes syntheticRgb(int width, int height) {
    const Bytes rgba = syntheticRgba(width, height);
    Bytes rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    // Steps over whole RGBA pixels and leaves out the fourth byte.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

Bytes turboJpeg(int width, int height, int subsampling, int quality) {
    const Bytes rgb = syntheticRgb(width, height);
    return turboCompress(rgb.data(), width, height, TJPF_RGB, subsampling, quality);
}

RgbaImage syntheticPicture(int width, int height, bool withAlpha) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    // Blocks whose column and row numbers add up to an odd number get 200: (8, 0) does, (8, 8)
    // gets 40.
    image.pixels = gradients(width, height, withAlpha,
                             [](int x, int y) { return static_cast<unsigned char>(((x / 8 + y / 8) % 2) ? 200 : 40); });
    return image;
}

Nv21Frame syntheticNv21(int width, int height) {
    const Bytes rgb = syntheticRgb(width, height);
    Nv21Frame frame;
    frame.y.resize(static_cast<std::size_t>(width) * height);
    frame.cb.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    frame.cr.resize(frame.cb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            frame.y[static_cast<std::size_t>(y) * width + x] = clampRound(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            // Chroma comes from the top-left pixel of each 2x2 group, not from an average. In a
            // frame 8 wide, the pixel at x = 6, y = 4 gives index 2 * 4 + 3 = 11.
            if (y % 2 == 0 && x % 2 == 0) {
                const std::size_t c = static_cast<std::size_t>(y / 2) * (width / 2) + x / 2;
                frame.cb[c] = clampRound(128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]);
                frame.cr[c] = clampRound(128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]);
            }
        }
    frame.data = frame.y;
    for (std::size_t c = 0; c < frame.cb.size(); ++c) {
        // NV21 puts Cr before Cb; the other order would be NV12. An 8 x 8 frame ends up with 64 +
        // 2 * 16 = 96 bytes.
        frame.data.push_back(frame.cr[c]);
        frame.data.push_back(frame.cb[c]);
    }
    return frame;
}

Bytes frameHeaderClaiming(int width, int height) {
    // Sizes are stored as two bytes, high one first: 800 becomes 3 and 32. The fields hold up to
    // 65535, and higher bits are lost in the casts.
    const auto high = [](int v) { return static_cast<unsigned char>(v >> 8); };
    const auto low = [](int v) { return static_cast<unsigned char>(v); };
    // clang-format off
    return {0xFF, 0xD8,
            0xFF, 0xC0, 0x00, 0x11, 0x08, high(height), low(height), high(width), low(width),
            0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01,
            0xFF, 0xD9};
    // clang-format on
}

}  // namespace kivtest
