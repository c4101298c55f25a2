// The lossless transforms and the banded PNG writer. Transforms against TurboJPEG's tjTransform
// on the same stream (both on the DCT coefficients through libjpeg; jpegtran itself is a whole
// process, timed by bench/tool_vs_peers.sh). The PNG writer on seven threads against itself on one, the
// same file bytes (checked once per size); PXImage_saveToFile to PNG against the tool's writer.
#include <turbojpeg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "PXImage.h"
#include "PXImageOps.h"
#include "bench/harness.h"
#include "bench/scene.h"
#include "kernels/worker_pool.h"
#include "kivcodec.h"

namespace kivbench {
namespace {

struct TransformState {
    ~TransformState() {
        tjDestroy(tj);
        kivcodec_destroy(ctx);
    }
    tjhandle tj = tjInitTransform();
    kivcodec_context* ctx = kivcodec_create();
};

Trial transformPair(Scene& scene, uint32_t turn, int tjOp) {
    const Bytes& jpeg = scene.jpeg420();
    auto state = std::make_shared<TransformState>();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [&jpeg, state, turn] {
        kivcodec_transform_options o;
        kivcodec_transform_options_init(&o);
        o.turn = turn;
        void* out = nullptr;
        size_t size = 0;
        const int status = kivcodec_transform(state->ctx, jpeg.data(), jpeg.size(), &o, &out, &size);
        kivcodec_free(out);
        return status == KIVCODEC_OK;
    };
    trial.anchor = [&jpeg, state, tjOp] {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjtransform t{};
        t.op = tjOp;
        const int rc = tjTransform(state->tj, jpeg.data(), jpeg.size(), 1, &out, &size, &t, 0);
        tjFree(out);
        return rc == 0;
    };
    return trial;
}

Register rotatePair("lossless", "kivcodec_transform rotate 90", "tjTransform TJXOP_ROT90", 0.95,
                    [](Scene& s) { return transformPair(s, KIVCODEC_TURN_ROTATE_90, TJXOP_ROT90); });
Register flipPair("lossless", "kivcodec_transform flip horizontal", "tjTransform TJXOP_HFLIP", 0.95,
                  [](Scene& s) { return transformPair(s, KIVCODEC_TURN_FLIP_HORIZONTAL, TJXOP_HFLIP); });

bool encodePng(kivcodec_context* ctx, const Bytes& rgb, int w, int h, Bytes* keep) {
    kivcodec_planes image = {PX_FORMAT_RGB8, w, h, {w * 3, 0, 0}, {const_cast<uint8_t*>(rgb.data()), nullptr, nullptr}};
    void* png = nullptr;
    size_t size = 0;
    const int status = kivcodec_encode_png(ctx, &image, nullptr, &png, &size);
    if (keep && png) keep->assign(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + size);
    kivcodec_free(png);
    return status == KIVCODEC_OK;
}

struct PngState {
    ~PngState() { kivcodec_destroy(ctx); }
    kivcodec_context* ctx = kivcodec_create();
    Bytes single, many;
    bool compared = false;
};

// `threads` against one thread, the workers held to each count for the run.
Trial pngThreads(Scene& scene, int threads) {
    const Bytes& rgb = scene.rgb8();
    const int w = scene.width(), h = scene.height();
    auto state = std::make_shared<PngState>();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [&rgb, w, h, state, threads] {
        kiv::setWorkerCountForTesting(threads);
        const bool ok = encodePng(state->ctx, rgb, w, h, state->compared ? nullptr : &state->many);
        kiv::setWorkerCountForTesting(0);
        if (ok && !state->compared && !state->single.empty()) {
            state->compared = true;
            if (state->single != state->many) {
                std::fprintf(stderr, "  PNG %dx%d: the files of %d threads and 1 thread differ\n", w, h, threads);
                return false;
            }
        }
        return ok;
    };
    trial.anchor = [&rgb, w, h, state] {
        kiv::setWorkerCountForTesting(1);
        const bool ok = encodePng(state->ctx, rgb, w, h, state->single.empty() ? &state->single : nullptr);
        kiv::setWorkerCountForTesting(0);
        return ok;
    };
    return trial;
}

Register png7Pair("png", "kivcodec_encode_png RGB, 7 threads", "the same on 1 thread", 3.0,
                  [](Scene& s) { return pngThreads(s, 7); });

// The toolkit's file save of an opaque RGBA record (a copy to the temporary record, the writer,
// the file; RGBA kept) against the tool's PNG writer on the same pixels (opaque alpha dropped)
// with its bytes then written to a file of its own in the same folder: both sides pay for the
// file (open, write, close) and neither for a read back.
Trial saveToFilePng(Scene& scene) {
    struct State {
        ~State() {
            PXImage_destroy(image);
            kivcodec_destroy(ctx);
            unlink(path.c_str());
            unlink(anchorPath.c_str());
        }
        PXImage* image = nullptr;
        kivcodec_context* ctx = kivcodec_create();
        std::string path, anchorPath;
    };
    auto state = std::make_shared<State>();
    const Bytes& rgba = scene.rgba();
    const int w = scene.width(), h = scene.height();
    state->image = PXImage_createWrap(const_cast<uint8_t*>(rgba.data()), w, h, PX_FORMAT_RGBA, int(rgba.size()), 0);
    char name[] = "/tmp/kivbench-saveXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    state->path = std::string(name) + ".png";
    state->anchorPath = std::string(name) + "-anchor.png";
    unlink(name);
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [state] { return state->image && PXImage_saveToFile(state->image, state->path.c_str(), 90) == 0; };
    trial.anchor = [&rgba, w, h, state] {
        kivcodec_planes image = {PX_FORMAT_RGBA,
                                 w,
                                 h,
                                 {w * 4, 0, 0},
                                 {const_cast<uint8_t*>(rgba.data()), nullptr, nullptr}};
        kivcodec_png_options o;  // what the tool's writer asks for
        kivcodec_png_options_init(&o);
        o.flags = KIVCODEC_PNG_OPAQUE_RGB;
        void* png = nullptr;
        size_t size = 0;
        bool ok = kivcodec_encode_png(state->ctx, &image, &o, &png, &size) == KIVCODEC_OK;
        if (ok) {
            FILE* file = std::fopen(state->anchorPath.c_str(), "wb");
            ok = file && std::fwrite(png, 1, size, file) == size;
            if (file) ok = std::fclose(file) == 0 && ok;
        }
        kivcodec_free(png);
        return ok;
    };
    struct stat ourFile {
    }, anchorFile{};
    if (trial.ours() && trial.anchor() && stat(state->path.c_str(), &ourFile) == 0 &&
        stat(state->anchorPath.c_str(), &anchorFile) == 0) {
        char name[160];
        std::snprintf(name, sizeof name,
                      "the tool's PNG writer (RGB), then its file written (files: ours %lld bytes, %lld)",
                      static_cast<long long>(ourFile.st_size), static_cast<long long>(anchorFile.st_size));
        trial.anchorName = name;
    }
    return trial;
}

Register savePair("png", "PXImage_saveToFile PNG of RGBA", "the tool's PNG writer (RGB), then its file written", 1.0,
                  saveToFilePng);

}  // namespace
}  // namespace kivbench
