// The 2D layer's JPEG and PNG codecs on RGBA pixels against TurboJPEG's packed-pixel calls and
// libpng driven directly, with its library's default settings and, for PNG, with ours as well.
#include <dlfcn.h>
#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "bench/harness.h"
#include "bench/libpng_anchor.h"
#include "bench/scene.h"
#include "PXImage.h"
#include "PXImageOps.h"
#include "kernels/worker_pool.h"
#include "platform/skia/Skia.h"

namespace kivbench {
namespace {

// Shared by both JPEG encoders so they do equal work. The "q85" in the registered name is typed by
// hand and must change with it.
constexpr int kQuality = 85;

// Holds a TurboJPEG handle with output buffers allocated before timing. The constructor flag picks
// a compressor or a decompressor, and only the matching method may be called on the object.
struct TurboRgba {
    TurboRgba(Scene& scene, bool compress)
        : handle(compress ? tjInitCompress() : tjInitDecompress()), width(scene.width()), height(scene.height()) {
        if (!handle) throw std::runtime_error("TurboJPEG handle");
        capacity = tjBufSize(width, height, TJSAMP_420);
        out.reset(tjAlloc(int(capacity)));
        pixels.resize(size_t(width) * height * 4);
    }
    ~TurboRgba() { tjDestroy(handle); }
    bool compress(const Bytes& rgba) {
        // TurboJPEG writes the compressed length back into size, so each run starts again from the
        // full capacity. Forbidding reallocation keeps dst equal to the buffer that `out` owns.
        unsigned char* dst = out.get();
        unsigned long size = capacity;
        return tjCompress2(handle, rgba.data(), width, 0, height, TJPF_RGBA, &dst, &size, TJSAMP_420, kQuality,
                           TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) == 0;
    }
    bool decompress(const Bytes& jpeg) {
        return tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height, TJPF_RGBA,
                             TJFLAG_ACCURATEDCT) == 0;
    }
    struct Free {
        void operator()(unsigned char* p) const { tjFree(p); }
    };
    tjhandle handle;
    int width, height;
    unsigned long capacity;
    std::unique_ptr<unsigned char, Free> out;
    Bytes pixels;
};

// Read cursor over a PNG in memory, handed to libpng as its I/O pointer.
struct PngReader {
    const Bytes* in;
    size_t offset;
    static void read(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
        // png_error does not return: it jumps to the setjmp point in libpngDecode, so a short file
        // never reaches the copy.
        if (self->offset + length > self->in->size()) png_error(png, "truncated");
        std::memcpy(data, self->in->data() + self->offset, length);
        self->offset += length;
    }
};

// The caller supplies all memory: rgba needs width * height * 4 bytes and rows at least height
// entries. Keeping the vector outside also means an error jump skips no destructor.
bool libpngDecode(const Bytes& file, uint8_t* rgba, int width, int height, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    PngReader reader{&file, 0};
    png_set_read_fn(png, &reader, PngReader::read);
    png_read_info(png, info);
    // Checked before any pixel is written, because the caller's buffer is sized for exactly these
    // dimensions.
    if (int(png_get_image_width(png, info)) != width || int(png_get_image_height(png, info)) != height)
        png_error(png, "unexpected size");
    // Expansion plus filler brings RGB files to four bytes per pixel with alpha 0xFF, while RGBA
    // files keep their own alpha. The row pointers below assume that layout: at width 640, row 2
    // starts at byte 5120.
    png_set_expand(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    for (int y = 0; y < height; ++y) rows[size_t(y)] = rgba + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The 2D layer's side: a bitmap over the scene's RGBA pixels, encoded into caller memory of the
// worst-case size; decodes give the bitmap pixels of its own, as every caller of the layer gets.
struct LayerCodec {
    LayerCodec(Scene& scene, size_t capacity) : out(capacity) {
        source.setConfig(kiv::skia::SkBitmap::kARGB_8888_Config, scene.width(), scene.height(), 0);
        source.setPixels(const_cast<uint8_t*>(scene.rgba().data()));
    }
    bool encode(kiv::skia::SkImageEncoder::Type type, int quality) {
        kiv::skia::SkMemoryWStream stream(out.data(), out.size());
        const bool ok = kiv::skia::SkImageEncoder::EncodeStream(&stream, source, type, quality) &&
                        stream.bytesWritten() > 0;
        written = stream.bytesWritten();
        return ok;
    }
    static bool decode(const Bytes& data, int width, int height) {
        kiv::skia::SkBitmap bitmap;
        return kiv::skia::SkImageDecoder::DecodeMemory(data.data(), data.size(), &bitmap) && bitmap.width() == width &&
               bitmap.height() == height;
    }
    kiv::skia::SkBitmap source;
    Bytes out;
    size_t written = 0;
};

Trial jpegEncode(Scene& scene) {
    // Shared pointers are used because std::function needs copyable callables and TurboRgba is not
    // copyable. Our buffer takes the 4:4:4 bound, larger than the anchor's 4:2:0 one, so it does
    // not rely on the layer choosing the same subsampling.
    auto ours = std::make_shared<LayerCodec>(scene, tjBufSize(scene.width(), scene.height(), TJSAMP_444));
    auto anchor = std::make_shared<TurboRgba>(scene, true);
    const Bytes& rgba = scene.rgba();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [ours] { return ours->encode(kiv::skia::SkImageEncoder::kJPEG_Type, kQuality); };
    trial.anchor = [anchor, &rgba] { return anchor->compress(rgba); };
    return trial;
}

// 0 threads: as many as the pool gives.
Trial jpegDecode(Scene& scene, int threads) {
    auto anchor = std::make_shared<TurboRgba>(scene, false);
    const Bytes& jpeg = scene.jpeg420();
    const int w = scene.width(), h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [&jpeg, w, h, threads] {
        kiv::setWorkerCountForTesting(threads);
        const bool ok = LayerCodec::decode(jpeg, w, h);
        kiv::setWorkerCountForTesting(0);
        return ok;
    };
    trial.anchor = [anchor, &jpeg] { return anchor->decompress(jpeg); };
    return trial;
}

// The record's JPEG load looks for the one-call decoder in the library's file by name. A program
// linked to that file has it loaded already, so the look-up only counts one more user; this one
// links the library's objects, and without the file held open here every call would load and
// unload the whole file (0.3 ms at 640x480, more than a tenth of the decode).
std::shared_ptr<void> libraryFileHeldOpen() {
    void* handle = dlopen("libkivjpeginterface.so", RTLD_NOW | RTLD_LOCAL);
    return std::shared_ptr<void>(handle, [](void* h) {
        if (h) dlclose(h);
    });
}

// The toolkit's RGBA load of a JPEG: the record's buffer made once, the stream decoded into it.
Trial toolkitJpegDecode(Scene& scene, int threads) {
    auto anchor = std::make_shared<TurboRgba>(scene, false);
    auto library = libraryFileHeldOpen();
    const Bytes& jpeg = scene.jpeg420();
    const int w = scene.width(), h = scene.height();
    std::shared_ptr<PXImage> image(PXImage_createNew(w, h, PX_FORMAT_RGBA), PXImage_destroy);
    if (!image) throw std::runtime_error("no toolkit image");
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [image, library, &jpeg, threads] {
        kiv::setWorkerCountForTesting(threads);
        const int rc = PXImage_decodeFromJpeg(image.get(), jpeg.data(), static_cast<unsigned>(jpeg.size()));
        kiv::setWorkerCountForTesting(0);
        return rc == 0;
    };
    trial.anchor = [anchor, &jpeg] { return anchor->decompress(jpeg); };
    return trial;
}

// The layer's writer filters every row with Paeth at zlib level 2: libpng at the same settings,
// and at its defaults; the anchor's name carries both files' sizes.
Trial pngEncode(Scene& scene, bool sameSettings) {
    auto anchorOut = std::make_shared<Bytes>();
    anchorOut->reserve(scene.rgba().size());
    const uint8_t* rgba = scene.rgba().data();
    const int w = scene.width(), h = scene.height();
    // Room for the stored (uncompressed) worst case: filter byte per row plus zlib's block overhead.
    auto ours = std::make_shared<LayerCodec>(scene, scene.rgba().size() * 2 + size_t(h) + 4096);
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [ours] { return ours->encode(kiv::skia::SkImageEncoder::kPNG_Type, 100); };
    if (sameSettings)
        trial.anchor = [=] { return libpngWith(rgba, w, h, 4, 2, PNG_FILTER_PAETH, *anchorOut); };
    else
        trial.anchor = [=] { return libpngDefaults(rgba, w, h, 4, *anchorOut); };
    if (trial.ours() && trial.anchor()) {
        char sizes[160];
        std::snprintf(sizes, sizeof sizes, "%s (files: ours %zu bytes, libpng %zu)",
                      sameSettings ? "libpng write, level 2 + Paeth" : "libpng write, its defaults", ours->written,
                      anchorOut->size());
        trial.anchorName = sizes;
    }
    return trial;
}

Trial pngDecode(Scene& scene) {
    struct State {
        Bytes pixels;
        std::vector<png_bytep> rows;
    };
    auto state = std::make_shared<State>();
    // libpngDecode indexes the rows without resizing them, so they get their full length here,
    // outside the timing.
    state->rows.resize(size_t(scene.height()));
    state->pixels.resize(scene.rgba().size());
    const Bytes& file = scene.png();
    const int w = scene.width(), h = scene.height();
    Trial trial;
    trial.pixels = scene.pixels();
    trial.ours = [&file, w, h] { return LayerCodec::decode(file, w, h); };
    trial.anchor = [=, &file] { return libpngDecode(file, state->pixels.data(), w, h, state->rows); };
    return trial;
}

Register jpegEncodePair("2d", "2D layer JPEG encode RGBA q85", "tjCompress2 TJPF_RGBA", 0, jpegEncode);
Register jpegDecodePair("2d", "2D layer JPEG decode to RGBA", "tjDecompress2 TJPF_RGBA", 0,
                        [](Scene& s) { return jpegDecode(s, 0); });
Register jpegDecodePair1("2d", "2D layer JPEG decode to RGBA, 1 thread", "tjDecompress2 TJPF_RGBA", 0,
                         [](Scene& s) { return jpegDecode(s, 1); });
Register toolkitDecodePair1("2d", "PXImage_decodeFromJpeg RGBA, 1 thread", "tjDecompress2 TJPF_RGBA, 1 thread", 0,
                            [](Scene& s) { return toolkitJpegDecode(s, 1); });
Register toolkitDecodePair2("2d", "PXImage_decodeFromJpeg RGBA, 2 threads", "tjDecompress2 TJPF_RGBA, 1 thread", 1.2,
                            [](Scene& s) { return toolkitJpegDecode(s, 2); });
Register toolkitDecodePair7("2d", "PXImage_decodeFromJpeg RGBA, 7 threads", "tjDecompress2 TJPF_RGBA, 1 thread", 3.0,
                            [](Scene& s) { return toolkitJpegDecode(s, 7); });
Register pngEncodePair("2d", "2D layer PNG encode RGBA", "libpng write, level 2 + Paeth", 0,
                       [](Scene& s) { return pngEncode(s, true); });
Register pngEncodeDefaultsPair("2d", "2D layer PNG encode RGBA", "libpng write, its defaults", 0,
                               [](Scene& s) { return pngEncode(s, false); });
Register pngDecodePair("2d", "2D layer PNG decode to RGBA", "libpng read", 0, pngDecode);

}  // namespace
}  // namespace kivbench
