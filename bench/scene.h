// Inputs of one image size, all made from the same photograph: the RGBA frame and, on first
// use, the other layouts and encoded streams the pairs read. Every buffer is prepared before
// any timing starts and shared by both sides of a pair.
#ifndef KIV_BENCH_SCENE_H
#define KIV_BENCH_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kivbench {

using Bytes = std::vector<uint8_t>;

// The photograph decoded once, at its own size, as bytes R, G, B, A.
struct Photo {
    int width = 0, height = 0;
    Bytes rgba;
};

// Decodes a JPEG (TurboJPEG) or PNG (libpng) file; throws std::runtime_error on failure.
Photo loadPhoto(const std::string& path);
std::string defaultPhotoPath();

class Scene {
public:
    Scene(const Photo& photo, int width, int height);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    double pixels() const { return double(mWidth) * mHeight; }

    const Bytes& rgba() const { return mRgba; }  // R, G, B, A
    const Bytes& bgra();                         // B, G, R, A
    const Bytes& rgb8();                         // R, G, B
    const Bytes& i420();                         // Y plane, U plane, V plane (full range)
    void i420Planes(const uint8_t* planes[3]);   // where i420()'s Y, U and V planes start
    const Bytes& nv21();                         // Y plane, then V, U pairs
    const Bytes& nv12();                         // Y plane, then U, V pairs
    const Bytes& yuyv();                         // Y0, U, Y1, V
    const Bytes& jpeg420();                      // baseline 4:2:0 JPEG at quality 85
    const Bytes& png();                          // 8-bit RGBA PNG

private:
    int mWidth, mHeight;
    Bytes mRgba, mBgra, mRgb8, mI420, mNv21, mNv12, mYuyv, mJpeg, mPng;
};

}  // namespace kivbench

#endif
