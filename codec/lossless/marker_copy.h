// The APPn and COM segments of a stream being transformed, kept in the order they come and
// written again after the output's own headers. They are read by a marker handler of our own,
// into one growing store, so that a stream of many thousands of segments costs time in
// proportion to its size (libjpeg's own list of saved markers is walked once per segment).
#ifndef KIV_CODEC_LOSSLESS_MARKER_COPY_H
#define KIV_CODEC_LOSSLESS_MARKER_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace kiv {
namespace lossless {

enum class MarkerCopy { None, Comments, Icc, All };

struct SavedMarker {
    int code;            // JPEG_COM or JPEG_APP0 + n
    std::size_t offset;  // into the store
    unsigned length;
};

struct MarkerStore {
    std::vector<unsigned char> bytes;
    std::vector<SavedMarker> markers;

    unsigned char* data(const SavedMarker& m) { return bytes.data() + m.offset; }
    const unsigned char* data(const SavedMarker& m) const { return bytes.data() + m.offset; }
};

// Installs the handler for the segments `copy` keeps. The object's client_data must point at
// the store until the stream has been read. libjpeg's own reading of the JFIF and Adobe
// segments (density, colour transform) is done here too for the segments taken over.
void saveMarkers(j_decompress_ptr cinfo, MarkerCopy copy);

// Writes the kept segments, except a JFIF or Adobe segment the output already has one of its
// own for. Call right after jpeg_write_coefficients.
void writeMarkers(j_compress_ptr cinfo, const MarkerStore& store);

// An Exif segment kept first stands in for the JFIF header, which the output then leaves out;
// the image size it records follows a change of size. Call before jpeg_write_coefficients.
void adjustForExif(j_compress_ptr cinfo, MarkerStore& store, std::uint32_t sourceWidth, std::uint32_t sourceHeight);

// Sets the ExifImageWidth and ExifImageHeight tags of the TIFF structure `tiff` (the Exif
// segment after its six-byte name) to the new size, where the structure has them.
void setExifImageSize(unsigned char* tiff, std::size_t length, std::uint32_t width, std::uint32_t height);

}  // namespace lossless
}  // namespace kiv

#endif
