/*
 * Turns a photograph into the inputs of the benchmarks: a JPEG or PNG file is decoded to RGBA,
 * cropped and scaled to the scene's size, then converted on demand. Each getter fills its own
 * member on the first call and afterwards returns a reference to it. NV21, NV12 and YUYV are
 * repacked from the I420 planes and so share the same chroma samples, while the other layouts and
 * the compressed files come from the RGBA. The lazy filling takes no lock, so a getter's first
 * call must not race with another. Failures to read, decode or compress are thrown as
 * std::runtime_error.
 */
#include "bench/scene.h"

#include <png.h>
#include <turbojpeg.h>

#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace kivbench {
namespace {

Bytes readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators hand over raw bytes; formatted extraction would skip those that look
    // like whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Photo decodeJpegPhoto(const Bytes& file) {
    tjhandle tj = tjInitDecompress();
    Photo photo;
    int subsampling = 0, colorspace = 0;
    // The header is read first because the pixel buffer must be sized from its width and height
    // before decoding.
    if (tjDecompressHeader3(tj, file.data(), file.size(), &photo.width, &photo.height, &subsampling, &colorspace) !=
        0) {
        tjDestroy(tj);
        throw std::runtime_error("not a JPEG photograph");
    }
    photo.rgba.resize(size_t(photo.width) * photo.height * 4);
    const int status = tjDecompress2(tj, file.data(), file.size(), photo.rgba.data(), photo.width, 0, photo.height,
                                     TJPF_RGBA, TJFLAG_ACCURATEDCT);
    // The handle has no owner object, so it is destroyed before the status is checked and possibly
    // thrown on.
    tjDestroy(tj);
    if (status != 0) throw std::runtime_error("JPEG photograph does not decode");
    return photo;
}

Photo decodePngPhoto(const Bytes& file) {
    png_image image;
    // libpng's simplified API requires the structure zeroed, with its version set, before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        throw std::runtime_error("not a PNG photograph");
    // Must come after the begin call, which stores the file's own format here, and before
    // PNG_IMAGE_SIZE, which depends on it. Overwriting it makes libpng convert whatever the file
    // holds to 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    Photo photo;
    photo.width = int(image.width);
    photo.height = int(image.height);
    photo.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, photo.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("PNG photograph does not decode");
    }
    return photo;
}

// The largest centred window of the photograph with the target's aspect ratio, box-filtered to
// the target size: real content at every size, never stretched.
Bytes resizeToFill(const Photo& photo, int width, int height) {
    int cropW = photo.width, cropH = photo.height;
    // Compares the two aspect ratios by cross-multiplying in 64 bits, and trims only the side that
    // is too long. A 4000x3000 photograph for 1920x1080 keeps its width and is cut to 2250 rows,
    // starting at row 375.
    if (int64_t(cropW) * height > int64_t(cropH) * width)
        cropW = int(int64_t(cropH) * width / height);
    else
        cropH = int(int64_t(cropW) * height / width);
    const int left = (photo.width - cropW) / 2, top = (photo.height - cropH) / 2;
    // The window is not copied out: it is a pointer into the photograph, so the scaler must be
    // given the full photograph's stride and not the window's.
    const uint8_t* window = photo.rgba.data() + (size_t(top) * photo.width + left) * 4;
    Bytes out(size_t(width) * height * 4);
    // The scaler treats the four bytes of a pixel alike, so the channel order does not matter.
    libyuv::ARGBScale(window, photo.width * 4, cropW, cropH, out.data(), width * 4, width, height, libyuv::kFilterBox);
    return out;
}

}  // namespace

std::string defaultPhotoPath() { return "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"; }

Photo loadPhoto(const std::string& path) {
    const Bytes file = readWholeFile(path);
    // A JPEG starts with the bytes FF D8. Everything else, an empty file included, goes to the PNG
    // decoder, which throws if it is not one.
    if (file.size() > 2 && file[0] == 0xFF && file[1] == 0xD8) return decodeJpegPhoto(file);
    return decodePngPhoto(file);
}

Scene::Scene(const Photo& photo, int width, int height)
    : mWidth(width), mHeight(height), mRgba(resizeToFill(photo, width, height)) {}

const Bytes& Scene::bgra() {
    // An empty vector means not built yet. Once filled it is not resized again, so pointers taken
    // from the result stay valid as long as the scene does.
    if (mBgra.empty()) {
        mBgra.resize(mRgba.size());
        // Swapping bytes 0 and 2 is its own inverse: R,G,B,A becomes B,G,R,A.
        libyuv::ABGRToARGB(mRgba.data(), mWidth * 4, mBgra.data(), mWidth * 4, mWidth, mHeight);
    }
    return mBgra;
}

const Bytes& Scene::rgb8() {
    if (mRgb8.empty()) {
        mRgb8.resize(size_t(mWidth) * mHeight * 3);
        // libyuv's ARGB is bytes B,G,R,A and its RGB24 bytes B,G,R: the first three bytes of
        // each pixel are kept in order, which turns R,G,B,A into R,G,B.
        libyuv::ARGBToRGB24(mRgba.data(), mWidth * 4, mRgb8.data(), mWidth * 3, mWidth, mHeight);
    }
    return mRgb8;
}

const Bytes& Scene::i420() {
    if (mI420.empty()) {
        // Holds for even sides only, as the strides below are mWidth / 2. 1920x1080 gives 2073600
        // luma bytes and 518400 for each chroma plane.
        const size_t lumaSize = size_t(mWidth) * mHeight, chromaSize = lumaSize / 4;
        mI420.resize(lumaSize + 2 * chromaSize);
        uint8_t* y = mI420.data();
        uint8_t* u = y + lumaSize;
        uint8_t* v = u + chromaSize;
        libyuv::ABGRToJ420(mRgba.data(), mWidth * 4, y, mWidth, u, mWidth / 2, v, mWidth / 2, mWidth, mHeight);
    }
    return mI420;
}

void Scene::i420Planes(const uint8_t* planes[3]) {
    const size_t lumaSize = size_t(mWidth) * mHeight;
    // Goes through the getter so that the planes are built if needed. The pointers lead into the
    // scene's buffer and are not the caller's to free.
    planes[0] = i420().data();
    planes[1] = planes[0] + lumaSize;
    planes[2] = planes[1] + lumaSize / 4;
}

const Bytes& Scene::nv21() {
    if (mNv21.empty()) {
        const Bytes& planes = i420();
        const size_t lumaSize = size_t(mWidth) * mHeight, chromaSize = lumaSize / 4;
        mNv21.resize(lumaSize + 2 * chromaSize);
        std::memcpy(mNv21.data(), planes.data(), lumaSize);
        const uint8_t* u = planes.data() + lumaSize;
        // V lies one chroma plane after U and is passed first, which gives the V,U order of NV21.
        libyuv::MergeUVPlane(u + chromaSize, mWidth / 2, u, mWidth / 2, mNv21.data() + lumaSize, mWidth, mWidth / 2,
                             mHeight / 2);
    }
    return mNv21;
}

const Bytes& Scene::nv12() {
    if (mNv12.empty()) {
        const Bytes& planes = i420();
        const size_t lumaSize = size_t(mWidth) * mHeight, chromaSize = lumaSize / 4;
        mNv12.resize(lumaSize + 2 * chromaSize);
        std::memcpy(mNv12.data(), planes.data(), lumaSize);
        const uint8_t* u = planes.data() + lumaSize;
        libyuv::MergeUVPlane(u, mWidth / 2, u + chromaSize, mWidth / 2, mNv12.data() + lumaSize, mWidth, mWidth / 2,
                             mHeight / 2);
    }
    return mNv12;
}

const Bytes& Scene::yuyv() {
    if (mYuyv.empty()) {
        const Bytes& planes = i420();
        const size_t lumaSize = size_t(mWidth) * mHeight, chromaSize = lumaSize / 4;
        mYuyv.resize(lumaSize * 2);
        const uint8_t* u = planes.data() + lumaSize;
        // Two bytes per pixel: each chroma row serves two picture rows, because YUY2 has chroma on
        // every line.
        libyuv::I420ToYUY2(planes.data(), mWidth, u, mWidth / 2, u + chromaSize, mWidth / 2, mYuyv.data(), mWidth * 2,
                           mWidth, mHeight);
    }
    return mYuyv;
}

const Bytes& Scene::jpeg420() {
    if (mJpeg.empty()) {
        tjhandle tj = tjInitCompress();
        // Left null so that TurboJPEG allocates the output itself. That memory has to go back
        // through tjFree, so the bytes are copied into the vector first.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const int status = tjCompress2(tj, mRgba.data(), mWidth, 0, mHeight, TJPF_RGBA, &out, &size, TJSAMP_420, 85,
                                       TJFLAG_ACCURATEDCT);
        if (status == 0) mJpeg.assign(out, out + size);
        tjFree(out);
        tjDestroy(tj);
        if (status != 0) throw std::runtime_error("cannot prepare the JPEG input");
    }
    return mJpeg;
}

const Bytes& Scene::png() {
    if (mPng.empty()) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(mWidth);
        image.height = png_uint_32(mHeight);
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // Asks only for the size; the second call below does the writing.
        if (!png_image_write_get_memory_size(image, size, 0, mRgba.data(), 0, nullptr))
            throw std::runtime_error("cannot size the PNG input");
        mPng.resize(size);
        if (!png_image_write_to_memory(&image, mPng.data(), &size, 0, mRgba.data(), 0, nullptr))
            throw std::runtime_error("cannot prepare the PNG input");
        // Trims the vector to the byte count that the write reported.
        mPng.resize(size);
    }
    return mPng;
}

}  // namespace kivbench
