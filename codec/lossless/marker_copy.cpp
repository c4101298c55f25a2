// Reading, keeping and writing the APPn and COM segments of a transformed stream.
#include "codec/lossless/marker_copy.h"

#include <cstring>

#include <jerror.h>

namespace kiv {
namespace lossless {

namespace {

// The next byte of the source; a source that runs dry answers with libjpeg's fake end of image.
bool nextByte(j_decompress_ptr cinfo, unsigned char& byte) {
    jpeg_source_mgr* src = cinfo->src;
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
    byte = *src->next_input_byte++;
    --src->bytes_in_buffer;
    return true;
}

bool readBytes(j_decompress_ptr cinfo, unsigned char* to, std::size_t count) {
    jpeg_source_mgr* src = cinfo->src;
    while (count > 0) {
        if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
        const std::size_t take = count < src->bytes_in_buffer ? count : src->bytes_in_buffer;
        std::memcpy(to, src->next_input_byte, take);
        src->next_input_byte += take;
        src->bytes_in_buffer -= take;
        to += take;
        count -= take;
    }
    return true;
}

bool startsWith(const unsigned char* data, unsigned length, const char* name, unsigned nameLength) {
    return length >= nameLength && std::memcmp(data, name, nameLength) == 0;
}

// What libjpeg learns from the segments it reads itself: the JFIF version and density, and
// whether an Adobe segment states the colour transform.
void readKnownSegment(j_decompress_ptr cinfo, int code, const unsigned char* d, unsigned length) {
    if (code == JPEG_APP0 && startsWith(d, length, "JFIF", 5) && length >= 14) {
        cinfo->saw_JFIF_marker = TRUE;
        cinfo->JFIF_major_version = d[5];
        cinfo->JFIF_minor_version = d[6];
        cinfo->density_unit = d[7];
        cinfo->X_density = static_cast<UINT16>((d[8] << 8) + d[9]);
        cinfo->Y_density = static_cast<UINT16>((d[10] << 8) + d[11]);
        if (cinfo->JFIF_major_version != 1) WARNMS2(cinfo, JWRN_JFIF_MAJOR, d[5], d[6]);
    } else if (code == JPEG_APP0 + 14 && startsWith(d, length, "Adobe", 5) && length >= 12) {
        cinfo->saw_Adobe_marker = TRUE;
        cinfo->Adobe_transform = d[11];
    }
}

// Grows the store for one more segment; an exception must not pass through libjpeg's frames.
bool makeRoom(MarkerStore& store, unsigned length) {
    try {
        store.bytes.resize(store.bytes.size() + length);
        store.markers.reserve(store.markers.size() + 1);
    } catch (...) {
        return false;
    }
    return true;
}

boolean keepSegment(j_decompress_ptr cinfo) {
    auto* store = static_cast<MarkerStore*>(cinfo->client_data);
    unsigned char high = 0, low = 0;
    if (!nextByte(cinfo, high) || !nextByte(cinfo, low)) return FALSE;
    const int declared = (high << 8) | low;
    if (declared < 2) return TRUE;  // a bogus length keeps nothing, as libjpeg does
    const unsigned length = static_cast<unsigned>(declared - 2);
    const SavedMarker marker{cinfo->unread_marker, store->bytes.size(), length};
    if (!makeRoom(*store, length)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    if (!readBytes(cinfo, store->bytes.data() + marker.offset, length)) return FALSE;
    store->markers.push_back(marker);
    readKnownSegment(cinfo, marker.code, store->data(marker), length);
    return TRUE;
}

}  // namespace

void saveMarkers(j_decompress_ptr cinfo, MarkerCopy copy) {
    if (copy == MarkerCopy::Comments || copy == MarkerCopy::All)
        jpeg_set_marker_processor(cinfo, JPEG_COM, keepSegment);
    if (copy == MarkerCopy::All)
        for (int n = 0; n < 16; ++n) jpeg_set_marker_processor(cinfo, JPEG_APP0 + n, keepSegment);
    if (copy == MarkerCopy::Icc) jpeg_set_marker_processor(cinfo, JPEG_APP0 + 2, keepSegment);
}

void writeMarkers(j_compress_ptr cinfo, const MarkerStore& store) {
    for (const SavedMarker& m : store.markers) {
        const unsigned char* d = store.data(m);
        if (cinfo->write_JFIF_header && m.code == JPEG_APP0 && startsWith(d, m.length, "JFIF", 5)) continue;
        if (cinfo->write_Adobe_marker && m.code == JPEG_APP0 + 14 && startsWith(d, m.length, "Adobe", 5)) continue;
        jpeg_write_marker(cinfo, m.code, d, m.length);
    }
}

void adjustForExif(j_compress_ptr cinfo, MarkerStore& store, std::uint32_t sourceWidth, std::uint32_t sourceHeight) {
    if (store.markers.empty()) return;
    const SavedMarker& first = store.markers.front();
    if (first.code != JPEG_APP0 + 1 || !startsWith(store.data(first), first.length, "Exif\0", 6)) return;
    cinfo->write_JFIF_header = FALSE;
    if (cinfo->image_width != sourceWidth || cinfo->image_height != sourceHeight)
        setExifImageSize(store.data(first) + 6, first.length - 6, cinfo->image_width, cinfo->image_height);
}

namespace {

// A TIFF structure of either byte order, read with every offset checked against its length.
class Tiff {
public:
    Tiff(unsigned char* data, std::size_t length) : d_(data), length_(length) {}

    bool readOrder() {
        if (length_ < 12) return false;
        if (d_[0] == 'I' && d_[1] == 'I')
            motorola_ = false;
        else if (d_[0] == 'M' && d_[1] == 'M')
            motorola_ = true;
        else
            return false;
        return u16(2) == 0x2A;
    }

    // An offset stored in 32 bits whose upper half must be zero.
    bool offsetAt(std::size_t at, std::size_t& offset) const {
        if (u16(motorola_ ? at : at + 2) != 0) return false;
        offset = u16(motorola_ ? at + 2 : at);
        return true;
    }

    unsigned u16(std::size_t at) const { return motorola_ ? (d_[at] << 8) | d_[at + 1] : (d_[at + 1] << 8) | d_[at]; }

    bool fits(std::size_t at, std::size_t bytes) const { return at <= length_ - bytes; }

    // Rewrites an IFD entry as one LONG holding the low 16 bits of `value`.
    void setLong(std::size_t entry, std::uint32_t value) {
        static const unsigned char intel[6] = {4, 0, 1, 0, 0, 0};
        static const unsigned char motorola[6] = {0, 4, 0, 0, 0, 1};
        std::memcpy(d_ + entry + 2, motorola_ ? motorola : intel, 6);
        const unsigned char hi = static_cast<unsigned char>((value >> 8) & 0xFF);
        const unsigned char lo = static_cast<unsigned char>(value & 0xFF);
        unsigned char bytes[4] = {lo, hi, 0, 0};
        if (motorola_) {
            bytes[0] = bytes[1] = 0;
            bytes[2] = hi;
            bytes[3] = lo;
        }
        std::memcpy(d_ + entry + 8, bytes, 4);
    }

private:
    unsigned char* d_;
    std::size_t length_;
    bool motorola_ = false;
};

constexpr unsigned kExifIfdTag = 0x8769;
constexpr unsigned kExifImageWidthTag = 0xA002;
constexpr unsigned kExifImageHeightTag = 0xA003;

}  // namespace

void setExifImageSize(unsigned char* tiff, std::size_t length, std::uint32_t width, std::uint32_t height) {
    Tiff t(tiff, length);
    std::size_t ifd0 = 0;
    if (!t.readOrder() || !t.offsetAt(4, ifd0) || !t.fits(ifd0, 2)) return;
    unsigned entries = t.u16(ifd0);
    std::size_t entry = ifd0 + 2;
    for (;; entry += 12) {
        if (entries == 0 || !t.fits(entry, 12)) return;
        if (t.u16(entry) == kExifIfdTag) break;
        --entries;
    }
    std::size_t exifIfd = 0;
    if (!t.offsetAt(entry + 8, exifIfd) || !t.fits(exifIfd, 2)) return;
    entries = t.u16(exifIfd);
    if (entries < 2) return;
    for (entry = exifIfd + 2; entries > 0; --entries, entry += 12) {
        if (!t.fits(entry, 12)) return;
        const unsigned tag = t.u16(entry);
        if (tag == kExifImageWidthTag) t.setLong(entry, width);
        if (tag == kExifImageHeightTag) t.setLong(entry, height);
    }
}

}  // namespace lossless
}  // namespace kiv
