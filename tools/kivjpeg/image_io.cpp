#include "image_io.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PXImageOps.h"
#include "exif_geometry.h"
#include "exif_orientation.h"
#include "fit_scale.h"
#include "jpeg_backend.h"
#include "png_file.h"
#include "raster_file.h"

namespace kivjpeg {
namespace {

// A segment's length field holds at most 65535 and counts its own two bytes: 65535 - 2 - 14 =
// 65519.
constexpr size_t kIccChunkBytes = 65519;  // an APP2 segment's room after its 14-byte tag

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "a.d/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext;
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

bool isRgbFamily(unsigned f) { return PXImage_formatFamily(f) == PX_FAMILY_RGB; }

bool loadRaw(const std::vector<uint8_t>& data, const Options& opts, Picture& picture, std::string& error) {
    const int need = PXImage_requiredSize(opts.rawWidth, opts.rawHeight, opts.format);
    if (need <= 0) {
        error = sizeText(opts.rawWidth, opts.rawHeight) + " is not possible in " + formatName(opts.format);
        return false;
    }
    if (data.size() != static_cast<size_t>(need)) {
        error = "is " + std::to_string(data.size()) + " bytes, but --size " + sizeText(opts.rawWidth, opts.rawHeight) +
                " --format " + formatName(opts.format) + " needs " + std::to_string(need);
        return false;
    }
    // The frame is used where it was read, not copied: the bytes stay alive for the whole job, and
    // the operations on it work in the record's own buffer.
    Record img(
        PXImage_createWrap(const_cast<uint8_t*>(data.data()), opts.rawWidth, opts.rawHeight, opts.format, need, 0));
    if (!img) {
        error = "out of memory";
        return false;
    }
    picture.image = std::move(img);
    picture.kind = Kind::Raw;
    picture.grey = opts.format == PX_FORMAT_GREY;
    return true;
}

// For --fit: how much libjpeg may shrink the picture while decoding it, the last step being
// the averaging scale. The box is compared with the picture as it will stand.
int shrinkFor(const JpegHeader& header, const Options& opts) {
    if (opts.command != "scale" || !opts.fit) return 1;
    const bool turned = opts.autoOrient && header.orientation >= 5;
    const int w = turned ? header.height : header.width, h = turned ? header.width : header.height;
    int targetW = 0, targetH = 0;
    fitInside(w, h, opts.fitWidth, opts.fitHeight, targetW, targetH);
    return shrinkOnLoad(w, h, targetW, targetH);
}

// The YUV layout a decode can give straight from the JPEG's coded planes, 0 when the picture
// must go through RGB (a side the layout cannot hold, or no such layout asked for).
unsigned codedLayoutFor(const JpegHeader& header, const Options& opts, unsigned wanted, int& evenPart) {
    evenPart = 0;
    const bool yuv420 = isYuv420(wanted);
    const bool packed = wanted == PX_FORMAT_YUYV || wanted == PX_FORMAT_YVYU;
    if (!(yuv420 || packed) || opts.autoOrient || opts.backend != Backend::Auto || opts.scaleEighths != 8 || opts.grey)
        return 0;
    const bool oddWidth = header.width % 2 != 0, oddHeight = header.height % 2 != 0;
    if (packed) return oddWidth ? 0 : wanted;
    if (oddWidth || oddHeight) {
        if (!opts.even || header.width < 2 || header.height < 2) return 0;
        evenPart = 1;
    }
    return wanted;
}

bool loadJpeg(const std::vector<uint8_t>& data, const Options& opts, unsigned wanted, Picture& picture,
              std::string& error) {
    JpegHeader header;
    if (!readJpegHeader(data, header, error)) {
        error = "cannot decode: " + error;
        return false;
    }
    picture.segments = header.segments;
    picture.iccProfile = header.iccProfile;
    picture.orientation = header.orientation;
    picture.kind = Kind::Jpeg;
    picture.density = header.density;
    if (opts.backend == Backend::Auto) {
        bool decoded;
        int evenPart = 0;
        if (const unsigned coded = codedLayoutFor(header, opts, wanted, evenPart)) {
            decoded = decodeWithCodec(data, coded, opts.scaleEighths, evenPart, picture.image, picture.warnings, error,
                                      opts.dct);
        } else {
            // --grey takes libjpeg's luma, as djpeg -grayscale does; a grey picture bound for grey
            // samples is decoded as them, not spread over three channels first.
            picture.grey = header.colourSpace == "grey" || opts.grey;
            // Raw pixels of another RGB order are decoded in that order, not converted afterwards.
            const bool greyOut = opts.grey || (picture.grey && wanted == PX_FORMAT_GREY);
            const bool rgbOut = !greyOut && wanted && isRgbFamily(wanted) && !opts.autoOrient;
            const unsigned format = greyOut ? PX_FORMAT_GREY : rgbOut ? wanted : PX_FORMAT_RGB8;
            const int eighths = opts.scaleEighths != 8 ? opts.scaleEighths : 8 / shrinkFor(header, opts);
            decoded = decodeWithCodec(data, format, eighths, 0, picture.image, picture.warnings, error, opts.dct);
            if (eighths != 8) picture.covered = {0, 0, header.width * eighths / 8.0, header.height * eighths / 8.0};
        }
        if (!decoded) error = "cannot decode: " + error;
        return decoded;
    }
    // Every chosen backend: the library's codec of that kind decodes.
    picture.image.reset(decodeJpeg(data, opts.backend, error));
    return picture.image != nullptr;
}

bool loadPng(const std::vector<uint8_t>& data, Picture& picture, std::string& error) {
    PngHeader header;
    if (!readPngHeader(data, header, error)) return false;
    picture.kind = Kind::Png;
    picture.grey = header.colour == "grey";
    picture.iccProfile = header.iccProfile;
    JpegWarnings warnings;
    // Some writers (ImageMagick) put the eXIf chunk after the image data: the decode's list has it.
    if (!decodeWithCodec(data, PX_FORMAT_RGBA, 8, 0, picture.image, warnings, error, 0, &picture.segments)) {
        error = "cannot decode: " + error;
        return false;
    }
    for (const JpegSegment& s : picture.segments)
        if (isExifPayload(s.payload)) picture.orientation = exifOrientation(s.payload);
    return true;
}

bool loadPipeFormat(const std::vector<uint8_t>& data, Picture& picture, std::string& error) {
    picture.kind = kindOfData(data);
    const bool read = loadRaster(data, picture.image, picture.warnings, picture.density, error);
    if (read) picture.grey = picture.image->format == PX_FORMAT_GREY;
    return read;
}

// `img` in an RGB-family layout the writers take, converted when it is in another.
const PXImage* asRgb(const PXImage* img, Record& holder, std::string& error) {
    // The result is either `img` itself, uncopied, or the image kept in `holder`, so both must
    // outlive the use of the pointer. Null means the conversion failed and `error` is set.
    if (img->format == PX_FORMAT_RGB8 || img->format == PX_FORMAT_RGBA) return img;
    LibraryCall call(libraryLock());
    holder.reset(PXImage_copyAndConvert(img, PX_FORMAT_RGBA));
    if (!holder) error = "cannot convert the picture's " + formatName(img->format) + " pixels to RGB";
    return holder.get();
}

// APP2 segments carrying an ICC profile, for a JPEG written from a PNG source.
std::vector<JpegSegment> iccSegments(const std::vector<uint8_t>& profile) {
    std::vector<JpegSegment> segments;
    // Rounds up: a profile of 100000 bytes needs 2 segments, of 65519 and 34481 bytes.
    const size_t count = (profile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
    // Segment number and count take one byte each, so a profile needing more than 255 segments is
    // left out whole, without an error. An empty profile gives no segments.
    if (count == 0 || count > 255) return segments;
    for (size_t i = 0; i < count; ++i) {
        JpegSegment s;
        s.marker = 0xE2;
        static const char tag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
        s.payload.assign(tag, tag + 12);
        // Segments are numbered from 1, followed by the total, so that a reader can join the parts
        // in order.
        s.payload.push_back(static_cast<uint8_t>(i + 1));
        s.payload.push_back(static_cast<uint8_t>(count));
        const size_t from = i * kIccChunkBytes, to = std::min(profile.size(), from + kIccChunkBytes);
        s.payload.insert(s.payload.end(), profile.begin() + from, profile.begin() + to);
        segments.push_back(std::move(s));
    }
    return segments;
}

bool sourceMetadata(const Picture& picture, const Options& opts, std::vector<JpegSegment>& segments,
                    std::string& error);

// The segments a JPEG output carries, --comment's last. Pixels turned upright must not be turned again by a
// viewer: --auto-orient sets the Orientation of every EXIF block to 1.
bool metadataFor(const Picture& picture, const Options& opts, std::vector<JpegSegment>& segments, std::string& error) {
    segments.clear();
    if (!sourceMetadata(picture, opts, segments, error)) return false;
    if (opts.commentGiven) {
        JpegSegment com;
        com.marker = 0xFE;
        com.payload.assign(opts.comment.begin(), opts.comment.end());
        segments.push_back(std::move(com));
    }
    return true;
}

// The source's own segments as the output keeps them: a JPEG's as they are, a PNG's EXIF and XMP
// with its ICC profile after them.
bool sourceMetadata(const Picture& picture, const Options& opts, std::vector<JpegSegment>& segments,
                    std::string& error) {
    if (opts.strip) return true;
    segments = picture.segments;
    if (picture.kind != Kind::Jpeg) {
        std::vector<JpegSegment> icc = iccSegments(picture.iccProfile);
        segments.insert(segments.end(), icc.begin(), icc.end());
    }
    // The pixel size the EXIF block records follows a crop, a turn or a thumbnail.
    for (auto& s : segments)
        if (s.marker == 0xE1 && isExifPayload(s.payload))
            exifSetPixelSize(s.payload, picture.image->width, picture.image->height);
    if (!opts.autoOrient) return true;
    for (auto& s : segments)
        if (s.marker == 0xE1 && isExifPayload(s.payload) && !exifResetOrientation(s.payload)) {
            error = "cannot set the EXIF orientation to 1";
            return false;
        }
    return true;
}

// Checks a JPEG written with --auto-orient: every EXIF block it carries reads orientation 1
// or none.
bool readsUpright(const std::vector<uint8_t>& jpeg, std::string& error) {
    JpegHeader written;
    if (!readJpegHeader(jpeg, written, error)) return false;
    for (const auto& s : written.segments) {
        const int value = s.marker == 0xE1 && isExifPayload(s.payload) ? exifOrientation(s.payload) : 0;
        if (value > 1) {
            error = "the written EXIF still gives orientation " + std::to_string(value);
            return false;
        }
    }
    return true;
}

// `jpeg` with `segments` after its SOI and JFIF header, for streams the library wrote.
std::vector<uint8_t> withSegments(const std::vector<uint8_t>& jpeg, const std::vector<JpegSegment>& segments) {
    if (segments.empty() || jpeg.size() < 4) return jpeg;
    size_t at = 2;
    // The length counts its own two bytes but not the marker, and starts at byte 4: a JFIF header
    // of length 16 ends at 4 + 16 = 20. Without that header the segments go right after the two
    // SOI bytes.
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() >= 6) at = 4 + ((size_t{jpeg[4]} << 8) | jpeg[5]);
    // A header length that runs past the data returns the stream unchanged, without the segments.
    if (at > jpeg.size()) return jpeg;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
    for (const auto& s : segments) {
        // Includes the two length bytes and is written high byte first, so a payload may have at
        // most 65533 bytes.
        const size_t length = s.payload.size() + 2;
        out.insert(out.end(), {0xFF, static_cast<uint8_t>(s.marker), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length & 0xFF)});
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
    return out;
}

// libjpeg's own colour conversion and chroma averaging, or one grey component.
// Whether the codec interface takes the record's own buffer as it lies: every RGB order and grey,
// and the YUV layouts where the record's planes have the sides the layout needs.
bool codecTakesAsIs(const PXImage* img) {
    if (isRgbFamily(img->format) || img->format == PX_FORMAT_GREY) return true;
    if (isYuv420(img->format)) return img->width % 2 == 0 && img->height % 2 == 0;
    if (img->format == PX_FORMAT_YUYV || img->format == PX_FORMAT_YVYU) return img->width % 2 == 0;
    return false;
}

// The library's codec interface: RGB through libjpeg's colour conversion and chroma averaging,
// YUV through its planes, or one grey component.
bool encodeWithCodec(const Picture& picture, const Options& opts, const std::vector<JpegSegment>& segments,
                     std::vector<uint8_t>& jpeg, std::string& error) {
    Record holder;
    const PXImage* img = picture.image.get();
    if (!codecTakesAsIs(img)) img = asRgb(img, holder, error);
    JpegChoices choices;
    choices.quality = opts.quality;
    choices.sampling = opts.sampling;
    choices.progressive = opts.progressive;
    choices.optimize = opts.optimize;
    choices.grey = picture.grey || opts.grey;
    choices.restartRows = opts.restartRows;
    choices.dct = opts.dct;
    // cjpeg keeps the density a BMP states; other sources are written at JFIF's 1:1.
    if (picture.kind == Kind::Bmp) choices.density = picture.density;
    return img && encodeJpegFile(img, choices, segments, jpeg, error);
}

bool writeJpeg(const Picture& picture, const Options& opts, OutputFile& file, std::string& error) {
    const PXImage* img = picture.image.get();
    std::vector<JpegSegment> segments;
    if (!metadataFor(picture, opts, segments, error)) return false;
    std::vector<uint8_t> jpeg;
    if (opts.backend == Backend::Auto) {
        if (!encodeWithCodec(picture, opts, segments, jpeg, error)) return false;
    } else {
        std::vector<uint8_t> plain;
        if (!encodeJpeg(img, opts.backend, opts.quality, plain, error)) return false;
        jpeg = withSegments(plain, segments);
    }
    if (opts.autoOrient && !segments.empty() && !readsUpright(jpeg, error)) return false;
    return file.write(jpeg.data(), jpeg.size());
}

// The picture's pixels, or for --grey of a colour picture its luma through the toolkit.
const PXImage* greyIfAsked(const Picture& picture, const Options& opts, Record& holder, std::string& error) {
    if (!opts.grey || picture.grey) return picture.image.get();
    LibraryCall call(libraryLock());
    holder.reset(PXImage_copyAndConvert(picture.image.get(), PX_FORMAT_GREY));
    if (!holder) error = "cannot convert the picture's " + formatName(picture.image->format) + " pixels to grey";
    return holder.get();
}

bool writePngFile(const Picture& picture, const Options& opts, OutputFile& file, std::string& error) {
    Record greyHolder, holder;
    const PXImage* src = greyIfAsked(picture, opts, greyHolder, error);
    const PXImage* rgb = src ? asRgb(src, holder, error) : nullptr;
    if (!rgb) return false;
    PngChoices choices;
    choices.level = opts.pngLevel;
    choices.grey = picture.grey || opts.grey;
    std::vector<JpegSegment> metadata;
    if (!opts.strip) {
        choices.iccProfile = &picture.iccProfile;
        if (!sourceMetadata(picture, opts, metadata, error)) return false;
        choices.metadata = &metadata;
    }
    return writePng(rgb, choices, file, error);
}

// PNM and BMP hold no metadata; a grey picture (or --grey) is written with one channel.
bool writePipeFormat(const Picture& picture, Kind kind, const Options& opts, OutputFile& file, std::string& error) {
    Record greyHolder, holder;
    const PXImage* img = greyIfAsked(picture, opts, greyHolder, error);
    if (!img) return false;
    // The writers take grey and every RGB order; YUV goes through RGB.
    if (img->format != PX_FORMAT_GREY && !isRgbFamily(img->format)) {
        LibraryCall call(libraryLock());
        holder.reset(PXImage_copyAndConvert(img, PX_FORMAT_RGB8));
        if (!holder) {
            error = "cannot convert the picture's " + formatName(img->format) + " pixels to RGB";
            return false;
        }
        img = holder.get();
    }
    return writeRaster(img, kind == Kind::Bmp, picture.grey || opts.grey, picture.density, file, error);
}

bool writeRaw(const Picture& picture, unsigned fourcc, const Options& opts, OutputFile& file, std::string& error) {
    LibraryCall call(libraryLock());
    const PXImage* img = picture.image.get();
    Record evenCopy;
    if (isYuv420(fourcc) && (img->width % 2 || img->height % 2)) {
        if (!opts.even) {
            error = formatName(fourcc) + " needs an even width and height, and the picture is " +
                    sizeText(img->width, img->height) + " (--even drops the last row or column)";
            return false;
        }
        const int w = img->width & ~1, h = img->height & ~1;
        if (w == 0 || h == 0) {
            error = "a " + sizeText(img->width, img->height) + " picture has no even part for " + formatName(fourcc);
            return false;
        }
        Record rgba(PXImage_copyAndConvert(img, PX_FORMAT_RGBA));
        evenCopy.reset(PXImage_createEmpty(w, h, PX_FORMAT_RGBA));
        if (!rgba || !evenCopy || PXImage_crop(rgba.get(), evenCopy.get(), 0, 0) != 0) {
            error = "cannot drop the odd row or column";
            return false;
        }
        img = evenCopy.get();
    }
    // Pixels already in the layout, rows and planes back to back, are written as they are.
    if (img->format == fourcc && img->chromaOffset == 0) return file.write(img->data, PXImage_size(img));
    Record copy(PXImage_copyAndConvert(img, fourcc));
    if (!copy) {
        error = "cannot convert the picture to " + formatName(fourcc);
        return false;
    }
    return file.write(copy->data, PXImage_size(copy.get()));
}

}  // namespace

Kind kindOfData(const std::vector<uint8_t>& d) {
    // Bytes between the start marker and the first marker are libjpeg's to step over (with a
    // warning), so the start marker alone makes a JPEG.
    if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return Kind::Jpeg;
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() >= 8 && memcmp(d.data(), png, 8) == 0) return Kind::Png;
    const auto space = [&](size_t i) { return d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r'; };
    if (d.size() >= 3 && d[0] == 'P' && (d[1] == '5' || d[1] == '6') && (space(2) || d[2] == '#')) return Kind::Pnm;
    if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return Kind::Bmp;
    return Kind::Raw;
}

unsigned formatOfName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext.size() == 4 || ext == "rgb" || ext == "bgr" ? formatFromName(ext) : 0;
}

Kind kindOfName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "jpg" || ext == "jpeg") return Kind::Jpeg;
    if (ext == "png") return Kind::Png;
    if (ext == "ppm" || ext == "pgm" || ext == "pnm") return Kind::Pnm;
    if (ext == "bmp") return Kind::Bmp;
    if (ext == "raw" || ext == "yuv" || formatOfName(path)) return Kind::Raw;
    return Kind::Unknown;
}

bool loadPicture(const std::vector<uint8_t>& data, const Options& opts, unsigned rawFormat, Picture& picture,
                 std::string& error) {
    if (opts.rawWidth) return loadRaw(data, opts, picture, error);
    switch (kindOfData(data)) {
        case Kind::Jpeg: return loadJpeg(data, opts, rawFormat, picture, error);
        case Kind::Png: return loadPng(data, picture, error);
        case Kind::Pnm:
        case Kind::Bmp: return loadPipeFormat(data, picture, error);
        default: error = "not a JPEG, PNG, PNM or BMP file (give --size WxH and --format for raw pixels)"; return false;
    }
}

bool writeBytes(const std::vector<uint8_t>& bytes, const Destination& dest, std::string& error) {
    OutputFile file;
    if (!file.open(dest, error)) return false;
    if (!file.write(bytes.data(), bytes.size())) {
        error = file.error();
        return false;
    }
    return file.commit(error);
}

bool writePicture(const Picture& picture, const Destination& dest, Kind kind, unsigned rawFormat, const Options& opts,
                  std::string& error) {
    OutputFile file;
    if (!file.open(dest, error)) return false;
    bool written;
    if (kind == Kind::Jpeg)
        written = writeJpeg(picture, opts, file, error);
    else if (kind == Kind::Png)
        written = writePngFile(picture, opts, file, error);
    else if (kind == Kind::Pnm || kind == Kind::Bmp)
        written = writePipeFormat(picture, kind, opts, file, error);
    else
        written = writeRaw(picture, rawFormat, opts, file, error);
    if (!written) {
        if (error.empty()) error = file.error();
        return false;
    }
    return file.commit(error);
}

}  // namespace kivjpeg
