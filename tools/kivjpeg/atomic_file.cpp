/*
 * Creates a uniquely named hidden file in the target's folder, takes its content through write()
 * or from a writer that opens tempPath() itself, and publishes it with one rename. Failures are
 * kept as text in the object and signalled by ok() or a false return. Until commit() succeeds the
 * target is untouched, and the destructor unlinks the temporary file.
 */
#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kivjpeg {

static std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

AtomicFile::AtomicFile(const std::string& target, const std::string& suffix) : mTarget(target) {
    // Sharing the target's folder keeps both names on one file system, which rename needs.
    std::string name = folderOf(target) + "/.kivjpeg-XXXXXX" + suffix;
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkstemps replaces the X's in place, hence the writable copy; the suffix length tells it
    // where they end.
    mFd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (mFd < 0) {
        mError = std::string("cannot write into ") + folderOf(target) + ": " + strerror(errno);
        return;
    }
    mTemp = buf.data();
    // mkstemps makes the file private; give it the permissions a new file normally gets.
    const mode_t mask = umask(0);
    umask(mask);
    // With a umask of 022 this gives 0644.
    fchmod(mFd, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
    closeDescriptor();
    if (!mTemp.empty() && !mCommitted) unlink(mTemp.c_str());
}

bool AtomicFile::write(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(mFd, p, size);
        // An interrupted call wrote nothing and is repeated; a short write just advances the
        // pointer and goes round again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            mError = std::string("cannot write: ") + strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void AtomicFile::closeDescriptor() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
}

bool AtomicFile::commit() {
    // close can report a write error that was held back, so the rename happens only after it
    // succeeds. The descriptor is forgotten either way, so the destructor does not close it again.
    if (mFd >= 0 && close(mFd) != 0) {
        mFd = -1;
        mError = std::string("cannot write: ") + strerror(errno);
        return false;
    }
    mFd = -1;
    if (rename(mTemp.c_str(), mTarget.c_str()) != 0) {
        mError = std::string("cannot rename into place: ") + strerror(errno);
        return false;
    }
    mCommitted = true;
    return true;
}

}  // namespace kivjpeg
