// Knowing, more cheaply than the dynamic loader can tell, that a library it could not find a
// moment ago is still not there. A failed dlopen of a bare name walks every folder of the
// loader's search path and maps and unmaps its cache file (an unmap flushes the TLB of every
// core the process runs on): some 25 us on this machine, as long as converting a 640x480 frame.
// Nothing the loader would look at has changed when no object has been loaded since, and the
// folders of its search path and its cache file still carry the same identity and times; one
// stat each tells that in a third of the time. Whenever anything differs, or the setting is
// one this check cannot vouch for, the caller asks the loader again, so a library is found by
// exactly the call that would have found it.
#ifndef KIV_PXCORE_SRC_PX_CSC_PX_LIBRARY_ABSENCE_H
#define KIV_PXCORE_SRC_PX_CSC_PX_LIBRARY_ABSENCE_H

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kiv {
namespace pxcore {

// What one path of the loader's search looked like.
struct PathStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified = 0;  // nanoseconds
    int64_t changed = 0;   // nanoseconds
};

// The state of everything that decides what a dlopen of a bare name finds.
struct LoaderStamp {
    static constexpr int kMaxPaths = 24;
    bool taken = false;
    uint64_t loadedObjects = 0;  // objects the loader has added in the process's life
    int count = 0;
    std::array<PathStamp, kMaxPaths> paths;
};

bool operator==(const LoaderStamp& a, const LoaderStamp& b);

// A library opened by its bare name, whose absence, once the loader has reported it, is checked
// by stamps until anything changes.
class LibraryAbsence {
public:
    explicit LibraryAbsence(const char* name) : name_(name) {}
    // dlopen(name, mode), or null at once when the loader's state is the one in which its last
    // search found no file of that name.
    void* open(int mode);

private:
    bool stillAbsent(LoaderStamp& now);
    // The dlopen that followed `before` failed with `error`.
    void remember(const LoaderStamp& before, const char* error);

    const char* name_;
    LoaderStamp absentIn_;                // under the process-wide absence mutex
    std::atomic<bool> neverKept_{false};  // the loader's search has parts this cannot watch
};

}  // namespace pxcore
}  // namespace kiv

#endif
