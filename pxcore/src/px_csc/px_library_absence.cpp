// The loader's search path comes from the loader itself (RTLD_DI_SERINFO of the object this code
// is in, the object whose dlopen calls are searched with it), never from a copy of its rules.
#include "pxcore/src/px_csc/px_library_absence.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/auxv.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kiv {
namespace pxcore {
namespace {

// The loader reads its cache of library names from here on every search it does not satisfy
// from its search path.
constexpr char kLoaderCache[] = "/etc/ld.so.cache";

// A folder's times are kept with the granularity of its file system and of the kernel's coarse
// clock: a change within this long of a stamp might not move them, so such a stamp vouches for
// nothing.
constexpr int64_t kSettleNanos = 2'000'000'000;

// Held only to compare or copy a stamp, never across a dlopen or a stat. A fork() from another
// thread while it is held would leave it held for good in the child: the forking thread takes it
// first and gives it back on both sides (registered while the library loads).
std::mutex gAbsenceMutex;
void takeAbsenceMutex() { gAbsenceMutex.lock(); }
void giveAbsenceMutex() { gAbsenceMutex.unlock(); }
const bool gAbsenceMutexKeptOverFork = pthread_atfork(takeAbsenceMutex, giveAbsenceMutex, giveAbsenceMutex) == 0;

int64_t nanosOf(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

PathStamp stampOf(const char* path) {
    PathStamp stamp;
    struct stat info;
    if (stat(path, &info) != 0) return stamp;
    stamp.present = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.modified = nanosOf(info.st_mtim);
    stamp.changed = nanosOf(info.st_ctim);
    return stamp;
}

int addedObjects(dl_phdr_info* info, size_t, void* out) {
    *static_cast<uint64_t*>(out) = info->dlpi_adds;
    return 1;  // the counter is the same in every entry
}

// A handle of the object this code is linked into: the library, or the program itself when the
// code is linked in statically (the program's own entry has no name to open it by).
void* ownHandle() {
    Dl_info self;
    link_map* own = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&ownHandle), &self, reinterpret_cast<void**>(&own), RTLD_DL_LINKMAP) == 0 ||
        own == nullptr) {
        return nullptr;
    }
    void* program = dlopen(nullptr, RTLD_LAZY);
    link_map* programMap = nullptr;
    if (program != nullptr && dlinfo(program, RTLD_DI_LINKMAP, &programMap) == 0 && programMap == own) return program;
    if (program != nullptr) dlclose(program);
    return self.dli_fname != nullptr ? dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
}

// The folders the loader searches, then its cache file, kept in static storage: a conversion
// allocates nothing (an allocation could fail, and a failing operator new would throw through
// the C interface).
class SearchedPaths {
public:
    // Empty when the check cannot stand for the loader: an audit module may redirect any search,
    // and a path the loader does not report cannot be watched.
    SearchedPaths() {
        if (getenv("LD_AUDIT") != nullptr) return;
        void* handle = ownHandle();
        if (handle == nullptr) return;
        const bool complete = readFrom(handle) && add(kLoaderCache);
        dlclose(handle);
        if (!complete) count_ = 0;
    }
    int count() const { return count_; }
    bool empty() const { return count_ == 0; }
    const char* operator[](int i) const { return text_ + start_[i]; }
    // The folders only, without the cache file.
    int folders() const { return count_ > 0 ? count_ - 1 : 0; }

private:
    bool readFrom(void* handle) {
        alignas(alignof(std::max_align_t)) static unsigned char storage[8192];
        auto* info = reinterpret_cast<Dl_serinfo*>(storage);
        if (dlinfo(handle, RTLD_DI_SERINFOSIZE, info) != 0 || info->dls_size > sizeof storage) return false;
        if (dlinfo(handle, RTLD_DI_SERINFO, info) != 0) return false;
        // The entries run on past the one the declaration shows, within the size the loader gave.
        const auto* entries = reinterpret_cast<const Dl_serpath*>(storage + offsetof(Dl_serinfo, dls_serpath));
        for (unsigned i = 0; i < info->dls_cnt; ++i) {
            if (!add(entries[i].dls_name)) return false;
        }
        return true;
    }
    bool add(const char* path) {
        const size_t length = strlen(path);
        if (count_ == LoaderStamp::kMaxPaths || used_ + length + 1 > sizeof text_) return false;
        memcpy(text_ + used_, path, length + 1);
        start_[count_++] = used_;
        used_ += length + 1;
        return true;
    }

    char text_[4096];
    size_t used_ = 0;
    size_t start_[LoaderStamp::kMaxPaths] = {};
    int count_ = 0;
};

const SearchedPaths& loaderPaths() {
    static const SearchedPaths paths;
    return paths;
}

// `folder`/`name` into `out`; false when it does not fit.
bool join(char (&out)[PATH_MAX], const char* folder, const char* name) {
    const int length = snprintf(out, sizeof out, "%s/%s", folder, name);
    return length > 0 && static_cast<size_t>(length) < sizeof out;
}

// Besides each folder the loader also tries subfolders named for the hardware (glibc-hwcaps,
// tls, the platform and its capabilities); a library put into one of them leaves the folder's
// own times alone. The loader stops trying a subfolder it once found missing, so after a failed
// search none matters unless one exists.
bool noCapabilityFolders() {
    const char* const kNames[] = {"glibc-hwcaps", "tls", "x86_64", "i386", "i486", "i586", "i686", "sse2"};
    const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
    const SearchedPaths& paths = loaderPaths();
    char path[PATH_MAX];
    for (int i = 0; i < paths.folders(); ++i) {
        for (const char* name : kNames) {
            if (!join(path, paths[i], name) || stampOf(path).present) return false;
        }
        if (platform != nullptr && (!join(path, paths[i], platform) || stampOf(path).present)) return false;
    }
    return true;
}

// Only a search that found no file of the name at all is kept. A library that is there but does
// not load (another class, a dependency missing, a symbol unresolved) may load once something
// outside the searched folders changes; an entry of the name, a dangling link among them, may
// come to point at a file elsewhere.
bool foundNowhere(const char* name, const char* error) {
    static const char kNotFound[] = ": cannot open shared object file: No such file or directory";
    const size_t length = strlen(name);
    if (error == nullptr || strncmp(error, name, length) != 0 || strcmp(error + length, kNotFound) != 0) return false;
    const SearchedPaths& paths = loaderPaths();
    char path[PATH_MAX];
    struct stat info;
    for (int i = 0; i < paths.folders(); ++i) {
        if (!join(path, paths[i], name) || lstat(path, &info) == 0) return false;
    }
    return true;
}

bool settled(const LoaderStamp& stamp) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t settledBefore = nanosOf(now) - kSettleNanos;
    for (int i = 0; i < stamp.count; ++i) {
        const PathStamp& p = stamp.paths[i];
        if (p.present && (p.changed > settledBefore || p.modified > settledBefore)) return false;
    }
    return true;
}

void takeStamp(LoaderStamp& stamp) {
    const SearchedPaths& paths = loaderPaths();
    stamp.taken = !paths.empty();
    if (!stamp.taken) return;
    // Counted before the folders are looked at: an object loaded meanwhile shows next time.
    dl_iterate_phdr(addedObjects, &stamp.loadedObjects);
    stamp.count = paths.count();
    for (int i = 0; i < stamp.count; ++i) stamp.paths[i] = stampOf(paths[i]);
}

bool samePath(const PathStamp& a, const PathStamp& b) {
    if (a.present != b.present) return false;
    return !a.present ||
           (a.device == b.device && a.inode == b.inode && a.modified == b.modified && a.changed == b.changed);
}

}  // namespace

bool operator==(const LoaderStamp& a, const LoaderStamp& b) {
    if (!a.taken || !b.taken || a.loadedObjects != b.loadedObjects || a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i) {
        if (!samePath(a.paths[i], b.paths[i])) return false;
    }
    return true;
}

bool LibraryAbsence::stillAbsent(LoaderStamp& now) {
    now = LoaderStamp{};
    if (neverKept_.load(std::memory_order_relaxed) || loaderPaths().empty()) return false;
    takeStamp(now);
    std::lock_guard<std::mutex> lock(gAbsenceMutex);
    return absentIn_ == now;
}

void LibraryAbsence::remember(const LoaderStamp& before, const char* error) {
    // Looked at once, after the loader's first failed search has settled which subfolders it
    // keeps trying.
    static const bool folderTimesSuffice = noCapabilityFolders();
    if (!folderTimesSuffice) neverKept_.store(true, std::memory_order_relaxed);
    const bool keep = folderTimesSuffice && before.taken && settled(before) && foundNowhere(name_, error);
    std::lock_guard<std::mutex> lock(gAbsenceMutex);
    absentIn_ = keep ? before : LoaderStamp{};
}

void* LibraryAbsence::open(int mode) {
    LoaderStamp searched;
    if (stillAbsent(searched)) return nullptr;
    void* library = dlopen(name_, mode);
    if (library != nullptr) {
        std::lock_guard<std::mutex> lock(gAbsenceMutex);
        absentIn_ = LoaderStamp{};
        return library;
    }
    remember(searched, dlerror());
    return nullptr;
}

}  // namespace pxcore
}  // namespace kiv
