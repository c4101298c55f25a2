/*
 * Works out where an output name really leads and writes there, so that a regular file appears
 * under its name complete or not at all. planDestination picks the mode, then OutputFile runs
 * open, write and commit in that order. In Atomic mode the data goes to a temporary file beside
 * the target and commit renames it over. Streams and devices are written directly. Without a
 * successful commit, abandon, also called by the destructor, removes the temporary file.
 */
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "signal_cleanup.h"

namespace kivjpeg {
namespace {

// Forty links are followed and the next one gives ELOOP, which ends a loop of links.
constexpr int kMaxLinkHops = 40;

// "a.jpg" gives ".", "/a.jpg" gives "/" and "d/a.jpg" gives "d".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string systemError() { return strerror(errno); }

// Follows `path` through symbolic links, each relative to the folder of the link, to a name
// that is not a link (which may not exist yet).
bool followLinks(std::string& path, struct stat& st, bool& exists, std::string& error) {
    for (int hop = 0;; ++hop) {
        // lstat looks at the link itself, where stat would skip to its end. ENOENT means the name
        // is free, and `st` then holds nothing useful.
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = "cannot write into " + folderOf(path) + ": " + systemError();
                return false;
            }
            exists = false;
            return true;
        }
        exists = true;
        if (!S_ISLNK(st.st_mode)) return true;
        if (hop == kMaxLinkHops) {
            error = strerror(ELOOP);
            return false;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(path.c_str(), buf.data(), PATH_MAX);
        if (n < 0) {
            error = systemError();
            return false;
        }
        // readlink adds no terminating zero, so the length has to come from n.
        const std::string link(buf.data(), static_cast<size_t>(n));
        // If "pics/a.jpg" links to "b.jpg", the next name is "pics/b.jpg".
        path = link[0] == '/' ? link : folderOf(path) + "/" + link;
    }
}

// Only the folder is resolved, because the file may not exist yet. "a.jpg" and "./a.jpg" get the
// same key. A folder that cannot be resolved keeps its spelling.
std::string resolvedKey(const std::string& target) {
    char* folder = realpath(folderOf(target).c_str(), nullptr);
    std::string key = folder ? std::string(folder) : folderOf(target);
    free(folder);
    return key + "/" + nameOf(target);
}

// Device and inode together identify a file under any of its names, hard links included.
FileId idOf(const struct stat& st) {
    FileId id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

// /dev/stdout, /dev/fd/N, /proc/self/fd/N: names of descriptors this process already holds.
// Their links lead to the kernel's own names ("pipe:[123]") or to a file the shell has opened,
// so they are written through, never replaced.
bool namesADescriptor(const std::string& name) {
    return name == "/dev/stdout" || name == "/dev/stderr" || name.rfind("/dev/fd/", 0) == 0 ||
           name.rfind("/proc/self/fd/", 0) == 0;
}

}  // namespace

// stat follows links, so a link to a FIFO or device counts as a stream. A name that does not exist
// does not.
bool isStreamName(const std::string& name) {
    struct stat st;
    return name == "-" || namesADescriptor(name) ||
           (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

bool planDestination(const std::string& name, Destination& dest, std::string& error) {
    dest = Destination();
    dest.name = name;
    if (name == "-") {
        dest.mode = Destination::Mode::StandardOutput;
        struct stat st;
        if (fstat(STDOUT_FILENO, &st) == 0) dest.id = idOf(st);
        dest.key = "-";
        return true;
    }
    struct stat st;
    // Must come before followLinks, which would chase these names to the file or pipe behind them.
    if (namesADescriptor(name)) {
        dest.mode = Destination::Mode::Direct;
        dest.target = name;
        dest.key = name;
        if (stat(name.c_str(), &st) == 0) dest.id = idOf(st);
        return true;
    }
    std::string target = name;
    bool exists = false;
    if (!followLinks(target, st, exists, error)) return false;
    dest.target = target;
    dest.key = resolvedKey(target);
    if (!exists || S_ISREG(st.st_mode)) {
        dest.mode = Destination::Mode::Atomic;
        if (exists) {
            dest.id = idOf(st);
            // Keeps the mode of the file being replaced, since the rename puts a new inode in its
            // place.
            dest.permissions = st.st_mode & 07777;
        }
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a folder";
        return false;
    }
    // A FIFO, device or similar: a rename would replace it with a regular file.
    dest.mode = Destination::Mode::Direct;
    dest.id = idOf(st);
    return true;
}

OutputFile::~OutputFile() { abandon(); }

// Can be called repeatedly, as each field is reset. The file is unlinked before its slot is
// released, so it stays registered for as long as it exists. Data already written in Direct mode
// is not undone.
void OutputFile::abandon() {
    if (mOwnsFd && mFd >= 0) close(mFd);
    mFd = -1;
    mOwnsFd = false;
    if (!mTemp.empty()) unlink(mTemp.c_str());
    releaseTemporary(mSlot);
    mSlot = -1;
    mTemp.clear();
}

bool OutputFile::open(const Destination& dest, std::string& error) {
    mDest = dest;
    if (dest.mode == Destination::Mode::StandardOutput) {
        mFd = STDOUT_FILENO;
        return true;
    }
    if (dest.mode == Destination::Mode::Direct) {
        // Written in place: no creation, no truncation (a FIFO's open waits for its reader).
        mFd = ::open(dest.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (mFd < 0) {
            error = "cannot open: " + systemError();
            return false;
        }
        mOwnsFd = true;
        return true;
    }
    // The temporary file shares the target's folder because rename cannot cross file systems.
    const std::string folder = folderOf(dest.target);
    std::string pattern = folder + "/.kivjpeg-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // An interrupt between creating the file and registering it would leave it behind.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    mFd = mkostemp(buf.data(), O_CLOEXEC);
    // Saved at once, since the calls below may change errno before the message is built.
    const int saved = errno;
    if (mFd >= 0) {
        mTemp = buf.data();
        mSlot = registerTemporary(mTemp);
    }
    // Restores the earlier mask instead of unblocking, so signals the caller had blocked stay
    // blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (mFd < 0) {
        error = "cannot write into " + folder + ": " + strerror(saved);
        return false;
    }
    mOwnsFd = true;
    mode_t permissions = dest.permissions;
    if (!permissions) {
        // mkostemp makes the file private; a new file gets what a new file normally gets.
        const mode_t mask = umask(0);
        umask(mask);
        permissions = 0666 & ~mask;
    }
    fchmod(mFd, permissions);
    return true;
}

// Loops because one call may accept only part of the data. The first failure is kept in mError, so
// commit fails even if the caller ignored the result here.
bool OutputFile::write(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(mFd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (mError.empty()) mError = "cannot write: " + std::string(n < 0 ? systemError() : "device full");
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!mError.empty()) {
        error = mError;
        abandon();
        return false;
    }
    // Data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. EINVAL means the descriptor does not support syncing, as on some file
    // systems.
    if (mDest.mode == Destination::Mode::Atomic && fsync(mFd) != 0 && errno != EINVAL) {
        error = "cannot write: " + systemError();
        abandon();
        return false;
    }
    const int fd = mFd;
    const bool owned = mOwnsFd;
    // Cleared before close so that abandon cannot close the same number twice. Close is checked
    // because some file systems report a failed write only then.
    mFd = -1;
    mOwnsFd = false;
    if (owned && close(fd) != 0) {
        error = "cannot write: " + systemError();
        abandon();
        return false;
    }
    if (mDest.mode != Destination::Mode::Atomic) return true;
    // The rename swaps the file in one step: a reader opens either the old content or the new.
    if (rename(mTemp.c_str(), mDest.target.c_str()) != 0) {
        error = "cannot rename into place: " + systemError();
        abandon();
        return false;
    }
    // The temporary name is gone now, so forgetting it keeps the destructor from unlinking
    // anything.
    mTemp.clear();
    releaseTemporary(mSlot);
    mSlot = -1;
    return true;
}

}  // namespace kivjpeg
