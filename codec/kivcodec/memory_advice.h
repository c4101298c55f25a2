// Large buffers the codec interface allocates (a decoded picture, an encoder's output) are better
// held in huge pages where the system offers them: tens of megabytes otherwise cost a page fault
// every 4 KiB as they are first written.
#ifndef KIV_CODEC_KIVCODEC_MEMORY_ADVICE_H
#define KIV_CODEC_KIVCODEC_MEMORY_ADVICE_H

#include <cstddef>

namespace kiv {
namespace codec {

// Advises huge pages for the whole 2 MiB pages inside [start, start + bytes) of a fresh, not yet
// written block; a no-op where the system has no such advice.
void adviseHugePages(void* start, std::size_t bytes);

}  // namespace codec
}  // namespace kiv

#endif
