// PXImage_decodeFromJpeg and PXImage_loadFromFile on the input's stream (JPEG, PNG or anything)
// into a record of every format, header-only or with a buffer of its own; the last bytes of the
// input pick the format, the record and the entry point. The file for loadFromFile lives in
// memory (memfd), reached by its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PXImage.h"
#include "PXImageOps.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/records.h"

namespace {

const std::string& memoryFilePath(int& fd) {
    static int file = memfd_create("kivfuzz-image", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    fd = file;
    return path;
}

bool writeMemoryFile(const std::vector<unsigned char>& bytes, std::string& path) {
    int fd = -1;
    path = memoryFilePath(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) return false;
    return bytes.empty() || pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

KIV_FUZZ_TARGET(pximage_jpeg) {
    kivfuzz::FuzzInput in(data, size);
    kivfuzz::FuzzInput settings = in.splitTrailer(4);
    const std::vector<unsigned char> stream = in.restCopy();
    const unsigned format = kivfuzz::pickFormat(settings);
    const int mode = settings.byte();
    const int width = 1 + settings.byte() % 48;
    const int height = 1 + settings.byte() % 48;

    // Header-only, a header with preset dimensions (what a raw file is read into), or a record
    // owning a buffer for those dimensions.
    PXImage* img = nullptr;
    switch (mode % 3) {
        case 0: img = PXImage_createEmpty(0, 0, format); break;
        case 1: img = PXImage_createEmpty(width, height, format); break;
        default: img = PXImage_createNew(width, height, format); break;
    }
    if (!img) img = PXImage_createEmpty(width, height, format);

    int code;
    if (mode & 4) {
        std::string path;
        if (!writeMemoryFile(stream, path)) std::abort();
        code = PXImage_loadFromFile(img, path.c_str());
    } else {
        code = PXImage_decodeFromJpeg(img, stream.empty() ? nullptr : stream.data(),
                                      static_cast<unsigned>(stream.size()));
    }
    if (code > 0) std::abort();
    if (code == 0 && (!img->data || img->width < 1 || img->height < 1)) std::abort();
    PXImage_destroy(img);
    return 0;
}
