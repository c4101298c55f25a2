/*
 * Changes a decoded picture in place: an optional turn upright, then the one operation the command
 * names. Apart from the quarter turns, which the toolkit makes on the record itself, each step
 * builds a new record and moves it into the picture only once it is complete, so a failed step
 * keeps the old pixels. The covered region travels with the picture: turning upright moves it
 * along with the pixels, and fitting then scales from it. A covered width of 0 stands for the
 * whole picture.
 */
#include "picture_ops.h"

#include "PXImageOps.h"
#include "fit_scale.h"
#include "jpeg_backend.h"
#include "orientation.h"
#include "turns.h"

namespace kivjpeg {
namespace {

// The turn only picks the path; a quarter turn takes its amount from the angle. 90 clockwise
// becomes 270 for the toolkit, and the modulo brings 360 back to 0.
bool rotate(const Options& opts, Record& img, std::string& error) {
    if (opts.turn != Turn::Rotate90 && opts.turn != Turn::Rotate180 && opts.turn != Turn::Rotate270) {
        Record rgb;
        const PXImage* src = img.get();
        // orientUpright refuses other formats, so they become RGBA first. The local record owns
        // that copy and must outlive src; a failed conversion leaves src null and ends in the
        // error below.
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

bool fit(const Options& opts, Picture& picture, std::string& error) {
    Record& img = picture.image;
    const Region& covered = picture.covered;
    int w = 0, h = 0;
    // The width decides for both sides: when it is 0, the height comes from the image too.
    fitInside(covered.width ? covered.width : img->width, covered.width ? covered.height : img->height, opts.fitWidth,
              opts.fitHeight, w, h);
    Record rgb;
    const PXImage* src = img.get();
    // Grey passes unconverted here, unlike in the mirroring and orienting steps.
    if (src->format != PX_FORMAT_RGB8 && src->format != PX_FORMAT_RGBA && src->format != PX_FORMAT_GREY) {
        rgb.reset(PXImage_copyAndConvert(src, PX_FORMAT_RGBA));
        src = rgb.get();
    }
    Record out = src ? filteredScale(src, picture.covered, w, h) : Record();
    if (!out) {
        error = "cannot scale the picture to " + std::to_string(w) + "x" + std::to_string(h);
        return false;
    }
    img = std::move(out);
    return true;
}

bool scale(const Options& opts, Picture& picture, std::string& error) {
    if (opts.fit) return fit(opts, picture, error);
    Record& img = picture.image;
    Record rgba(img->format == PX_FORMAT_RGBA ? nullptr : PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA));
    // A null rgba means either that the image already was RGBA or that its conversion failed. Both
    // fall back to the image, and the format check that follows tells them apart.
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
    // Widened before adding, so that a large offset and size cannot overflow an int. On a side of
    // 100, offset 10 with size 90 just fits and size 91 is refused.
    if (opts.cropX + static_cast<long long>(opts.cropWidth) > img->width ||
        opts.cropY + static_cast<long long>(opts.cropHeight) > img->height) {
        error = "crop rectangle lies outside the " + std::to_string(img->width) + "x" + std::to_string(img->height) +
                " image";
        return false;
    }
    Record rgba(PXImage_copyAndConvert(img.get(), PX_FORMAT_RGBA));
    Record out(PXImage_createEmpty(opts.cropWidth, opts.cropHeight, PX_FORMAT_RGBA));
    // A failed conversion has no status of its own, so it borrows the unsupported code for the
    // message.
    const int rc = rgba ? PXImage_crop(rgba.get(), out.get(), opts.cropX, opts.cropY) : PX_ERROR_UNSUPPORTED;
    if (rc != 0) {
        error = "cannot crop: " + describeError(rc);
        return false;
    }
    img = std::move(out);
    return true;
}

// [start, start + size) of a side `length` long, seen from its other end.
void flip(double& start, double size, int length) { start = length - start - size; }

// Where `region` of a width x height picture lies once the picture is turned upright from EXIF
// orientation `orientation`.
Region turnedRegion(Region region, int orientation, int width, int height) {
    // An empty region means the whole picture and must stay at zero; a flip would move its start
    // to the far edge.
    if (region.width == 0) return region;
    const bool swaps = orientation >= 5;
    // Orientations 2, 3 and 4 mirror the stored columns, rows or both; 5 to 8 also swap the axes,
    // 6 reversing the stored rows, 7 both, 8 the stored columns.
    if (orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8)
        flip(region.x, region.width, width);
    if (orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7)
        flip(region.y, region.height, height);
    // The swap comes last because the flips measure along the stored sides. With orientation 6 in
    // 100x60, a region at 10,5 of 80x40 first gets y = 60 - 5 - 40 = 15, then becomes 15,10 of
    // 40x80.
    if (swaps) {
        std::swap(region.x, region.y);
        std::swap(region.width, region.height);
    }
    return region;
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
    // Needs the stored width and height, and src may point at the very record that the next line
    // replaces, so this must come first.
    picture.covered = turnedRegion(picture.covered, picture.orientation, src->width, src->height);
    picture.image = std::move(upright);
    picture.orientation = 1;
    return true;
}

}  // namespace

bool transform(const Options& opts, Picture& picture, std::string& error) {
    LibraryCall call(libraryLock());
    // Runs before the command, so crop offsets and fit boxes count in the upright picture.
    if (opts.autoOrient && !autoOrient(picture, error)) return false;
    if (opts.command == "rotate") return rotate(opts, picture.image, error);
    if (opts.command == "scale") return scale(opts, picture, error);
    if (opts.command == "crop") return crop(opts, picture.image, error);
    return true;
}

}  // namespace kivjpeg
