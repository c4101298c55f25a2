// The 2D layer's decoders answer only true or false. One that fails for want of memory leaves
// that noted on its thread, so that a caller can tell it from a stream no decoder reads.
#ifndef KIV_PLATFORM_SKIA_OUT_OF_MEMORY_H
#define KIV_PLATFORM_SKIA_OUT_OF_MEMORY_H

namespace kiv {
namespace skia {

void noteOutOfMemory();
// True when a decode on this thread ran out of memory since the last call; forgets it.
bool takeOutOfMemory();

}  // namespace skia
}  // namespace kiv

#endif
