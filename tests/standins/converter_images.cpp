/*
 * Cuts the middle out of a decoded photograph into a BGRA record whose alpha differs from pixel to
 * pixel, or gives null when the picture cannot be decoded or is smaller than asked.
 */
#include "converter_images.h"

#include <turbojpeg.h>

#include <cstring>

#include "test_files.h"
#include "turbo.h"

namespace kivtest {

Record photoBgra(int w, int h) {
    std::vector<std::string> sources = photographs();
    // Added last, so front() picks it only when photographs() finds nothing.
    sources.push_back(kivtest::testdataPath("ijg/testorig.jpg"));
    std::vector<uint8_t> bgra;
    int pw = 0, ph = 0;
    if (!turboDecode(kivtest::readFile(sources.front()), TJPF_BGRA, bgra, pw, ph) || pw < w || ph < h) return nullptr;
    Record img(PXImage_createNew(w, h, PX_FORMAT_BGRA));
    const int x0 = (pw - w) / 2, y0 = (ph - h) / 2;
    for (int y = 0; y < h; ++y)
        memcpy(img->data + static_cast<size_t>(y) * w * 4, &bgra[(static_cast<size_t>(y + y0) * pw + x0) * 4],
               static_cast<size_t>(w) * 4);
    // Varied alpha, so that dropping or keeping it shows.
    for (size_t i = 3; i < static_cast<size_t>(w) * h * 4; i += 4) img->data[i] = static_cast<uint8_t>(i * 7);
    return img;
}


}  // namespace kivtest
