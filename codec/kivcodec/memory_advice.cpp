/*
 * Rounds a block inward to 2 MiB boundaries and passes the rest to madvise.
 */
#include "codec/kivcodec/memory_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace kiv {
namespace codec {

void adviseHugePages(void* start, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // The start rounds up, the end down: 1 to 7 MiB becomes 2 to 6.
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
    if (start && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)from, (void)to;
#endif
}

}  // namespace codec
}  // namespace kiv
