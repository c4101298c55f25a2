#include "lossless.h"

#include <turbojpeg.h>

#include "jpeg_file.h"

namespace kivjpeg {
namespace {

struct Handle {
    tjhandle tj = tjInitTransform();
    ~Handle() {
        if (tj) tjDestroy(tj);
    }
};

int operationFor(int clockwiseAngle) {
    switch (clockwiseAngle) {
        case 90: return TJXOP_ROT90;
        case 180: return TJXOP_ROT180;
        case 270: return TJXOP_ROT270;
        default: return TJXOP_NONE;
    }
}

bool run(Handle& h, const std::vector<uint8_t>& jpeg, tjtransform& t, std::vector<uint8_t>& out) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int rc = tjTransform(h.tj, jpeg.data(), jpeg.size(), 1, &buffer, &size, &t, 0);
    if (rc == 0) out.assign(buffer, buffer + size);
    tjFree(buffer);
    return rc == 0;
}

std::string blockText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

Lossless transformLosslessly(const std::vector<uint8_t>& jpeg, const Options& opts, std::vector<uint8_t>& out,
                             std::string& why) {
    Handle h;
    int width = 0, height = 0, subsamp = -1, colourspace = 0;
    if (!h.tj || tjDecompressHeader3(h.tj, jpeg.data(), jpeg.size(), &width, &height, &subsamp, &colourspace) != 0) {
        why = "the sampling allows no lossless transform";
        return Lossless::NotPossible;
    }
    if (static_cast<long long>(width) * height > decodePixelLimit()) {
        why = blockText(width, height) + " is more pixels than the limit of " + std::to_string(decodePixelLimit()) +
              " (KIV_MAX_PIXELS)";
        return Lossless::Failed;
    }
    if (subsamp < 0 || subsamp >= TJ_NUMSAMP) {
        why = "the sampling allows no lossless transform";
        return Lossless::NotPossible;
    }
    const int mcuW = tjMCUWidth[subsamp], mcuH = tjMCUHeight[subsamp];
    tjtransform t{};
    t.options = TJXOPT_PERFECT | (opts.strip ? TJXOPT_COPYNONE : 0);
    if (opts.command == "crop") {
        // A rectangle outside the image fails whichever way it would be cut.
        if (opts.cropX + static_cast<long long>(opts.cropWidth) > width ||
            opts.cropY + static_cast<long long>(opts.cropHeight) > height) {
            why = "crop rectangle lies outside the " + blockText(width, height) + " image";
            return Lossless::Failed;
        }
        if (opts.cropX % mcuW || opts.cropY % mcuH) {
            why = "the crop does not start on the " + blockText(mcuW, mcuH) + " block grid";
            return Lossless::NotPossible;
        }
        t.options = TJXOPT_CROP | (opts.strip ? TJXOPT_COPYNONE : 0);
        t.r = tjregion{opts.cropX, opts.cropY, opts.cropWidth, opts.cropHeight};
        if (run(h, jpeg, t, out)) return Lossless::Done;
        why = tjGetErrorStr2(h.tj);
        return Lossless::NotPossible;
    }
    t.op = operationFor(opts.angle);
    if (run(h, jpeg, t, out)) return Lossless::Done;
    if (opts.trim) {
        // The partial blocks at the edges cannot move losslessly: drop them.
        t.options = TJXOPT_TRIM | (opts.strip ? TJXOPT_COPYNONE : 0);
        if (run(h, jpeg, t, out)) return Lossless::Done;
    }
    why = "its " + blockText(width, height) + " size is not a whole number of " + blockText(mcuW, mcuH) +
          " blocks (--trim drops the partial edge blocks instead)";
    return Lossless::NotPossible;
}

}  // namespace kivjpeg
