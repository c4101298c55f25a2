// djpeg (libjpeg-turbo-progs), the peer program a user would run, as an oracle of decoded pixels.
#ifndef KIV_TESTS_SUPPORT_DJPEG_H
#define KIV_TESTS_SUPPORT_DJPEG_H

#include "pixels.h"

namespace kivtest {

// djpeg's PPM of a stream, its header stripped: R, G, B rows packed (CMYK and YCCK converted as
// djpeg converts them). Empty when djpeg is missing or refuses the stream.
Bytes djpegRgb(const Bytes& jpeg, int& width, int& height);

}  // namespace kivtest

#endif
