// What one decode may cost, whatever its header claims. Every decoder of the library checks the
// pixel count of the header before it allocates for the image, and bounds libjpeg's working
// memory and the scans of a progressive stream (diag/jpeg_limits.h). The limits are settings
// read once from the environment (KIV_MAX_PIXELS, KIV_MAX_MEMORY, KIV_MAX_SCANS).
#ifndef KIV_DIAG_DECODE_LIMITS_H
#define KIV_DIAG_DECODE_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace kiv {

struct DecodeLimits {
    std::int64_t maxPixels;  // largest width x height decoded
    std::int64_t maxMemory;  // bytes of libjpeg working memory for one decode
    int maxScans;            // scans of one progressive (or multi-scan) stream
};

// 2^28 pixels (16384 x 16384) lets through the largest camera pictures, 200 MP sensors and
// stitched panoramas included; 1 GiB of working memory holds the coefficients of a progressive
// 4:2:0 picture of that size; real progressive files have about ten scans.
constexpr std::int64_t kDefaultMaxPixels = std::int64_t{1} << 28;
constexpr std::int64_t kDefaultMaxMemory = std::int64_t{1} << 30;
constexpr int kDefaultMaxScans = 500;

// The limits in force: the settings, or what a test set.
DecodeLimits decodeLimits();

// White-box tests: limits for the whole process until the next call; null restores the settings.
void setDecodeLimitsForTesting(const DecodeLimits* limits);

// Whether a header of these dimensions is over the pixel limit (dimensions below 1 are not).
bool exceedsPixelLimit(std::int64_t width, std::int64_t height);

enum class DecodeLimit { None, Pixels, Memory, Scans };

// Why a decode was refused, kept per thread so that a caller whose decoder reports only success
// or failure (the 2D layer, a one-call function reached through the loader) can tell a refusal
// by a limit from damaged data, and name the limit once.
struct DecodeRefusal {
    DecodeLimit limit = DecodeLimit::None;
    std::int64_t width = 0;  // the header's, for the pixel limit
    std::int64_t height = 0;
};

void noteDecodeRefusal(DecodeLimit limit, std::int64_t width = 0, std::int64_t height = 0);
// The refusal noted last on this thread, forgotten by the call; limit None when there was none.
DecodeRefusal takeDecodeRefusal();

// The log line that names the limit, without a trailing newline; every entry point that refuses
// an image logs this text once, through its own channel.
void describeRefusal(const DecodeRefusal& refusal, char* line, std::size_t size);

}  // namespace kiv

#endif
