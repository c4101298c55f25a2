#include "picture_ops.h"

#include "PXImageOps.h"
#include "fit_scale.h"
#include "jpeg_backend.h"
#include "orientation.h"
#include "turns.h"

namespace kivjpeg {
namespace {

bool rotate(const Options& opts, Record& img, std::string& error) {
    if (opts.turn != Turn::Rotate90 && opts.turn != Turn::Rotate180 && opts.turn != Turn::Rotate270) {
        Record rgb;
        const PXImage* src = img.get();
        if (src->format != PX_FORMAT_RGB8 && src->format != PX_FORMAT_RGBA) {
            rgb.reset(PXImage_copyAndConvert(src, PX_FORMAT_RGBA));
            src = rgb.get();
        }
        Record mirrored = src ? orientUpright(src, orientationForTurn(opts.turn)) : Record();
        if (!mirrored) {
            error = "cannot mirror the picture";
            return false;
        }
        img = std::move(mirrored);
        return true;
    }
    // The toolkit turns counter-clockwise for positive angles; the tool, like convert's -rotate,
    // clockwise.
    const int rc = PXImage_rotate(img.get(), (360 - opts.angle) % 360);
    if (rc != 0) error = "cannot rotate: " + describeError(rc);
    return rc == 0;
}

bool fit(const Options& opts, Record& img, std::string& error) {
    int w = 0, h = 0;
    fitInside(img->width, img->height, opts.fitWidth, opts.fitHeight, w, h);
    Record rgb;
    const PXImage* src = img.get();
    if (src->format != PX_FORMAT_RGB8 && src->format != PX_FORMAT_RGBA) {
        rgb.reset(PXImage_copyAndConvert(src, PX_FORMAT_RGBA));
        src = rgb.get();
    }
    Record out = src ? filteredScale(src, w, h) : Record();
    if (!out) {
        error = "cannot scale the picture to " + std::to_string(w) + "x" + std::to_string(h);
        return false;
    }
    img = std::move(out);
    return true;
}

bool scale(const Options& opts, Record& img, std::string& error) {
    if (opts.fit) return fit(opts, img, error);
    Record rgba(img->format == PX_FORMAT_RGBA ? nullptr : PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA));
    const PXImage* src = rgba ? rgba.get() : img.get();
    if (src->format != PX_FORMAT_RGBA) {
        error = "cannot scale " + formatName(img->format) + " pixels";
        return false;
    }
    Record out(PXImage_createEmpty(opts.resizeWidth, opts.resizeHeight, PX_FORMAT_RGBA));
    const int rc = PXImage_scale(src, out.get());
    if (rc != 0) {
        error = "cannot scale: " + describeError(rc);
        return false;
    }
    img = std::move(out);
    return true;
}

bool crop(const Options& opts, Record& img, std::string& error) {
    if (opts.cropX + static_cast<long long>(opts.cropWidth) > img->width ||
        opts.cropY + static_cast<long long>(opts.cropHeight) > img->height) {
        error = "crop rectangle lies outside the " + std::to_string(img->width) + "x" + std::to_string(img->height) +
                " image";
        return false;
    }
    Record rgba(PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA));
    Record out(PXImage_createEmpty(opts.cropWidth, opts.cropHeight, PX_FORMAT_RGBA));
    const int rc = rgba ? PXImage_crop(rgba.get(), out.get(), opts.cropX, opts.cropY) : PX_ERROR_UNSUPPORTED;
    if (rc != 0) {
        error = "cannot crop: " + describeError(rc);
        return false;
    }
    img = std::move(out);
    return true;
}

bool autoOrient(Picture& picture, std::string& error) {
    if (picture.orientation <= 1) return true;
    Record rgb;
    const PXImage* src = picture.image.get();
    if (src->format != PX_FORMAT_RGB8 && src->format != PX_FORMAT_RGBA) {
        rgb.reset(PXImage_copyAndConvert(src, PX_FORMAT_RGBA));
        src = rgb.get();
    }
    Record upright = src ? orientUpright(src, picture.orientation) : Record();
    if (!upright) {
        error = "cannot turn the picture upright";
        return false;
    }
    picture.image = std::move(upright);
    picture.orientation = 1;
    return true;
}

}  // namespace

bool transform(const Options& opts, Picture& picture, std::string& error) {
    LibraryCall call(libraryLock());
    if (opts.autoOrient && !autoOrient(picture, error)) return false;
    if (opts.command == "rotate") return rotate(opts, picture.image, error);
    if (opts.command == "scale") return scale(opts, picture.image, error);
    if (opts.command == "crop") return crop(opts, picture.image, error);
    return true;
}

}  // namespace kivjpeg
