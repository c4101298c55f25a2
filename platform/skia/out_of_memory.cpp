/*
 * One flag per thread, raised by a decode short of memory, lowered when read.
 */
#include "platform/skia/out_of_memory.h"

namespace kiv {
namespace skia {
namespace {

thread_local bool ranOutOfMemory = false;

}  // namespace

void noteOutOfMemory() { ranOutOfMemory = true; }

bool takeOutOfMemory() {
    const bool noted = ranOutOfMemory;
    ranOutOfMemory = false;
    return noted;
}

}  // namespace skia
}  // namespace kiv
