// The decode limits every fuzz run works under, lower than the library's defaults so that a
// stream claiming a large image costs milliseconds, not seconds: each input is decoded in full up
// to them. The library reads them once, so they are set before its first call; a variable already
// in the environment is left as it is.
#ifndef KIV_FUZZ_FUZZ_LIMITS_H
#define KIV_FUZZ_FUZZ_LIMITS_H

#include <cstdlib>

namespace kivfuzz {

inline void applyDecodeLimits() {
    setenv("KIV_MAX_PIXELS", "4194304", 0);    // 2048 x 2048
    setenv("KIV_MAX_MEMORY", "268435456", 0);  // 256 MiB of libjpeg working memory
    setenv("KIV_MAX_SCANS", "100", 0);
}

}  // namespace kivfuzz

#endif
