#include "input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kivjpeg {
namespace {

// Standard input is read as a stream up to this size.
constexpr size_t kMaxStreamBytes = size_t{1} << 30;

// Opens a regular file: refused on its kind before the open, and opened without blocking so
// that a name replaced by a FIFO in between cannot stall the run either.
int openRegular(const std::string& path, struct stat& st, std::string& error) {
    if (stat(path.c_str(), &st) != 0) {
        error = strerror(errno);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a folder";
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file (give - to read standard input)";
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = strerror(errno);
        return -1;
    }
    // Checks the file actually opened, and refreshes `st` so that the size used later belongs to
    // this descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file (give - to read standard input)";
        close(fd);
        return -1;
    }
    return fd;
}

// A large input is better held in huge pages where the system offers them: a raw frame of tens of
// megabytes otherwise costs a page fault every 4 KiB.
void adviseHugePages(void* start, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)from, (void)to;
#endif
}

// A stream of unknown length: read in chunks, the buffer growing geometrically.
bool readStream(int fd, size_t limit, std::vector<uint8_t>& data, std::string& error) {
    data.clear();
    uint8_t chunk[65536];
    while (data.size() < limit) {
        const size_t want = std::min(sizeof chunk, limit - data.size());
        const ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("read error: ") + strerror(errno);
            return false;
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    return true;
}

// A file of known size: read straight into a buffer of that size, then on as a stream should it
// have grown since.
bool readKnown(int fd, size_t expected, size_t limit, std::vector<uint8_t>& data, std::string& error) {
    data.clear();
    data.reserve(std::min(expected, limit));
    adviseHugePages(data.data(), data.capacity());
    data.resize(std::min(expected, limit));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("read error: ") + strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    if (got < expected || got >= limit) return true;
    std::vector<uint8_t> more;
    if (!readStream(fd, limit - got, more, error)) return false;
    data.insert(data.end(), more.begin(), more.end());
    return true;
}

}  // namespace

FileId inputId(const std::string& path) {
    FileId id;
    struct stat st;
    const int rc = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    // When stat fails, `known` is not set here, and device and inode must not be compared.
    if (rc == 0) {
        id.known = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

bool readInputHead(const std::string& path, size_t limit, std::vector<uint8_t>& data, std::string& error) {
    bool ok;
    if (path == "-") {
        ok = readStream(STDIN_FILENO, std::min(limit, kMaxStreamBytes), data, error);
        if (ok && data.size() == kMaxStreamBytes) {
            error = "standard input is longer than 1 GiB";
            return false;
        }
    } else {
        struct stat st;
        const int fd = openRegular(path, st, error);
        if (fd < 0) return false;
        const size_t size = static_cast<size_t>(st.st_size);
        ok = readKnown(fd, size, limit, data, error);
        close(fd);
    }
    if (ok && data.empty()) {
        error = "empty file";
        return false;
    }
    return ok;
}

bool readInput(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    // No limit for files; standard input keeps its 1 GiB cap.
    return readInputHead(path, std::numeric_limits<size_t>::max(), data, error);
}

}  // namespace kivjpeg
