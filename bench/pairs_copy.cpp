// Crop and draw against memcpy of the same bytes, and memcpy of a whole RGBA frame as the
// machine's bandwidth line.
#include <cstring>
#include <memory>

#include "bench/harness.h"
#include "bench/scene.h"

namespace kivbench {
namespace {

struct Target {
    explicit Target(size_t size) : bytes(size) {}
    Bytes bytes;
};

// The rectangle moved by crop and draw: the frame less a 16-pixel margin on every side, so that
// every row copy starts and ends inside a wider row.
constexpr int kMargin = 16;

size_t innerBytes(const Scene& scene, int bytesPerPixel) {
    return size_t(scene.width() - 2 * kMargin) * (scene.height() - 2 * kMargin) * bytesPerPixel;
}

Trial memcpyOf(size_t bytes, double pixels, const uint8_t* src) {
    auto out = std::make_shared<Target>(bytes);
    Trial trial;
    trial.pixels = pixels;
    trial.anchor = [=] {
        std::memcpy(out->bytes.data(), src, bytes);
        return true;
    };
    return trial;
}

Trial cropRgba(Scene& scene) {
    const double pixels = double(scene.width() - 2 * kMargin) * (scene.height() - 2 * kMargin);
    return memcpyOf(innerBytes(scene, 4), pixels, scene.rgba().data());
}

Trial cropNv21(Scene& scene) {
    const double pixels = double(scene.width() - 2 * kMargin) * (scene.height() - 2 * kMargin);
    return memcpyOf(size_t(pixels) * 3 / 2, pixels, scene.nv21().data());
}

Trial drawRgba(Scene& scene) { return cropRgba(scene); }
Trial drawNv21(Scene& scene) { return cropNv21(scene); }

Trial frameCopy(Scene& scene) {
    auto out = std::make_shared<Target>(scene.rgba().size());
    const uint8_t* src = scene.rgba().data();
    const size_t bytes = scene.rgba().size();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [=] {
        std::memcpy(out->bytes.data(), src, bytes);
        return true;
    };
    return trial;
}

Register crop1("copy", "PXImage_crop RGBA", "memcpy of the same bytes", 0.9, cropRgba);
Register crop2("copy", "PXImage_crop NV21", "memcpy of the same bytes", 0.9, cropNv21);
Register draw1("copy", "PXImage_drawImage RGBA", "memcpy of the same bytes", 0.9, drawRgba);
Register draw2("copy", "PXImage_drawImage NV21", "memcpy of the same bytes", 0.9, drawNv21);
Register bandwidth("copy", "memcpy RGBA frame (bandwidth line)", "-", 0, frameCopy);

}  // namespace
}  // namespace kivbench
