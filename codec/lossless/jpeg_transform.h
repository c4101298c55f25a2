// Lossless transforms of a JPEG stream into another: turns, mirrors, crops, a grey result,
// another entropy coding (optimized tables, progressive scans, restart markers) and the choice
// of the segments kept, all on the DCT coefficients, so that the picture loses nothing.
#ifndef KIV_CODEC_LOSSLESS_JPEG_TRANSFORM_H
#define KIV_CODEC_LOSSLESS_JPEG_TRANSFORM_H

#include <cstddef>
#include <cstdint>

#include "codec/lossless/marker_copy.h"
#include "codec/lossless/transform_geometry.h"

namespace kiv {
namespace lossless {

struct TransformRequest {
    Turn turn = Turn::None;
    CropRequest crop;
    bool trim = false;
    bool perfect = false;
    bool grey = false;
    bool progressive = false;
    bool optimize = false;
    int restartRows = 0;  // a restart marker every this many MCU rows; 0 none
    MarkerCopy copy = MarkerCopy::All;
    bool strict = false;  // a warning of the decoder fails the transform
};

enum class TransformOutcome {
    Done,
    BadArgument,  // no stream, a negative restart interval
    NotPerfect,   // partial iMCUs on an edge the turn moves, and `perfect` asked
    CropOutside,  // the crop does not lie within the turned picture
    NoGrey,       // the colour space has no luma to keep
    OverLimit,    // the header is over a decode limit (message names it)
    OutOfMemory,
    BadStream,  // libjpeg refused the stream (message says why)
    Warning,    // strict, and the decoder warned (message has the first warning)
};

struct TransformResult {
    TransformOutcome outcome = TransformOutcome::BadStream;
    int warnings = 0;
    int firstWarningCode = 0;             // libjpeg's message code of the first warning
    bool truncated = false;               // a warning said the data ends early
    int errorCode = 0;                    // libjpeg's message code behind BadStream
    std::uint32_t width = 0, height = 0;  // of the output
    // What the header told, once it was read: the source's size and iMCU (for the components
    // written), and where the kept area starts in the turned picture.
    std::uint32_t sourceWidth = 0, sourceHeight = 0;
    int imcuWidth = 0, imcuHeight = 0;
    std::uint32_t cropX = 0, cropY = 0;
    char message[200] = {};       // why it failed
    char firstWarning[200] = {};  // the first warning as libjpeg words it
};

// Transforms `size` bytes at `data`. On Done, `*out` is a malloc'ed stream of `*outSize` bytes
// that the caller frees; on any other outcome nothing is allocated.
TransformResult transformJpeg(const unsigned char* data, std::size_t size, const TransformRequest& request,
                              unsigned char** out, std::size_t* outSize);

}  // namespace lossless
}  // namespace kiv

#endif
