// PXImage_decodeFromJpeg or PXImage_loadFromFile into a record described by the input's last
// bytes (fuzz/records.h: any format, wrapped, owning or header-only, any recorded size and chroma
// offset), then the calls a program makes next with the record: clone, convert, encode, rotate
// (saving reads the record as the conversion does, and would only add a PNG encoder's time). A
// failed call must leave the record exactly as it was; a successful one must leave a
// record that holds what its header says. The stream is the front of the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PXImage.h"
#include "PXImageOps.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/records.h"

namespace {

// Settings bytes at the end: entry point, then the record.
constexpr std::size_t kSettingsBytes = 48;

struct Fields {
    unsigned char* data;
    std::int32_t width, height;
    std::uint32_t format;
    std::int32_t wrapped;
    std::uint32_t size, chromaOffset;
};

Fields fieldsOf(const PXImage* img) {
    return Fields{img->data, img->width, img->height, img->format, img->wrapped, img->size, img->chromaOffset};
}

bool same(const Fields& a, const Fields& b) {
    return a.data == b.data && a.width == b.width && a.height == b.height && a.format == b.format &&
           a.wrapped == b.wrapped && a.size == b.size && a.chromaOffset == b.chromaOffset;
}

// One in-memory file for the whole run, reached by its /proc path.
const std::string& memoryFile(int& fd) {
    static int file = memfd_create("kivfuzz-decode-use", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    fd = file;
    return path;
}

const char* writeStream(const std::vector<unsigned char>& bytes) {
    int fd = -1;
    const std::string& path = memoryFile(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    return path.c_str();
}

void useRecord(PXImage* img) {
    PXImage_destroy(PXImage_clone(img));
    PXImage_destroy(PXImage_copyAndConvert(img, PX_FORMAT_RGBA));
    PXImage_destroy(PXImage_encodeToJpeg(img, 80));
    PXImage_rotate(img, 90);
}

}  // namespace

KIV_FUZZ_TARGET(pximage_decode_use) {
    kivfuzz::FuzzInput in(data, size);
    kivfuzz::FuzzInput settings = in.splitTrailer(kSettingsBytes);
    const std::vector<unsigned char> stream = in.restCopy();
    const bool load = settings.byte() & 1;
    PXImage* img = kivfuzz::recordFrom(settings, true);
    if (!img) return 0;
    unsigned char* madeWith = img->wrapped ? img->data : nullptr;
    const Fields before = fieldsOf(img);
    // The wrapped bytes as they were, to see that a failed call did not write into them.
    const std::uint32_t wrappedBytes = img->wrapped ? (img->size ? img->size : PXImage_size(img)) : 0;
    const std::vector<unsigned char> pixelsBefore(img->data, img->data + (img->data ? wrappedBytes : 0));

    const int code = load ? PXImage_loadFromFile(img, writeStream(stream))
                          : PXImage_decodeFromJpeg(img, stream.empty() ? nullptr : stream.data(),
                                                   static_cast<unsigned>(stream.size()));
    if (code > 0) std::abort();
    if (code < 0) {
        if (!same(fieldsOf(img), before)) std::abort();
        if (!pixelsBefore.empty() && std::memcmp(img->data, pixelsBefore.data(), pixelsBefore.size()) != 0)
            std::abort();
    } else if (!img->data || img->width < 1 || img->height < 1) {
        std::abort();
    }
    useRecord(img);
    kivfuzz::freeRecord(img, madeWith);
    return 0;
}
