// The four characters of a FourCC code for a "%4.4s" in a log line.
#ifndef KIV_DIAG_FOURCC_TEXT_H
#define KIV_DIAG_FOURCC_TEXT_H

#include <cstdint>

namespace kiv {

// The code's first character is its lowest byte, so its bytes in memory spell it; the text lives
// in `code` itself and is not terminated, hence the precision of exactly four.
inline const char* fourccText(const std::uint32_t& code) { return reinterpret_cast<const char*>(&code); }

}  // namespace kiv

#endif
